/*
 * Runs fatal_exit in child processes, because it ends the process that calls it, and judges it
 * from outside by exit code, error output, log file and window. The first test gives the child no
 * display. The second starts a private X server, forks a child that opens the dialog there, finds
 * and answers the window through xdotool, then collects the exit code.
 */
#include "helper/fatal/fatal.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "helper/files/app_dirs.hpp"
#include "helper/log/log.hpp"
#include "helper/log/log_child.hpp"
#include "support/test_support.hpp"

namespace tavrelo::helper::fatal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The blank line and the accented letters show that the text reaches standard error and the log
// unchanged.
constexpr std::string_view kMessage = "Impossible de préparer la base de données.\n\nDétail : disque plein";

// Without a display the message still reaches the log and standard error,
// and the process ends with code 1.
TEST(FatalExit, WithoutDisplayLogsWritesStderrAndExitsOne) {
    test::TempDir dir;
    auto child = test::run_in_child(
        dir.path(),
        [] {
            log::init_logging();
            fatal_exit(kStartupFailureTitle, kMessage);
        },
        {{"XDG_DATA_HOME", dir.path().string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    EXPECT_EQ(child.exit_code, 1);

    std::string block = "\n" + std::string(kStartupFailureTitle) + "\n" + std::string(kMessage) + "\n\n";
    // The block is compared with the end of the error output, whatever came before it; this check
    // keeps the subtraction below from wrapping around.
    ASSERT_GE(child.err.size(), block.size());
    EXPECT_EQ(child.err.substr(child.err.size() - block.size()), block);

    std::string file = test::file_text(dir.path() / files::kAppIdentifier / "logs" / "tavrelo.log");
    std::string record = std::string(kStartupFailureTitle) + " — " + std::string(kMessage) + "\n";
    // The search stops at the first ERROR record that follows a line break, and what comes after
    // its prefix must equal the message, so a second ERROR record or any later line fails the
    // test.
    std::regex last_record(R"(\n\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[ERROR\] )");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(file, m, last_record)) << file;
    EXPECT_EQ(m.suffix().str(), record);
}

// A running X server of the test's own on a free display number.
class Xvfb {
public:
    // Tries displays 57 to 156, skipping those with a socket or lock file, and counts a server as
    // ready once its socket exists. Returns nullopt when no number works.
    static std::optional<Xvfb> start() {
        for (int n = 57; n < 157; ++n) {
            if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                continue;
            std::string display = ":" + std::to_string(n);
            pid_t pid = fork();
            if (pid == 0) {
                int null = ::open("/dev/null", O_RDWR);
                dup2(null, 1);
                dup2(null, 2);
                execlp("Xvfb", "Xvfb", display.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0", "800x600x24", nullptr);
                // Reached only if Xvfb could not be executed; _exit skips the exit handlers and
                // the stdio buffers copied from the parent.
                _exit(127);
            }
            for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
                if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) return Xvfb(pid, display);
                if (waitpid(pid, nullptr, WNOHANG) == pid) break;  // lost the race for this number
                std::this_thread::sleep_for(50ms);
            }
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        return std::nullopt;
    }

    // Leaves -1 behind, so that only one object ever stops the server when start() moves its
    // result into the optional.
    Xvfb(Xvfb&& other) noexcept : pid_(std::exchange(other.pid_, -1)), display_(std::move(other.display_)) {}
    ~Xvfb() {
        // Also protects other processes: kill with -1 would signal every process the user may
        // signal, and with 0 the test's own group.
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    const std::string& display() const { return display_; }

private:
    Xvfb(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
    pid_t pid_;
    std::string display_;
};

// The name goes into the shell text unquoted, so pass plain program names.
bool on_path(const char* program) {
    return test::run_process({"sh", "-c", std::string("command -v ") + program}).exit_code == 0;
}

TEST(FatalExit, ShowsABlockingDialogUntilTheUserClosesIt) {
    if (!on_path("Xvfb") || !on_path("xdotool")) GTEST_SKIP() << "Xvfb or xdotool missing";
    auto server = Xvfb::start();
    ASSERT_TRUE(server) << "Xvfb did not start";
    test::TempDir dir;

    // Text still in the stdio buffers would be copied by fork and could be written twice.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        setenv("DISPLAY", server->display().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
        int null = ::open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        // Does not return, so the child never runs the parent's part of the test below.
        fatal_exit(kStartupFailureTitle, kMessage);
    }
    // Polls without blocking: nullopt means the child still runs at the limit, -1 that a signal
    // ended it. An exit code also means it has been reaped.
    auto wait_child = [child](std::chrono::seconds limit) -> std::optional<int> {
        for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
            int status = 0;
            if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    };

    std::map<std::string, std::string> env{{"DISPLAY", server->display()}};
    // Searched again until found: `search --sync` ends at once when a window
    // goes away while xdotool reads it.
    auto found = test::run_process(
        {"timeout", "30", "sh", "-c", "until xdotool search --name Tavrelo; do sleep 0.1; done"}, env);
    // xdotool prints one window id per line and the first is kept; empty output gives an empty id.
    std::string id = found.out.substr(0, found.out.find('\n'));
    EXPECT_FALSE(id.empty()) << found.err;
    // Still open: the dialog blocks until it is answered.
    EXPECT_FALSE(wait_child(1s));
    // The id check above is not fatal, so the test still reaches the end, where the child is
    // collected.
    if (!id.empty()) {
        auto name = test::run_process({"xdotool", "getwindowname", id}, env);
        EXPECT_EQ(name.out, std::string(kStartupFailureTitle) + "\n");
        // No window manager gives the dialog the focus; real key events
        // (XTEST) reach the focused window, where synthetic ones sent to a
        // window are ignored by GTK.
        test::run_process({"xdotool", "windowfocus", "--sync", id, "key", "Return"}, env);
    }

    auto code = wait_child(20s);
    if (!code) {
        // A dialog still open after 20 s is killed and reaped so that it does not outlive the
        // test; the code stays empty and the last check fails.
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    EXPECT_EQ(code, std::optional<int>(1));
}

}  // namespace
}  // namespace tavrelo::helper::fatal
