// The real program, with the stand-in page compiled in, under Xvfb with a
// session bus of the test's own: the window opens from the asset table, the
// stand-in page calls commands
// through the bridge and writes what it got into the window title, and later
// starts hand their arguments over.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "display_support.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {
namespace {

using namespace std::chrono_literals;

// Gives each test a display, a session bus and a home folder of its own, so that a running player,
// its saved state or its windows in the user's session cannot mix with the test's. Tests start one
// instance with start() and reach it through later starts, xdotool or the files it writes below
// the home folder.
class ShellE2E : public testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running, so the bodies can rely on the display
    // and the bus being there.
    void SetUp() override {
        for (const char* tool : {"Xvfb", "dbus-daemon", "xdotool"})
            if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
        display_.emplace();
        bus_.emplace();
        const auto runtime_dir = home_ / "run";
        std::filesystem::create_directories(runtime_dir);
        // A runtime directory has to be open to its owner alone.
        chmod(runtime_dir.c_str(), 0700);
        // Filled after the display and the bus are up, since it needs their name and address. The
        // x11 backend and the empty WAYLAND_DISPLAY keep the window on the virtual display, where
        // xdotool can find it, even when the tests are run from a Wayland session.
        env_ = {{"HOME", home_.path().string()},
                {"XDG_DATA_HOME", (home_ / "data").string()},
                {"XDG_CONFIG_HOME", (home_ / "config").string()},
                {"XDG_CACHE_HOME", (home_ / "cache").string()},
                {"XDG_RUNTIME_DIR", runtime_dir.string()},
                {"DISPLAY", display_->name()},
                {"DBUS_SESSION_BUS_ADDRESS", bus_->address()},
                {"GDK_BACKEND", "x11"},
                {"WAYLAND_DISPLAY", ""},
                {"FLATPAK_ID", ""},
                {"NO_AT_BRIDGE", "1"},
                {"LIBGL_ALWAYS_SOFTWARE", "1"}};
    }

