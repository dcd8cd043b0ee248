/*
 * Gives plug-in operations one way to read typed arguments and to build answers. The readers go
 * through a common lookup and return none for a missing or ill-typed member instead of throwing;
 * the operation then chooses between a default and the standard refusal.
 */
#pragma once
// What every plug-in operation of the page shares: reading its arguments and
// giving its answer. Included only by the plug-in sources.

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command.hpp"

namespace tavrelo::shell::plugins {

namespace json = boost::json;

// Without an argument the answer carries a JSON null.
inline commands::Answer ok(json::value v = nullptr) {
    commands::Answer a;
    a.value = std::move(v);
    return a;
}

inline commands::Answer fail(std::string text) {
    commands::Answer a;
    a.ok = false;
    a.error = std::move(text);
    return a;
}

// One call's arguments: an object, absent members reading as absent.
class PluginArgs {
public:
    // Arguments that are not an object leave a null pointer here, and every member then reads as
    // absent.
    PluginArgs(std::string_view op, const json::value& args) : op_(op), obj_(args.if_object()) {}

    const json::value* get(std::string_view key) const {
        if (!obj_) return nullptr;
        const json::value* v = obj_->if_contains(key);
        // An explicit null counts as absent too, so callers cannot tell {"path": null} from {}.
        return v && !v->is_null() ? v : nullptr;
    }
    std::optional<std::string> text(std::string_view key) const {
        const json::value* v = get(key);
        if (!v || !v->is_string()) return std::nullopt;
        return std::string(v->as_string());
    }
    std::optional<bool> boolean(std::string_view key) const {
        const json::value* v = get(key);
        if (!v || !v->is_bool()) return std::nullopt;
        return v->as_bool();
    }
    // Boost.JSON stores a number as one of three kinds, so all three are tried: 5 is signed, 5.0
    // is a double, and a value above INT64_MAX is unsigned.
    std::optional<double> number(std::string_view key) const {
        const json::value* v = get(key);
        if (!v) return std::nullopt;
        if (v->is_int64()) return static_cast<double>(v->as_int64());
        if (v->is_uint64()) return static_cast<double>(v->as_uint64());
        if (v->is_double()) return v->as_double();
        return std::nullopt;
    }
    // Takes a whole number written as a double, so 3.0 reads as 3, while 3.5 reads as absent.
    std::optional<std::int64_t> integer(std::string_view key) const {
        const json::value* v = get(key);
        if (!v) return std::nullopt;
        if (v->is_int64()) return v->as_int64();
        // An unsigned value beyond the signed range fits none of the branches and reads as absent
        // rather than wrapping to a negative number.
        if (v->is_uint64() && v->as_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
            return static_cast<std::int64_t>(v->as_uint64());
        if (v->is_double() && v->as_double() == static_cast<double>(static_cast<std::int64_t>(v->as_double())))
            return static_cast<std::int64_t>(v->as_double());
        return std::nullopt;
    }

    // The refusal of a missing or ill-typed argument.
    commands::Answer bad(std::string_view key) const {
        return fail("invalid args `" + std::string(key) + "` for command `" + std::string(op_) + "`");
    }

private:
    // Both members borrow from the caller: the operation name and the arguments must outlive this
    // object, so a job that runs later needs its own copies.
    std::string_view op_;
    const json::object* obj_;
};

}  // namespace tavrelo::shell::plugins
