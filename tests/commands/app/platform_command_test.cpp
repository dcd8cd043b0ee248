/*
 * Drives the platform commands and compares their answers as text, so a changed key order or
 * wording fails a test. The host is simulated through the FLATPAK_ID environment variable and a
 * processor count override. Both belong to the whole process, so the fixture's destructor undoes
 * them after each test. Argument refusals are checked by their opening words only.
 */
#include "commands/app/platform_command.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "commands/app/app_support.hpp"
#include "platform/system_info.hpp"

namespace tavrelo::test {
namespace {

class PlatformCommandTest : public AppCommandTest {
protected:
    ~PlatformCommandTest() override {
        ::unsetenv("FLATPAK_ID");
        // An empty optional carries no count, so the value left by the last loop pass does not
        // reach the tests that follow.
        platform::set_logical_processors_for_tests(std::nullopt);
    }
};

TEST_F(PlatformCommandTest, FlatpakIsAPresentValidNonEmptyIdentifier) {
    struct Case {
        const char* value;  // nullptr: unset
        bool flatpak;
    };
    // The bytes ff fe cannot occur in UTF-8, so a variable that is set but unreadable counts as
    // absent, like an empty one. The valid identifier comes last on purpose, because the check
    // after the loop reads the value that this pass leaves behind.
    for (const Case& c : std::vector<Case>{{nullptr, false}, {"", false}, {"\xff\xfe", false}, {"io.tavrelo.App", true}}) {
        SCOPED_TRACE(c.value ? c.value : "<unset>");
        if (c.value)
            ::setenv("FLATPAK_ID", c.value, 1);
        else
            ::unsetenv("FLATPAK_ID");
        EXPECT_EQ(call("get_platform_features"),
                  std::string("ok:{\"flatpak\":") + (c.flatpak ? "true" : "false") +
                      ",\"exclusive\":true,\"system_package\":false}");
        EXPECT_EQ(platform::is_flatpak().has_value(), c.flatpak);
    }
    EXPECT_EQ(platform::is_flatpak(), "io.tavrelo.App");
}

TEST_F(PlatformCommandTest, LightEffectsOnTwoProcessorsOrFewer) {
    struct Case {
        unsigned processors;
        const char* expected;
    };
    // The limit lies between 2 and 3 processors: 2 still gives light effects with a reason, while
    // 3 gives false and a null reason. The wording stays plural even for 1.
    for (const Case& c : std::vector<Case>{{1, R"(ok:{"light":true,"reason":"1 CPU cores"})"},
                                           {2, R"(ok:{"light":true,"reason":"2 CPU cores"})"},
                                           {3, R"(ok:{"light":false,"reason":null})"},
                                           {64, R"(ok:{"light":false,"reason":null})"}}) {
        platform::set_logical_processors_for_tests(c.processors);
        EXPECT_EQ(call("get_light_effects_auto"), c.expected) << c.processors;
    }
}

TEST_F(PlatformCommandTest, AutostartPortalAlwaysFailsHere) {
    EXPECT_EQ(call("set_autostart_portal", R"({"enabled":true})"), "portail Background : Linux seulement");
    EXPECT_EQ(call("set_autostart_portal", R"({"enabled":false})"), "portail Background : Linux seulement");
    EXPECT_EQ(invoke("set_autostart_portal", R"({"enabled":true})"), "portail Background : Linux seulement");
    // The text "true" is not converted to a boolean. Searching backwards from position 0 can match
    // only at the start, so a result of 0 means "begins with".
    for (const char* args : {"{}", R"({"enabled":"true"})", R"({"enabled":null})"})
        EXPECT_EQ(call("set_autostart_portal", args).rfind("invalid args `enabled` for command `set_autostart_portal`", 0),
                  0u)
            << args;
    EXPECT_EQ(call("take_launch_commands"), "ok:[]");
}

}  // namespace
}  // namespace tavrelo::test
