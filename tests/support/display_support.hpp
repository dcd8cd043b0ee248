#pragma once
// Peers for the shell's end-to-end tests: an X server (Xvfb) on a display it
// picks itself, a private D-Bus session bus, and programs run in the
// background. Every peer is stopped by its PID when its object goes away,
// and every wait has a deadline.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/session_bus.hpp"

namespace tavrelo::test {

class BackgroundProcess {
public:
    BackgroundProcess() = default;
    // Standard output and error go to files in `log_dir`, named after `name`.
    BackgroundProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                      const std::filesystem::path& log_dir, const std::string& name);
    ~BackgroundProcess();
    BackgroundProcess(BackgroundProcess&& other) noexcept;
    BackgroundProcess& operator=(BackgroundProcess&& other) noexcept;

    pid_t pid() const noexcept { return pid_; }
    // The exit code (128 + signal when killed), or none at the deadline.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL after a second; reaps the process.
    void stop();
    std::string out() const;
    std::string err() const;

private:
    pid_t pid_ = -1;
    std::optional<int> code_;
    std::filesystem::path out_, err_;
};

// Xvfb on a free display (it chooses one and tells us through a pipe).
class VirtualDisplay {
public:
    // Fails the test (throws) when Xvfb does not start. `screen` is Xvfb's
    // WIDTHxHEIGHTxDEPTH.
    explicit VirtualDisplay(const std::string& screen = "1600x1200x24");
    ~VirtualDisplay();
    const std::string& name() const noexcept { return name_; }  // ":N"

private:
    pid_t pid_ = -1;
    std::string name_;
};

bool have_program(const std::string& name);

// Runs a program to its end with a deadline; the program is killed at the
// deadline (exit code -1 then).
struct TimedResult {
    int exit_code = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};
TimedResult run_with_timeout(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                             std::chrono::milliseconds timeout);

// The id of a window whose title matches `pattern` (with xdotool's `search`
// options `flags`), once there is one, or empty at the deadline. Not
// `xdotool search --sync`: a window that goes away while xdotool reads it
// (GTK makes and drops some at start) ends xdotool with 1 at once, so each
// search is simply tried again.
std::string wait_for_window(const std::string& pattern, const std::map<std::string, std::string>& env,
                            std::chrono::milliseconds timeout, const std::vector<std::string>& flags = {});

}  // namespace tavrelo::test
