// The real program, with the stand-in page compiled in, under Xvfb with a
// session bus of the test's own: the window opens from the asset table, the
// stand-in page calls commands
// through the bridge and writes what it got into the window title, and later
// starts hand their arguments over.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "support/display_support.hpp"
#include "support/fake_amplifier.hpp"
#include "support/net_namespace.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {
namespace {

using namespace std::chrono_literals;

class ShellE2E : public testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "dbus-daemon", "xdotool"})
            if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
        display_.emplace();
        bus_.emplace();
        const auto runtime_dir = home_ / "run";
        std::filesystem::create_directories(runtime_dir);
        chmod(runtime_dir.c_str(), 0700);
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
                {"LIBGL_ALWAYS_SOFTWARE", "1"},
                // Compiled shaders outlive the test's empty home (see run_web_e2e.sh).
                {"MESA_SHADER_CACHE_DIR", (test::binary_dir() / "e2e-shader-cache").string()}};
    }

    BackgroundProcess start(std::vector<std::string> args, const std::string& name) {
        std::vector<std::string> argv{built_program("tavrelo_placeholder").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return BackgroundProcess(argv, env_, home_.path(), name);
    }

    // Settings stored as the program stores them, before it starts.
    void store_settings(const std::vector<std::pair<std::string, std::string>>& settings) {
        for (const auto& [key, value] : settings) {
            const boost::json::object args{{"key", key}, {"value", value}};
            const TimedResult stored = run_with_timeout(
                {built_program("tavrelo_invoke").string(), "set_setting", boost::json::serialize(args)}, env_, 60s);
            ASSERT_EQ(stored.exit_code, 0) << stored.err;
        }
    }

    TimedResult tavrelo(std::vector<std::string> args) {
        std::vector<std::string> argv{built_program("tavrelo_placeholder").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_with_timeout(argv, env_, 60s);
    }

    TimedResult xdotool(std::vector<std::string> args, std::chrono::milliseconds timeout = 10s) {
        args.insert(args.begin(), "xdotool");
        return run_with_timeout(args, env_, timeout);
    }

    std::string wait_for_window(const std::string& pattern) { return tavrelo::test::wait_for_window(pattern, env_, 60s); }

    static bool wait_out(BackgroundProcess& p, const std::string& text) {
        for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
            if (p.out().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    static bool have_python_dbus() {
        return run_with_timeout({"/usr/bin/python3", "-c", "import dbus, gi"}, {}, 10s).exit_code == 0;
    }

    // The title of our window once it matches `pattern`, or empty at the deadline.
    std::string wait_for_title(const std::string& pattern, std::chrono::seconds timeout = 60s) {
        for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
            TimedResult found = xdotool({"search", "--name", pattern});
            if (found.exit_code == 0 && !found.out.empty()) {
                TimedResult name = xdotool({"getwindowname", found.out.substr(0, found.out.find('\n'))});
                if (name.exit_code == 0) return name.out;
            }
            std::this_thread::sleep_for(200ms);
        }
        return {};
    }

    TempDir home_;
    std::optional<VirtualDisplay> display_;
    std::optional<SessionBus> bus_;
    std::map<std::string, std::string> env_;
};

TEST_F(ShellE2E, ThePageCallsCommandsAndReceivesHandedOverLaunchCommands) {
    BackgroundProcess first = start({"--next"}, "first");
    ASSERT_FALSE(wait_for_window("^Tavrelo").empty()) << first.err();

    std::string title = wait_for_title("ready");
    ASSERT_FALSE(title.empty()) << first.err();
    // The page's own launch commands.
    EXPECT_NE(title.find("launch=ok:[\"next\"]"), std::string::npos) << title;
    EXPECT_NE(title.find("library=ok:"), title.find("library=err:")) << title;
    EXPECT_NE(title.find("unknown=err:Command no_such_command not found"), std::string::npos) << title;
    EXPECT_NE(title.find("pins=ok:[],ok:[]"), std::string::npos) << title;  // by the pool, then the window's reader
    EXPECT_NE(title.find("csp=on"), std::string::npos) << title;  // the policy header is enforced
    EXPECT_NE(title.find("nokey=bridge call refused"), std::string::npos) << title;
    EXPECT_NE(title.find("frame=bridge absent, bridge call refused"), std::string::npos) << title;
    EXPECT_NE(title.find("nav=stayed"), std::string::npos) << title;
    EXPECT_NE(title.find("events=ordered "), std::string::npos) << title;
    EXPECT_NE(title.find("plugins[visible=true decorations=refused other=refused size=width:1100,height:750 "
                         "fileurl=refused jsurl=refused etc=refused join=\"a/c\" name=\"Tavrelo\" unknown=refused]"),
              std::string::npos)
        << title;

    // Later starts hand over: commands become "cli-command" events in order.
    TimedResult second = tavrelo({"--previous", "--play"});
    EXPECT_EQ(second.exit_code, 0);
    title = wait_for_title("cli=previous,play");
    EXPECT_FALSE(title.empty()) << first.out();
    TimedResult third = tavrelo({});
    EXPECT_EQ(third.exit_code, 0);

    TimedResult quit = tavrelo({"--quit"});
    EXPECT_EQ(quit.exit_code, 0);
    EXPECT_EQ(first.wait_exit(20s), std::optional<int>(0)) << first.err();
    const std::string out = first.out();
    std::size_t fired = 0;
    for (std::size_t p = 0; (p = out.find("📌 Single-instance callback fired\n", p)) != std::string::npos; ++p) ++fired;
    EXPECT_EQ(fired, 3u) << out;
    EXPECT_NE(out.find("   Windows trouvées : 1\n   → 'main': minimized=false, visible=true\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("   ✓ set_focus OK\n"), std::string::npos) << out;
}

TEST_F(ShellE2E, ASecondStartWithQuitEndsBothWithZero) {
    BackgroundProcess first = start({}, "first");
    ASSERT_FALSE(wait_for_window("^Tavrelo").empty()) << first.err();
    TimedResult quit = tavrelo({"--exit"});
    EXPECT_EQ(quit.exit_code, 0);
    EXPECT_EQ(first.wait_exit(20s), std::optional<int>(0)) << first.err();
    // Standard output also carries the log's console lines.
    const std::string out = first.out();
    EXPECT_NE(out.find("📌 Single-instance callback fired\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Windows trouvées"), std::string::npos) << out;
}

// A media server started at launch does not hold the exit: it is stopped
// (its withdrawals sent) before the runtime waits for its work.
TEST_F(ShellE2E, ARunningMediaServerEndsWithTheProgram) {
    TAVRELO_IN_NET_NAMESPACE();
    const int port = free_loopback_port();
    store_settings({{"dlna_enabled", "true"}, {"dlna_port", std::to_string(port)}});
    BackgroundProcess app = start({}, "dlna");
    ASSERT_FALSE(wait_for_window("^Tavrelo").empty()) << app.err();
    ASSERT_TRUE(eventually([&] {
        return run_with_timeout({"sh", "-c", "ss -tln | grep -q ':" + std::to_string(port) + " '"}, env_, 10s)
                   .exit_code == 0;
    }, 30s)) << app.out();
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(tavrelo({"--exit"}).exit_code, 0);
    EXPECT_EQ(app.wait_exit(20s), std::optional<int>(0)) << app.err();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    EXPECT_EQ(app.out().find("des tâches tournent encore"), std::string::npos) << app.out();
}

// SIGTERM (a logout, a service manager) and SIGINT take the quit's way out:
// the media server withdraws and the program ends with zero.
TEST_F(ShellE2E, ATermSignalEndsTheProgramAsAQuitDoes) {
    TAVRELO_IN_NET_NAMESPACE();
    const int port = free_loopback_port();
    store_settings({{"dlna_enabled", "true"}, {"dlna_port", std::to_string(port)}});
    for (const int signal_number : {SIGTERM, SIGINT}) {
        BackgroundProcess app = start({}, "signal-" + std::to_string(signal_number));
        ASSERT_FALSE(wait_for_window("^Tavrelo").empty()) << app.err();
        ASSERT_TRUE(eventually([&] {
            return run_with_timeout({"sh", "-c", "ss -tln | grep -q ':" + std::to_string(port) + " '"}, env_, 10s)
                       .exit_code == 0;
        }, 30s)) << app.out();
        ASSERT_EQ(::kill(app.pid(), signal_number), 0);
        EXPECT_EQ(app.wait_exit(20s), std::optional<int>(0)) << app.err();
        const std::string printed = app.out() + app.err();
        EXPECT_NE(printed.find("arrêt demandé par un signal"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("des tâches tournent encore"), std::string::npos) << printed;
    }
}

// A selected amplifier's session ends with the program: its connection
// closes at the quit instead of holding the work until the forced exit.
TEST_F(ShellE2E, QuittingWithAnAmplifierSelectedEndsWithoutTheForcedExit) {
    FakeAmplifier denon("127.0.0.1", FakeAmplifier::Protocol::denon_lines,
                        [](const std::string& message) -> std::vector<std::string> {
                            if (message == "PW?") return {"PWON"};
                            return {};
                        });
    const std::string device = R"({"id":"denon:e2e","name":"Salon","brand":"denon","model":"AVR","ip":"127.0.0.1","port":)" +
                               std::to_string(denon.port()) + "}";
    store_settings({{"amp_remote", "true"}, {"amp_remote_device", device}});
    BackgroundProcess app = start({}, "amp");
    ASSERT_FALSE(wait_for_window("^Tavrelo").empty()) << app.err();
    ASSERT_TRUE(eventually([&] { return !denon.received().empty(); }, 30s)) << app.out();
    EXPECT_EQ(tavrelo({"--exit"}).exit_code, 0);
    EXPECT_EQ(app.wait_exit(20s), std::optional<int>(0)) << app.err();
    const std::string printed = app.out() + app.err();
    EXPECT_EQ(printed.find("des tâches tournent encore"), std::string::npos) << printed;
}

// Arguments that are no launch command — bytes that are not UTF-8, bare
// prefixes, a very long word — reach the running instance without harm; the
// commands among them still arrive.
// The instance that holds the name ends while a start hands over (its
// window was just closed, say): the start is not lost, it becomes the
// running program itself, with its own launch commands.
TEST_F(ShellE2E, AStartWhoseRunningInstanceEndsWhileHandingOverRunsItself) {
    if (!have_python_dbus()) GTEST_SKIP() << "python3-dbus or python3-gi is not installed";
    const auto script = (source_dir() / "tests" / "shell" / "ending_instance.py").string();
    BackgroundProcess ending({"/usr/bin/python3", script, "io.tavrelo.desktop-player"}, env_, home_.path(), "ending");
    ASSERT_TRUE(wait_out(ending, "ready\n")) << ending.out() << ending.err();

    BackgroundProcess later = start({"--next"}, "later");
    EXPECT_EQ(ending.wait_exit(60s), std::optional<int>(0)) << ending.err();
    EXPECT_NE(ending.out().find("activate=second-instance args="), std::string::npos) << ending.out();
    ASSERT_FALSE(wait_for_window("^Tavrelo").empty()) << later.err();
    const std::string title = wait_for_title("ready");
    EXPECT_NE(title.find("launch=ok:[\"next\"]"), std::string::npos) << title;
    EXPECT_EQ(tavrelo({"--quit"}).exit_code, 0);
    EXPECT_EQ(later.wait_exit(20s), std::optional<int>(0)) << later.err();
}

// The window's very first frame already holds the page's start-up screen
// (drawn by the window while the web engine starts), and the screen goes
// once the interface is up.
TEST_F(ShellE2E, TheWindowsFirstFrameHoldsTheStartUpScreenWhichGoesOnceThePageIsUp) {
    store_settings({{"theme", "light"}});
    const auto script = (source_dir() / "tests" / "shell" / "start_screen_watch.py").string();
    const TimedResult watched =
        run_with_timeout({"/usr/bin/python3", script, "60", built_program("tavrelo").string()}, env_, 90s);
    ASSERT_EQ(watched.exit_code, 0) << watched.err;
    EXPECT_EQ(watched.out, "first logo\nlogo\nframe\n") << watched.err;
}

// The view comes after the window's first frame; the keys still go to the
// page from the start, without a click ("m" mutes).
TEST_F(ShellE2E, KeysReachThePageWithoutAClickThoughTheViewCameAfterTheWindow) {
    const auto volume = [&] {
        const TimedResult got = run_with_timeout({built_program("tavrelo_invoke").string(), "get_volume"}, env_, 30s);
        return got.exit_code == 0 ? got.out : std::string("?");
    };
    ASSERT_EQ(volume(), "50\n");
    BackgroundProcess app({built_program("tavrelo").string()}, env_, home_.path(), "app");
    ASSERT_FALSE(wait_for_window("^Tavrelo").empty()) << app.err();
    // Until the page has put its shortcuts in place the key does nothing.
    EXPECT_TRUE(eventually([&] { return xdotool({"key", "m"}).exit_code == 0 && volume() == "0\n"; }, 60s));
    EXPECT_EQ(tavrelo({"--quit"}).exit_code, 0);
    EXPECT_EQ(app.wait_exit(20s), std::optional<int>(0)) << app.err();
}

// The names of the threads of every process whose parent is `parent`.
std::vector<std::string> child_thread_names(pid_t parent) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        if (!(rest >> state >> ppid) || ppid != parent) continue;
        for (const auto& task : std::filesystem::directory_iterator(entry.path() / "task", ec)) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            if (std::getline(comm, name)) names.push_back(name);
        }
    }
    return names;
}

// On Mesa's software GL (the test's, as on a machine without a GPU) the page
// is drawn without compositing: the web process runs no compositor thread
// and none of the GL painter's or the rasteriser's workers, which compiled
// their shaders through LLVM before the page's first frames.
TEST_F(ShellE2E, WithoutAGpuThePageIsDrawnWithoutCompositing) {
    BackgroundProcess app({built_program("tavrelo").string()}, env_, home_.path(), "app");
    ASSERT_FALSE(wait_for_window("^Tavrelo").empty()) << app.err();
    // The page is up and drawn once its shortcuts answer ("m" mutes).
    const auto muted = [&] {
        const TimedResult got = run_with_timeout({built_program("tavrelo_invoke").string(), "get_volume"}, env_, 30s);
        return got.exit_code == 0 && got.out == "0\n";
    };
    ASSERT_TRUE(eventually([&] { return xdotool({"key", "m"}).exit_code == 0 && muted(); }, 60s)) << app.err();
    const std::vector<std::string> threads = child_thread_names(app.pid());
    EXPECT_NE(std::find(threads.begin(), threads.end(), "WebKitWebProces"), threads.end());
    for (const std::string& name : threads)
        for (const char* gl : {"eadedCompositor", "SkiaGPUWorker", "llvmpipe"})
            EXPECT_EQ(name.find(gl), std::string::npos) << "the web view's processes run " << name;
    EXPECT_EQ(tavrelo({"--quit"}).exit_code, 0);
    EXPECT_EQ(app.wait_exit(20s), std::optional<int>(0)) << app.err();
}

TEST_F(ShellE2E, GarbageArgumentsFromASecondStartAreIgnored) {
    BackgroundProcess first = start({}, "first");
    ASSERT_FALSE(wait_for_title("ready").empty()) << first.err();
    std::vector<std::string> argv{built_program("tavrelo").string(), "\xff\xfe", "--", "-", "/", "--\xc3",
                                  std::string(100000, 'x'), "--NEXT", "-pause"};
    ProcessResult second = run_process(argv, env_);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.err.find("CRITICAL"), std::string::npos) << second.err;
    EXPECT_FALSE(wait_for_title("cli=next,pause").empty()) << first.out() << first.err();
    EXPECT_EQ(tavrelo({"--quit"}).exit_code, 0);
    EXPECT_EQ(first.wait_exit(20s), std::optional<int>(0)) << first.err();
}

std::filesystem::path state_file(const TempDir& home) {
    return home / "data" / "io.tavrelo.desktop-player" / ".window-state.json";
}

TEST_F(ShellE2E, TheWindowComesBackWithItsSavedGeometryAndABurstIsSavedAfterwards) {
    std::filesystem::create_directories(state_file(home_).parent_path());
    std::ofstream(state_file(home_)) << R"({"main": {"width": 1000, "height": 700, "x": 30, "y": 40, "prev_x": 0,
        "prev_y": 0, "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})";
    BackgroundProcess first = start({}, "first");
    ASSERT_FALSE(wait_for_title("ready").empty()) << first.err();
    TimedResult id = xdotool({"search", "--name", "ready"});
    const std::string window = id.out.substr(0, id.out.find('\n'));
    TimedResult geometry = xdotool({"getwindowgeometry", window});
    EXPECT_NE(geometry.out.find("Position: 30,40"), std::string::npos) << geometry.out;
    EXPECT_NE(geometry.out.find("Geometry: 1000x700"), std::string::npos) << geometry.out;

    for (int size : {900, 910, 920}) xdotool({"windowsize", window, std::to_string(size), "600"});
    xdotool({"windowmove", window, "100", "120"});
    std::string saved;
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
        saved = test::file_text(state_file(home_));
        if (saved.find("\"width\": 920") != std::string::npos && saved.find("\"x\": 100") != std::string::npos) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(saved.find("\"width\": 920,\n    \"height\": 600,\n    \"x\": 100,\n    \"y\": 120,\n    \"prev_x\": 30,"),
              std::string::npos)
        << saved;

    EXPECT_EQ(tavrelo({"--quit"}).exit_code, 0);
    EXPECT_EQ(first.wait_exit(20s), std::optional<int>(0)) << first.err();
}

// At twice the scale a 1920×1080 screen is 960×540 of the window's units:
// neither the default size nor a saved one larger than that may leave the
// window taller or wider than the screen.
TEST_F(ShellE2E, AtDoubleScaleTheWindowFitsTheScreen) {
    for (const bool saved : {false, true}) {
        SCOPED_TRACE(saved ? "saved 1000x700" : "default size");
        display_.reset();
        display_.emplace("1920x1080x24");
        env_["DISPLAY"] = display_->name();
        env_["GDK_SCALE"] = "2";
        std::filesystem::remove(state_file(home_));
        if (saved) {
            std::filesystem::create_directories(state_file(home_).parent_path());
            std::ofstream(state_file(home_)) << R"({"main": {"width": 1000, "height": 700, "x": 0, "y": 0, "prev_x": 0,
                "prev_y": 0, "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})";
        }
        BackgroundProcess app = start({}, "scaled");
        ASSERT_FALSE(wait_for_title("ready").empty()) << app.err();
        TimedResult id = xdotool({"search", "--name", "ready"});
        TimedResult geometry = xdotool({"getwindowgeometry", id.out.substr(0, id.out.find('\n'))});
        const std::size_t at = geometry.out.find("Geometry: ");
        ASSERT_NE(at, std::string::npos) << geometry.out;
        int width = 0, height = 0;
        ASSERT_EQ(std::sscanf(geometry.out.c_str() + at, "Geometry: %dx%d", &width, &height), 2) << geometry.out;
        EXPECT_LE(width, 1920) << geometry.out;
        EXPECT_LE(height, 1080) << geometry.out;
        EXPECT_GT(height, 0) << geometry.out;
        EXPECT_EQ(tavrelo({"--quit"}).exit_code, 0);
        EXPECT_EQ(app.wait_exit(20s), std::optional<int>(0)) << app.err();
    }
}

// A drag of a hundred moves is saved once, after the burst.
TEST_F(ShellE2E, AHundredMovesWriteTheStateFileOnce) {
    BackgroundProcess first = start({}, "first");
    ASSERT_FALSE(wait_for_title("ready").empty()) << first.err();
    TimedResult id = xdotool({"search", "--name", "ready"});
    const std::string window = id.out.substr(0, id.out.find('\n'));
    // The start's own moves are saved and done with: the file is there and
    // has stayed the same for longer than the save delay.
    auto stamp = [&] {
        struct stat now {};
        if (stat(state_file(home_).c_str(), &now) != 0) return std::string();
        return std::to_string(now.st_ino) + ":" + std::to_string(now.st_mtim.tv_sec) + "." +
               std::to_string(now.st_mtim.tv_nsec) + ":" + std::to_string(now.st_size);
    };
    std::string settled;
    auto settled_since = std::chrono::steady_clock::now();
    for (auto deadline = settled_since + 60s; std::chrono::steady_clock::now() < deadline;) {
        const std::string now = stamp();
        if (now != settled) settled = now, settled_since = std::chrono::steady_clock::now();
        if (!settled.empty() && std::chrono::steady_clock::now() - settled_since > 1500ms) break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(settled.empty()) << "the start saved no window state";

    // Every version of the file the poller sees: its inode, time and size.
    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    std::thread poller([&] {
        struct stat last {};
        bool had = stat(state_file(home_).c_str(), &last) == 0;
        while (!stop) {
            struct stat now {};
            if (stat(state_file(home_).c_str(), &now) == 0 &&
                (!had || now.st_ino != last.st_ino || now.st_mtim.tv_nsec != last.st_mtim.tv_nsec ||
                 now.st_mtim.tv_sec != last.st_mtim.tv_sec || now.st_size != last.st_size)) {
                ++writes;
                last = now;
                had = true;
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<std::string> moves{"xdotool"};
    for (int i = 0; i < 100; ++i) {
        // One xdotool run, a hundred moves a few milliseconds apart.
        moves.insert(moves.end(), {"windowmove", window, std::to_string(50 + i), std::to_string(60 + i), "sleep", "0.005"});
    }
    TimedResult drag = run_with_timeout(moves, env_, 30s);
    EXPECT_EQ(drag.exit_code, 0);
    EXPECT_TRUE(eventually([&] { return test::file_text(state_file(home_)).find("\"x\": 149,") != std::string::npos; }, 30s));
    std::this_thread::sleep_for(1500ms);  // time for a second write, which must not come
    stop = true;
    poller.join();
    EXPECT_EQ(writes.load(), 1);
    EXPECT_NE(test::file_text(state_file(home_)).find("\"x\": 149,\n    \"y\": 159,"), std::string::npos)
        << test::file_text(state_file(home_));
    EXPECT_EQ(tavrelo({"--quit"}).exit_code, 0);
    EXPECT_EQ(first.wait_exit(20s), std::optional<int>(0)) << first.err();
}

TEST_F(ShellE2E, ACorruptStateFileGivesTheDefaultWindowAndIsRewrittenAtExit) {
    std::filesystem::create_directories(state_file(home_).parent_path());
    std::ofstream(state_file(home_)) << "{\"main\": {\"width\": ";
    BackgroundProcess first = start({}, "first");
    ASSERT_FALSE(wait_for_title("ready").empty()) << first.err();
    TimedResult id = xdotool({"search", "--name", "ready"});
    TimedResult geometry = xdotool({"getwindowgeometry", id.out.substr(0, id.out.find('\n'))});
    EXPECT_NE(geometry.out.find("Geometry: 1280x900"), std::string::npos) << geometry.out;
    EXPECT_EQ(tavrelo({"--quit"}).exit_code, 0);
    EXPECT_EQ(first.wait_exit(20s), std::optional<int>(0)) << first.err();
    const std::string saved = test::file_text(state_file(home_));
    EXPECT_TRUE(saved.starts_with("{\n  \"main\": {\n    \"width\": 1280,\n    \"height\": 900,\n")) << saved;
}

// The tray item as a desktop's tray host reads it: its title, icon and menu;
// "Afficher Tavrelo" then "Quitter", which ends the program with 0.
TEST_F(ShellE2E, TheTrayShowsItsMenuAndQuitEndsTheProgramWithZero) {
    if (!have_python_dbus()) GTEST_SKIP() << "python3-dbus or python3-gi is not installed";
    const auto script = (source_dir() / "tests" / "shell" / "sni_watcher.py").string();
    BackgroundProcess watcher({"/usr/bin/python3", script, "Afficher Tavrelo", "Quitter"}, env_, home_.path(),
                              "watcher");
    ASSERT_TRUE(wait_out(watcher, "watching\n")) << watcher.err();
    BackgroundProcess first = start({}, "first");
    ASSERT_TRUE(wait_out(watcher, "clicked=Quitter\n")) << watcher.out() << watcher.err() << first.err();
    EXPECT_EQ(first.wait_exit(20s), std::optional<int>(0)) << first.err();
    EXPECT_EQ(watcher.out(),
              "watching\ntitle=Tavrelo\nicon=io.tavrelo.desktop-player\nmenu=Afficher Tavrelo|Quitter\n"
              "clicked=Afficher Tavrelo\nclicked=Quitter\n");
    EXPECT_TRUE(std::filesystem::exists(state_file(home_)));  // saved on the normal exit path
}

// The tray library sees the tray host's name before its own session-bus
// connection is ready (forced here, by a late answer to its first g_bus_get;
// a busy machine now and then gives the same order): the item still reaches
// the host.
TEST_F(ShellE2E, ATrayHostSeenBeforeTheTrayHasItsBusStillGetsTheItem) {
    if (!have_python_dbus()) GTEST_SKIP() << "python3-dbus or python3-gi is not installed";
    const auto script = (source_dir() / "tests" / "shell" / "sni_watcher.py").string();
    BackgroundProcess watcher({"/usr/bin/python3", script, "Quitter"}, env_, home_.path(), "watcher");
    ASSERT_TRUE(wait_out(watcher, "watching\n")) << watcher.err();
    env_["LD_PRELOAD"] = (binary_dir() / "tests" / "shims" / "liblate_bus_shim.so").string();
    BackgroundProcess first = start({}, "first");
    ASSERT_TRUE(wait_out(watcher, "clicked=Quitter\n")) << watcher.out() << watcher.err() << first.err();
    EXPECT_EQ(first.wait_exit(20s), std::optional<int>(0)) << first.err();
    EXPECT_EQ(watcher.out(), "watching\ntitle=Tavrelo\nicon=io.tavrelo.desktop-player\nmenu=Afficher Tavrelo|Quitter\n"
                             "clicked=Quitter\n");
}

}  // namespace
}  // namespace tavrelo::test

namespace tavrelo::test {
namespace {

// Every process below `pid` (WebKitWebDriver starts the program itself).
std::vector<pid_t> descendants(pid_t pid) {
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t parent;
        if (rest >> state >> parent) children[parent].push_back(std::stoi(name));
    }
    std::vector<pid_t> out, todo{pid};
    while (!todo.empty()) {
        pid_t p = todo.back();
        todo.pop_back();
        for (pid_t c : children[p]) {
            out.push_back(c);
            todo.push_back(c);
        }
    }
    return out;
}

void write_file(const std::filesystem::path& p, const std::string& text, bool executable = false) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
    if (executable) chmod(p.c_str(), 0755);
}

// The program as WebKitWebDriver starts it: the stand-in program, with its
// exit code written down in home/exit-code.
void write_program_wrapper(const std::filesystem::path& home) {
    write_file(home / "bin/tavrelo",
               "#!/bin/sh\n" + shell_quote(built_program("tavrelo_placeholder").string()) + " \"$@\"\necho $? > " +
                   shell_quote((home / "exit-code").string()) + "\n",
               true);
}

// The exit code the wrapper wrote, waiting for it up to 20 s; empty when the
// program has not ended.
std::string wait_for_exit_code(const std::filesystem::path& home) {
    std::string code;
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
        code = test::file_text(home / "exit-code");
        if (!code.empty()) break;
        std::this_thread::sleep_for(100ms);
    }
    return code;
}

// Ends the driver and every program it started.
void stop_driver(BackgroundProcess& driver) {
    for (pid_t p : descendants(driver.pid())) kill(p, SIGKILL);
    driver.stop();
}

// The checks of webdriver_checks.py in `mode` (all of them when empty),
// through the driver listening on `port`.
TimedResult run_webdriver_checks(int port, const std::filesystem::path& home, const std::filesystem::path& outside,
                                 const std::string& mode, const std::map<std::string, std::string>& env,
                                 std::chrono::seconds timeout) {
    const auto script = (source_dir() / "tests" / "shell" / "webdriver_checks.py").string();
    std::vector<std::string> argv{"/usr/bin/python3", script, std::to_string(port), (home / "bin/tavrelo").string(),
                                  home.string(), outside.string()};
    if (!mode.empty()) argv.push_back(mode);
    return run_with_timeout(argv, env, timeout);
}

// The page's policy and the local-file scope as the web engine applies them,
// driven through WebKitWebDriver; then the page closes its window, which
// removes the GPU start marker, saves the geometry and ends the program with 0.
TEST_F(ShellE2E, PolicyScopeOpenerAndDialogsHoldUnderWebDriverAndClosingEndsWithZero) {
    if (!have_program("WebKitWebDriver")) GTEST_SKIP() << "webkit2gtk-driver is not installed";
    TempDir outside;
    const auto data = home_ / "data";
    // The desktop's handler for links and folders: it writes down what it got.
    write_file(home_ / "bin/opener.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + shell_quote((home_ / "opened.txt").string()) + "\n",
               true);
    write_file(data / "applications/tavrelo-test-opener.desktop",
               "[Desktop Entry]\nType=Application\nName=Opener\nExec=" + (home_ / "bin/opener.sh").string() +
                   " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;inode/directory;\n");
    write_file(home_ / "config/mimeapps.list",
               "[Default Applications]\nx-scheme-handler/https=tavrelo-test-opener.desktop\n"
               "x-scheme-handler/mailto=tavrelo-test-opener.desktop\ninode/directory=tavrelo-test-opener.desktop\n");
    // The program as the driver starts it, with its exit code written down.
    write_program_wrapper(home_.path());
    write_file(data / "io.tavrelo.desktop-player/gpu_boot_attempt", "1");

    const int port = tavrelo::test::free_loopback_port();
    BackgroundProcess driver({"WebKitWebDriver", "--port=" + std::to_string(port)}, env_, home_.path(), "driver");
    TimedResult checks = run_webdriver_checks(port, home_.path(), outside.path(), {}, env_, 180s);

    const std::string code = wait_for_exit_code(home_.path());
    stop_driver(driver);

    const std::string expected = std::string("browser=Tavrelo\n") +
                                 "url=tavrelo://localhost/\n"
                                 "after-dev-url=tavrelo://localhost/\n"
                                 "img-data=loaded\n"
                                 "img-other-host=blocked by policy\n"
                                 "img-data-folder=loaded\n"
                                 "img-home=refused\n"
                                 "img-outside=refused\n"
                                 "img-link-out=refused\n"
                                 "img-dotdot=refused\n"
                                 "blob=loaded\n"
                                 "drag=ok:null\n"
                                 "on-top=ok:null\n"
                                 "on-top-now=ok:true\n"
                                 "decorations=err:plugin:window|set_decorations not allowed\n"
                                 "open-mailto=ok:null\n"
                                 "open-https=ok:null\n"
                                 "open-file-url=err:url not allowed on the configured scope: file:///etc/passwd\n"
                                 "open-home-folder=ok:null\n"
                                 "open-outside=err:path not allowed on the configured scope: " +
                                 outside.path().string() + "\n" +
                                 "open-link-out=err:path not allowed on the configured scope: " + (home_ / "link-out").string() + "\n" +
                                 "command=err:Command no_such_command\n"
                                 "dialog-open=ok:\"" + (home_ / "music/a.flac").string() + "\"\n" +
                                 "dialog-save=ok:\"" + (home_ / "music/liste.m3u").string() + "\"\n" +
                                 "dialog-message=ok:\"Cancel\"\n"
                                 "closed=requested\n";
    EXPECT_EQ(checks.out, expected) << checks.err << test::file_text(home_ / "driver.err");
    EXPECT_EQ(code, "0\n");
    EXPECT_FALSE(std::filesystem::exists(data / "io.tavrelo.desktop-player/gpu_boot_attempt"));
    EXPECT_TRUE(std::filesystem::exists(state_file(home_)));

    std::string opened;
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
        opened = test::file_text(home_ / "opened.txt");
        if (std::count(opened.begin(), opened.end(), '\n') >= 3) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(opened.find("mailto:someone@example.org\n"), std::string::npos) << opened;
    EXPECT_NE(opened.find("https://example.org/page\n"), std::string::npos) << opened;
    // GIO hands a local folder to the handler as its path.
    EXPECT_NE(opened.find(std::filesystem::canonical(home_ / "covers").string() + "\n"), std::string::npos) << opened;
    EXPECT_EQ(opened.find("passwd"), std::string::npos) << opened;
}

// The page's exit: an exit code that is no 32-bit number is refused, 7 ends
// the program with 7.
TEST_F(ShellE2E, AnExitFromThePageEndsWithItsCode) {
    if (!have_program("WebKitWebDriver")) GTEST_SKIP() << "webkit2gtk-driver is not installed";
    write_program_wrapper(home_.path());
    const int port = tavrelo::test::free_loopback_port();
    BackgroundProcess driver({"WebKitWebDriver", "--port=" + std::to_string(port)}, env_, home_.path(), "driver");
    TimedResult asked = run_webdriver_checks(port, home_.path(), home_.path(), "exit", env_, 120s);
    EXPECT_EQ(asked.out, "browser=Tavrelo\ntoo-large=invalid args `code` for command `exit`\nexit=requested\n")
        << asked.err << driver.err();
    const std::string code = wait_for_exit_code(home_.path());
    stop_driver(driver);
    EXPECT_EQ(code, "7\n") << asked.err << driver.err();
}

// The page's restart: the program starts again in its place, owns the guard
// again (a later start hands "quit" over to it) and ends with 0.
TEST_F(ShellE2E, ARestartFromThePageBringsBackARunningInstance) {
    if (!have_program("WebKitWebDriver")) GTEST_SKIP() << "webkit2gtk-driver is not installed";
    write_program_wrapper(home_.path());
    const int port = tavrelo::test::free_loopback_port();
    BackgroundProcess driver({"WebKitWebDriver", "--port=" + std::to_string(port)}, env_, home_.path(), "driver");
    TimedResult asked = run_webdriver_checks(port, home_.path(), home_.path(), "restart", env_, 120s);
    const std::size_t at = asked.out.find("window=");
    ASSERT_NE(at, std::string::npos) << asked.out << asked.err << driver.err();
    const std::string before = asked.out.substr(at + 7, asked.out.find('\n', at) - at - 7);
    ASSERT_FALSE(before.empty()) << asked.out << asked.err;
    EXPECT_EQ(asked.out, "browser=Tavrelo\nwindow=" + before + "\nrestart=requested\n") << asked.err;

    // The program starts again in the same process (the X server may even
    // hand out the same window id): its log shows a second start, and its
    // page gets ready again.
    const auto log = home_ / "data/io.tavrelo.desktop-player/logs/tavrelo.log";
    auto starts = [&] {
        const std::string text = test::file_text(log);
        std::size_t n = 0;
        for (std::size_t p = 0; (p = text.find("SQLite DB = ", p)) != std::string::npos; ++p) ++n;
        return n;
    };
    for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
        if (starts() >= 2 && !xdotool({"search", "--name", "ready"}).out.empty()) break;
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(starts(), 2u) << test::file_text(log);
    EXPECT_FALSE(xdotool({"search", "--name", "ready"}).out.empty());
    EXPECT_TRUE(test::file_text(home_ / "exit-code").empty());  // still the first program run

    EXPECT_EQ(tavrelo({"--quit"}).exit_code, 0);
    const std::string code = wait_for_exit_code(home_.path());
    stop_driver(driver);
    EXPECT_EQ(code, "0\n");
}

}  // namespace
}  // namespace tavrelo::test
