/*
 * Checks how CommandArgs turns one JSON argument into a C++ value, or into an error text that
 * names the key and the command. Each case runs a small reader through read(), which parses the
 * JSON, builds a CommandArgs for the command name get_x and returns either the shown value or the
 * text of the CommandError. Both outcomes are strings, so one table can compare them with a single
 * check. The expected texts spell out the whole message, so a change of wording in the readers has
 * to be made here too.
 */
#include "commands/command.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavrelo::commands {
namespace {

namespace json = boost::json;

// Strings are put in quotes, so an empty string stays visible and the text none cannot be taken
// for an empty optional. Booleans have their own branch because std::to_string would turn true
// into 1. Doubles go through std::to_string and carry six decimals: 1.25 becomes 1.250000.
template <class T>
std::string show(const T& value) {
    if constexpr (std::is_same_v<T, std::string>)
        return "\"" + value + "\"";
    else if constexpr (std::is_same_v<T, bool>)
        return value ? "true" : "false";
    else
        return std::to_string(value);
}

template <class T>
std::string show(const std::optional<T>& value) {
    return value ? show(*value) : "none";
}

using Reader = std::function<std::string(const CommandArgs&)>;

Reader string_reader = [](const CommandArgs& a) { return show(a.string("k")); };
Reader opt_string_reader = [](const CommandArgs& a) { return show(a.opt_string("k")); };
Reader int_reader = [](const CommandArgs& a) { return show(a.int64("k")); };
Reader opt_int_reader = [](const CommandArgs& a) { return show(a.opt_int64("k")); };
Reader real_reader = [](const CommandArgs& a) { return show(a.real("k")); };
Reader opt_real_reader = [](const CommandArgs& a) { return show(a.opt_real("k")); };
Reader bool_reader = [](const CommandArgs& a) { return show(a.boolean("k")); };
Reader opt_bool_reader = [](const CommandArgs& a) { return show(a.opt_boolean("k")); };

// The value the reader answers, or the text of its error.
std::string read(const Reader& reader, std::string_view args_json, bool bytes = false) {
    // The parsed value is a named local, so it stays alive for as long as command_args and the
    // reader use it.
    json::value args = json::parse(args_json);
    CommandArgs command_args("get_x", args, bytes);
    try {
        return reader(command_args);
    } catch (const CommandError& e) {
        return e.what();
    }
}

TEST(CommandArgs, TypedReadersDecodeOrNameTheirFault) {
    const std::string prefix = "invalid args `k` for command `get_x`: ";
    const std::string missing = prefix + "command get_x missing required key k";
    struct Case {
        const char* reader_name;
        Reader reader;
        std::string args;
        std::string expected;
    };
    // The integer rows sit on the edge of the range: 9223372036854775807 is the largest int64 and
    // is read, while one more is still an integer to the parser but does not fit, so it is an
    // invalid value and not an invalid type. 1e30 and 3.5 parse as floating point and are refused
    // by type. A real accepts integers, even 18446744073709551615, the largest uint64.
    const std::vector<Case> cases = {
        {"string", string_reader, R"({"k": "é\"x"})", "\"é\"x\""},
        {"string", string_reader, R"({"k": ""})", "\"\""},
        {"string", string_reader, R"({"k": 5})", prefix + "invalid type: integer `5`, expected a string"},
        {"string", string_reader, R"({"k": null})", prefix + "invalid type: null, expected a string"},
        {"string", string_reader, R"({"k": ["x"]})", prefix + "invalid type: sequence, expected a string"},
        {"string", string_reader, R"({"j": "x"})", missing},
        {"opt_string", opt_string_reader, R"({"k": "x"})", "\"x\""},
        {"opt_string", opt_string_reader, R"({"k": null})", "none"},
        {"opt_string", opt_string_reader, R"({})", "none"},
        {"opt_string", opt_string_reader, R"({"k": {}})", prefix + "invalid type: map, expected a string"},

        {"int64", int_reader, R"({"k": -42})", "-42"},
        {"int64", int_reader, R"({"k": 9223372036854775807})", "9223372036854775807"},
        {"int64", int_reader, R"({"k": -9223372036854775808})", "-9223372036854775808"},
        {"int64", int_reader, R"({"k": 9223372036854775808})",
         prefix + "invalid value: integer `9223372036854775808`, expected i64"},
        {"int64", int_reader, R"({"k": 3.5})", prefix + "invalid type: floating point `3.5`, expected i64"},
        {"int64", int_reader, R"({"k": 1e30})", prefix + "invalid type: floating point `1e+30`, expected i64"},
        {"int64", int_reader, R"({"k": "7"})", prefix + "invalid type: string \"7\", expected i64"},
        {"int64", int_reader, R"({"k": true})", prefix + "invalid type: boolean `true`, expected i64"},
        {"int64", int_reader, R"({"k": null})", prefix + "invalid type: null, expected i64"},
        {"opt_int64", opt_int_reader, R"({"k": 0})", "0"},
        {"opt_int64", opt_int_reader, R"({"k": null})", "none"},
        {"opt_int64", opt_int_reader, R"({"k": 0.5})", prefix + "invalid type: floating point `0.5`, expected i64"},

        {"real", real_reader, R"({"k": 1.25})", show(1.25)},
        {"real", real_reader, R"({"k": -3})", show(-3.0)},
        {"real", real_reader, R"({"k": 18446744073709551615})", show(18446744073709551615.0)},
        {"real", real_reader, R"({"k": "1.5"})", prefix + "invalid type: string \"1.5\", expected f64"},
        {"opt_real", opt_real_reader, R"({})", "none"},
        {"opt_real", opt_real_reader, R"({"k": 2})", show(2.0)},

        {"boolean", bool_reader, R"({"k": false})", "false"},
        {"boolean", bool_reader, R"({"k": 1})", prefix + "invalid type: integer `1`, expected a boolean"},
        {"boolean", bool_reader, R"({"k": "true"})", prefix + "invalid type: string \"true\", expected a boolean"},
        {"opt_boolean", opt_bool_reader, R"({"k": true})", "true"},
        {"opt_boolean", opt_bool_reader, R"({"k": null})", "none"},

        // An argument value that is not an object has no keys.
        {"string", string_reader, R"(["x"])", missing},
        {"opt_int64", opt_int_reader, R"(7)", "none"},
    };
    for (const auto& c : cases) {
        // Several rows share the same JSON, so the trace needs the reader's name to tell them
        // apart.
        SCOPED_TRACE(std::string(c.reader_name) + " " + c.args);
        EXPECT_EQ(read(c.reader, c.args), c.expected);
    }
}

// The optional readers must raise this error too: with a bytes payload, answering none would hide
// that the key could not be looked up at all.
TEST(CommandArgs, BytesPayloadFailsEveryReaderAtItsKey) {
    const std::string expected =
        "invalid args `k` for command `get_x`: command get_x expected a value for key k but the IPC call used a "
        "bytes payload";
    for (const Reader& reader : {string_reader, opt_string_reader, int_reader, opt_int_reader, real_reader,
                                 opt_real_reader, bool_reader, opt_bool_reader})
        EXPECT_EQ(read(reader, R"({"k": "x"})", true), expected);
    // raw() is tried with an object that lacks k: the bytes error has to win over a missing key.
    EXPECT_EQ(read([](const CommandArgs& a) { return std::to_string(a.raw("k") != nullptr); }, "{}", true),
              expected);
}

}  // namespace
}  // namespace tavrelo::commands
