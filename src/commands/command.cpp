/*
 * Decodes the arguments of a call for the command bodies and words the refusals in one form. The
 * typed readers go through required, and that through raw, so the bytes-payload and missing-key
 * tests come before the test of the type. The optional readers look with raw first and hand a
 * present value to their required twin. Refusals end in fail, which throws a CommandError.
 */
#include "commands/command.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <string>

#include "entity/record/json_writer.hpp"

namespace tavrelo::commands {

std::string Answer::value_text() const {
    if (raw) return raw->text();
    return entity::record::to_json_text(value);
}

namespace {

// How a decoder names the value it was given: "integer `5`", "string \"x\"".
std::string describe(const Json& value) {
    switch (value.kind()) {
        case boost::json::kind::null:
            return "null";
        case boost::json::kind::bool_:
            return fmt::format("boolean `{}`", value.get_bool());
        case boost::json::kind::int64:
            return fmt::format("integer `{}`", value.get_int64());
        case boost::json::kind::uint64:
            return fmt::format("integer `{}`", value.get_uint64());
        case boost::json::kind::double_:
            return fmt::format("floating point `{}`", value.get_double());
        case boost::json::kind::string:
            return "string " + boost::json::serialize(value);  // quoted and escaped
        case boost::json::kind::array:
            return "sequence";
        case boost::json::kind::object:
            return "map";
    }
    return "value";
}

// The string "5" read as an integer gives: invalid type: string "5", expected i64.
std::string wrong_type(const Json& value, std::string_view expected) {
    return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

}  // namespace

const Json* CommandArgs::raw(std::string_view key) const {
    // Tested before anything else and for optional keys too, so an optional reader fails on a byte
    // body instead of answering no value.
    if (bytes_)
        fail(key, "command " + std::string(command_) + " expected a value for key " + std::string(key) +
                      " but the IPC call used a bytes payload");
    const auto* object = args_.if_object();
    // Arguments that are not an object count as having no keys: a required reader then reports its
    // key as missing, an optional one gives no value.
    if (object == nullptr) return nullptr;
    // The pointer leads into args_, which is held by reference, so it is valid only as long as the
    // call's arguments are.
    return object->if_contains(key);
}

const Json& CommandArgs::required(std::string_view key) const {
    const Json* value = raw(key);
    if (value == nullptr)
        fail(key, "command " + std::string(command_) + " missing required key " + std::string(key));
    return *value;
}

// Each typed reader decodes one present value; null is a value of the wrong
// type for a required argument and "no value" for an optional one.

std::string CommandArgs::string(std::string_view key) const {
    const Json& value = required(key);
    if (!value.is_string()) fail(key, wrong_type(value, "a string"));
    return std::string(value.get_string());
}

std::optional<std::string> CommandArgs::opt_string(std::string_view key) const {
    const Json* value = raw(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    return string(key);
}

// JSON numbers with a fraction or an exponent arrive as doubles; an integer
// argument refuses them rather than guess a rounding.
std::int64_t CommandArgs::int64(std::string_view key) const {
    const Json& value = required(key);
    if (value.is_int64()) return value.get_int64();
    // An unsigned value up to 9223372036854775807 is the same number as an i64; one more would
    // come out negative from the cast, so it is refused.
    if (value.is_uint64()) {
        if (value.get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            fail(key, "invalid value: " + describe(value) + ", expected i64");
        return static_cast<std::int64_t>(value.get_uint64());
    }
    fail(key, wrong_type(value, "i64"));
}

std::optional<std::int64_t> CommandArgs::opt_int64(std::string_view key) const {
    const Json* value = raw(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    return int64(key);
}

double CommandArgs::real(std::string_view key) const {
    const Json& value = required(key);
    if (value.is_double()) return value.get_double();
    // Integers are accepted, so 3 reads as 3.0. Beyond 2 to the power 53 a double cannot hold each
    // integer, and a neighbouring one may be given.
    if (value.is_int64()) return static_cast<double>(value.get_int64());
    if (value.is_uint64()) return static_cast<double>(value.get_uint64());
    fail(key, wrong_type(value, "f64"));
}

std::optional<double> CommandArgs::opt_real(std::string_view key) const {
    const Json* value = raw(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    return real(key);
}

bool CommandArgs::boolean(std::string_view key) const {
    const Json& value = required(key);
    if (!value.is_bool()) fail(key, wrong_type(value, "a boolean"));
    return value.get_bool();
}

std::optional<bool> CommandArgs::opt_boolean(std::string_view key) const {
    const Json* value = raw(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    return boolean(key);
}

// Does not return, which is why a reader may end in a call to it without a return value.
void CommandArgs::fail(std::string_view key, std::string_view reason) const {
    throw CommandError("invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                       "`: " + std::string(reason));
}

}  // namespace tavrelo::commands