    // For the instance that keeps running while the test goes on; tavrelo() below waits for the
    // end of the program instead.
    BackgroundProcess start(std::vector<std::string> args, const std::string& name) {
        std::vector<std::string> argv{built_program("tavrelo_placeholder").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return BackgroundProcess(argv, env_, home_.path(), name);
    }

    // Used while another instance is running: the new start hands its arguments over and ends, so
    // its exit code can be checked.
    TimedResult tavrelo(std::vector<std::string> args) {
        std::vector<std::string> argv{built_program("tavrelo_placeholder").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_with_timeout(argv, env_, 60s);
    }

    // The default suits calls that answer at once. A search with --sync waits until a window
    // appears and is given 60 s by its callers.
    TimedResult xdotool(std::vector<std::string> args, std::chrono::milliseconds timeout = 10s) {
        args.insert(args.begin(), "xdotool");
        return run_with_timeout(args, env_, timeout);
    }

    // The title of our window once it matches `pattern`, or empty at the deadline.
    std::string wait_for_title(const std::string& pattern, std::chrono::seconds timeout = 60s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            TimedResult found = xdotool({"search", "--name", pattern});
            if (found.exit_code == 0 && !found.out.empty()) {
                // The search prints one window id per line; the first is taken.
                std::string id = found.out.substr(0, found.out.find('\n'));
                TimedResult name = xdotool({"getwindowname", id});
                // The window may be gone between the two calls; the loop then searches again. The
                // title is read anew here, so it can already be newer than the one that matched.
                if (name.exit_code == 0) return name.out;
            }
            std::this_thread::sleep_for(200ms);
        }
        return {};
    }

    // Declared first and so destroyed last: the bus and the display end before their home folder
    // is removed.
    TempDir home_;
    std::optional<VirtualDisplay> display_;
    std::optional<SessionBus> bus_;
    std::map<std::string, std::string> env_;
};

TEST_F(ShellE2E, ThePageCallsCommandsAndReceivesHandedOverLaunchCommands) {
    BackgroundProcess first = start({"--next"}, "first");
    // Waits for a window to exist at all; its title may still lack the page's results, which is
    // why the next step waits for "ready".
    TimedResult window = xdotool({"search", "--sync", "--name", "^Tavrelo"}, 60s);
    ASSERT_EQ(window.exit_code, 0) << first.err();

    std::string title = wait_for_title("ready");
    ASSERT_FALSE(title.empty()) << first.err();
    // The page's own launch commands: ["next"] once the command has a body.
    EXPECT_TRUE(title.find("launch=ok:[\"next\"]") != std::string::npos ||
                title.find("launch=err:commande pas encore disponible : take_launch_commands") != std::string::npos)
        << title;
    // Passes when one of the two answers is in the title. The positions can be equal only when
    // both searches find nothing, which means the page got no answer.
    EXPECT_NE(title.find("library=ok:"), title.find("library=err:")) << title;
    EXPECT_NE(title.find("unknown=err:Command no_such_command not found"), std::string::npos) << title;
    EXPECT_NE(title.find("csp=on"), std::string::npos) << title;  // the policy header is enforced
    EXPECT_NE(title.find("nokey=bridge call refused"), std::string::npos) << title;
    EXPECT_NE(title.find("frame=bridge absent, bridge call refused"), std::string::npos) << title;
    EXPECT_NE(title.find("nav=stayed"), std::string::npos) << title;
    // The space after the word closes the value, so a longer word that starts with "ordered" does
    // not match.
    EXPECT_NE(title.find("events=ordered "), std::string::npos) << title;

    // Later starts hand over: commands become "cli-command" events in order.
    TimedResult second = tavrelo({"--previous", "--play"});
    EXPECT_EQ(second.exit_code, 0);
    // The second start can end before the page has handled its events, so the title is polled. The
    // commands appear in the order of the command line.
    title = wait_for_title("cli=previous,play");
    EXPECT_FALSE(title.empty()) << first.out();
    TimedResult third = tavrelo({});
    EXPECT_EQ(third.exit_code, 0);

    TimedResult quit = tavrelo({"--quit"});
    EXPECT_EQ(quit.exit_code, 0);
    // The running instance must end by itself after the handed-over quit. An empty optional does
    // not equal 0, so a missing exit code fails.
    EXPECT_EQ(first.wait_exit(20s), std::optional<int>(0)) << first.err();
    const std::string out = first.out();
    std::size_t fired = 0;
    // Stepping one past each match finds the next one. The three are the start with --previous and
    // --play, the one without arguments and the one with --quit.
    for (std::size_t p = 0; (p = out.find("📌 Single-instance callback fired\n", p)) != std::string::npos; ++p) ++fired;
    EXPECT_EQ(fired, 3u) << out;
    EXPECT_NE(out.find("   Windows trouvées : 1\n   → 'main': minimized=false, visible=true\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("   ✓ set_focus OK\n"), std::string::npos) << out;
}

TEST_F(ShellE2E, ASecondStartWithQuitEndsBothWithZero) {
    BackgroundProcess first = start({}, "first");
    ASSERT_EQ(xdotool({"search", "--sync", "--name", "^Tavrelo"}, 60s).exit_code, 0) << first.err();
    // The other tests end the program with --quit; --exit has to do the same.
    TimedResult quit = tavrelo({"--exit"});
    EXPECT_EQ(quit.exit_code, 0);
    EXPECT_EQ(first.wait_exit(20s), std::optional<int>(0)) << first.err();
    // Standard output also carries the log's console lines.
    const std::string out = first.out();
    EXPECT_NE(out.find("📌 Single-instance callback fired\n"), std::string::npos) << out;
    // A handed-over quit ends the program without the window report that other starts cause.
    EXPECT_EQ(out.find("Windows trouvées"), std::string::npos) << out;
}

// Follows XDG_DATA_HOME as the fixture sets it. The folder does not exist at first, so a test that
// plants a state file creates it.
std::filesystem::path state_file(const TempDir& home) {
    return home / "data" / "io.tavrelo.desktop-player" / ".window-state.json";
}

// A file that does not exist gives an empty text, so a loop can poll for one that is not written
// yet.
std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(ShellE2E, TheWindowComesBackWithItsSavedGeometryAndABurstIsSavedAfterwards) {
    std::filesystem::create_directories(state_file(home_).parent_path());
    // Has to be in place before the start, because the geometry is restored when the window opens.
    std::ofstream(state_file(home_)) << R"({"main": {"width": 1000, "height": 700, "x": 30, "y": 40, "prev_x": 0,
        "prev_y": 0, "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})";
    BackgroundProcess first = start({}, "first");
    ASSERT_FALSE(wait_for_title("ready").empty()) << first.err();
    TimedResult id = xdotool({"search", "--name", "ready"});
    const std::string window = id.out.substr(0, id.out.find('\n'));
    TimedResult geometry = xdotool({"getwindowgeometry", window});
    // The fixture starts no window manager, so no frame shifts the window from the saved 30,40.
    EXPECT_NE(geometry.out.find("Position: 30,40"), std::string::npos) << geometry.out;
    EXPECT_NE(geometry.out.find("Geometry: 1000x700"), std::string::npos) << geometry.out;

    // Three quick resizes make the burst; the last one, 920, is the width that has to end up in
    // the file.
    for (int size : {900, 910, 920}) xdotool({"windowsize", window, std::to_string(size), "600"});
    xdotool({"windowmove", window, "100", "120"});
    std::string saved;
    // Waits for the width and the position together, because the file may be written between the
    // resize and the move. The program is still running, so this shows a save that does not wait
    // for the exit.
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
        saved = read_text(state_file(home_));
        if (saved.find("\"width\": 920") != std::string::npos && saved.find("\"x\": 100") != std::string::npos) break;
        std::this_thread::sleep_for(100ms);
    }
    // prev_x is 30, the position before the move to 100. The text is compared literally, so the
    // key order and the indentation are part of the check.
    EXPECT_NE(saved.find("\"width\": 920,\n    \"height\": 600,\n    \"x\": 100,\n    \"y\": 120,\n    \"prev_x\": 30,"),
              std::string::npos)
        << saved;

    EXPECT_EQ(tavrelo({"--quit"}).exit_code, 0);
    EXPECT_EQ(first.wait_exit(20s), std::optional<int>(0)) << first.err();
}

TEST_F(ShellE2E, ACorruptStateFileGivesTheDefaultWindowAndIsRewrittenAtExit) {
    std::filesystem::create_directories(state_file(home_).parent_path());
    // Cut off in the middle of an object, so it does not parse as JSON.
    std::ofstream(state_file(home_)) << "{\"main\": {\"width\": ";
    BackgroundProcess first = start({}, "first");
    ASSERT_FALSE(wait_for_title("ready").empty()) << first.err();
    TimedResult id = xdotool({"search", "--name", "ready"});
    TimedResult geometry = xdotool({"getwindowgeometry", id.out.substr(0, id.out.find('\n'))});
    // With nothing usable in the file, the window opens at its default size.
    EXPECT_NE(geometry.out.find("Geometry: 1280x900"), std::string::npos) << geometry.out;
    EXPECT_EQ(tavrelo({"--quit"}).exit_code, 0);
    EXPECT_EQ(first.wait_exit(20s), std::optional<int>(0)) << first.err();
    // Read after the program has ended, since the exit is what replaces the broken file; the
    // defaults are now stored in it.
    const std::string saved = read_text(state_file(home_));
    EXPECT_TRUE(saved.starts_with("{\n  \"main\": {\n    \"width\": 1280,\n    \"height\": 900,\n")) << saved;
}

// The tray item as a desktop's tray host reads it: its title, icon and menu;
// "Afficher Tavrelo" then "Quitter", which ends the program with 0.
TEST_F(ShellE2E, TheTrayShowsItsMenuAndQuitEndsTheProgramWithZero) {
    // The watcher script needs both modules; a failed import gives a non-zero exit code and skips
    // the test.
    if (run_with_timeout({"/usr/bin/python3", "-c", "import dbus, gi"}, {}, 10s).exit_code != 0)
        GTEST_SKIP() << "python3-dbus or python3-gi is not installed";
    const auto script = (source_dir() / "tests" / "platform" / "sni_watcher.py").string();
    // Shares the program's environment and with it the private bus, where it plays the tray host.
    // The two labels are the menu entries it clicks, in this order.
    BackgroundProcess watcher({"/usr/bin/python3", script, "Afficher Tavrelo", "Quitter"}, env_, home_.path(),
                              "watcher");
    auto wait_out = [](BackgroundProcess& p, const std::string& text) {
        for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
            if (p.out().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    };
    // The host has to be listening before the program starts, so that the tray item finds it.
    ASSERT_TRUE(wait_out(watcher, "watching\n")) << watcher.err();
    BackgroundProcess first = start({}, "first");
    // The click on "Quitter" is what ends the program here; no second start is involved.
    ASSERT_TRUE(wait_out(watcher, "clicked=Quitter\n")) << watcher.out() << watcher.err() << first.err();
    EXPECT_EQ(first.wait_exit(20s), std::optional<int>(0)) << first.err();
    // Comparing the whole output also fixes the order and shows that each entry was clicked once.
    EXPECT_EQ(watcher.out(),
              "watching\ntitle=Tavrelo\nicon=io.tavrelo.desktop-player\nmenu=Afficher Tavrelo|Quitter\n"
              "clicked=Afficher Tavrelo\nclicked=Quitter\n");
    EXPECT_TRUE(std::filesystem::exists(state_file(home_)));  // saved on the normal exit path
}

}  // namespace
}  // namespace tavrelo::test
