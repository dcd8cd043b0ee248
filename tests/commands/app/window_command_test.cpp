// The window and keep-awake commands read their arguments as the page sends
// them and answer null.

#include "commands/app/window_command.hpp"
#include "commands/playback/sleep_command.hpp"

#include <gtest/gtest.h>

#include "commands/handler.hpp"

#include <boost/json/parse.hpp>

#include "core/window_geometry/window_geometry.hpp"

namespace tavrelo::commands {
namespace {

// Runs a command body directly on parsed arguments, without a dispatcher around it. The other two
// members of the context are null, so this suits bodies that do not need them. The parsed
// arguments stay alive in a local variable until the body has returned.
Json run(std::string_view name, SyncBody body, std::string_view args_json) {
    Json args = boost::json::parse(args_json);
    CommandArgs args_view(name, args, false);
    CommandContext ctx{args_view, nullptr, nullptr};
    return body(ctx);
}

TEST(WindowCommands, CompactModeIsRecordedAndBadArgumentsRefused) {
    EXPECT_TRUE(run("set_compact_mode", tavrelo::commands::find_command("set_compact_mode")->body.sync(), R"({"active": true})").is_null());
    // The command itself answers only null, so its effect is read back from the window geometry
    // state. That state outlives the call, and the second request switches it off again.
    EXPECT_TRUE(core::window_geometry::compact_mode_active());
    EXPECT_TRUE(run("set_compact_mode", tavrelo::commands::find_command("set_compact_mode")->body.sync(), R"({"active": false})").is_null());
    EXPECT_FALSE(core::window_geometry::compact_mode_active());
    EXPECT_THROW(run("set_compact_mode", tavrelo::commands::find_command("set_compact_mode")->body.sync(), R"({"active": "yes"})"), CommandError);
    // The flag is required, so an empty object is refused, whereas the size command below accepts
    // one.
    EXPECT_THROW(run("set_compact_mode", tavrelo::commands::find_command("set_compact_mode")->body.sync(), R"({})"), CommandError);
}

TEST(WindowCommands, CompactWindowSizeTakesOptionalThirtyTwoBitIntegers) {
    struct Case {
        std::string_view args;
        std::string_view error;  // empty: answers null
    };
    // A missing size counts the same as null, and negative values pass. 2147483647 is the largest
    // 32-bit signed integer, so the next number up is refused with a message that names both the
    // value and the expected type.
    const Case cases[] = {
        {R"({"width": null, "height": null})", ""},
        {R"({})", ""},
        {R"({"width": 360, "height": 120})", ""},
        {R"({"width": -5, "height": 2147483647})", ""},
        {R"({"width": 1.5, "height": 2})", "invalid args `width` for command `set_compact_window_size`"},
        {R"({"width": 1, "height": 2147483648})",
         "invalid args `height` for command `set_compact_window_size`: invalid value: integer `2147483648`, expected i32"},
        {R"({"width": "360", "height": 1})", "invalid args `width`"},
    };
    for (const Case& c : cases) {
        // Both outcomes are checked in both directions: a call that succeeds when an error was
        // expected fails inside the try block, and an unexpected error fails in the handler.
        try {
            EXPECT_TRUE(run("set_compact_window_size", tavrelo::commands::find_command("set_compact_window_size")->body.sync(), c.args).is_null()) << c.args;
            EXPECT_TRUE(c.error.empty()) << c.args;
        } catch (const CommandError& e) {
            EXPECT_FALSE(c.error.empty()) << c.args << ": " << e.what();
            // The expected text may be just a fragment, so it is searched for in the message
            // rather than compared with the whole.
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
}

TEST(WindowCommands, SleepBlockedAnswersNullEvenWithoutItsThread) {
    // The test starts no worker thread beforehand, and the request must still be answered.
    EXPECT_TRUE(run("set_sleep_blocked", tavrelo::commands::find_command("set_sleep_blocked")->body.sync(), R"({"bloquer": true})").is_null());
    // The number 1 is not taken as true.
    EXPECT_THROW(run("set_sleep_blocked", tavrelo::commands::find_command("set_sleep_blocked")->body.sync(), R"({"bloquer": 1})"), CommandError);
}

}  // namespace
}  // namespace tavrelo::commands
