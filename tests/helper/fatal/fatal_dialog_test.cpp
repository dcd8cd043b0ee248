// The fatal start-up message reaches the user as a window when a display is
// there, also from the command driver, which loads GTK only for it.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/display_support.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {
namespace {

using namespace std::chrono_literals;

TEST(FatalDialog, ADatabaseThatCannotBePreparedShowsTheMessageWindowUntilDismissed) {
    for (const char* tool : {"Xvfb", "xdotool"})
        if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
    VirtualDisplay display;
    TempDir home;
    const auto app_dir = home / "data" / "io.tavrelo.desktop-player";
    std::filesystem::create_directories(app_dir);
    std::ofstream(app_dir / "tavrelo.db") << std::string(4096, 'x');
    const std::map<std::string, std::string> env{{"HOME", home.path().string()},
                                                 {"XDG_DATA_HOME", (home / "data").string()},
                                                 {"DISPLAY", display.name()},
                                                 {"GDK_BACKEND", "x11"},
                                                 {"WAYLAND_DISPLAY", ""},
                                                 {"NO_AT_BRIDGE", "1"}};
    BackgroundProcess driver({built_program("tavrelo_invoke").string(), "take_launch_commands", "{}"}, env,
                             home.path(), "driver");

    const std::string id = wait_for_window("impossible de démarrer", env, 60s, {"--onlyvisible"});
    ASSERT_FALSE(id.empty()) << driver.err();
    // Still waiting for the user: the message must not flash by.
    EXPECT_FALSE(driver.wait_exit(300ms).has_value());

    std::optional<int> code;
    for (int attempt = 0; attempt < 20 && !code; ++attempt) {
        // No window manager under Xvfb: focus the dialog directly and press
        // Return through XTEST, as a user's keyboard would.
        run_with_timeout({"xdotool", "windowfocus", "--sync", id}, env, 5s);
        run_with_timeout({"xdotool", "key", "Return"}, env, 5s);
        code = driver.wait_exit(500ms);
    }
    ASSERT_TRUE(code.has_value()) << "the dialog did not close";
    EXPECT_EQ(*code, 1);
    EXPECT_NE(driver.err().find("Tavrelo — impossible de démarrer"), std::string::npos) << driver.err();
}

}  // namespace
}  // namespace tavrelo::test
