/*
 * Forks programs for the tests and waits for them against deadlines. A child redirects its own
 * standard streams before it hands over to exec_child, while the parent keeps the PID and is
 * responsible for ending and reaping it. BackgroundProcess sends output to files and keeps the
 * exit code for later calls; VirtualDisplay uses a pipe to learn which display the server took.
 * run_with_timeout collects output through two pipes and, like BackgroundProcess, gets its exit
 * code from wait_pid. wait_for_window builds on run_with_timeout by repeating a short search.
 */
#include "support/display_support.hpp"
#include "support/test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tavrelo::test {

namespace {

using Clock = std::chrono::steady_clock;

// Polls every 20 ms instead of blocking, so the deadline holds. A normal exit gives its own code
// and a signal gives 128 plus its number, so SIGKILL (9) reads as 137. If waitpid itself fails,
// for instance because the child is already reaped, the answer is -1, while none means still
// running. The child is asked before the clock, so even a tiny timeout checks once.
std::optional<int> wait_pid(pid_t pid, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0) return -1;
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::map<std::string, std::string>& env,
                                     const std::filesystem::path& log_dir, const std::string& name)
    : out_(log_dir / (name + ".out")), err_(log_dir / (name + ".err")) {
    // The child opens the log files, so they may not exist yet when the constructor returns in the
    // parent.
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out, 1);
        dup2(err, 2);
        exec_child(argv, env);
    }
}

BackgroundProcess::~BackgroundProcess() { stop(); }

// The members start at their defaults, so the stop() inside the assignment finds no child to end.
BackgroundProcess::BackgroundProcess(BackgroundProcess&& other) noexcept { *this = std::move(other); }

BackgroundProcess& BackgroundProcess::operator=(BackgroundProcess&& other) noexcept {
    if (this != &other) {
        // The child owned so far is ended first, since overwriting its PID would leave nobody to
        // reap it.
        stop();
        pid_ = other.pid_;
        code_ = other.code_;
        out_ = other.out_;
        err_ = other.err_;
        // Ownership moves with the PID: the source's destructor must not stop the child that now
        // belongs here.
        other.pid_ = -1;
    }
    return *this;
}

std::optional<int> BackgroundProcess::wait_exit(std::chrono::milliseconds timeout) {
    if (code_ || pid_ <= 0) return code_;
    code_ = wait_pid(pid_, timeout);
    // The child is reaped, so the system may reuse its number; forgetting it keeps stop() from
    // signalling a stranger. The code stays in code_ for later calls.
    if (code_) pid_ = -1;
    return code_;
}

// Can be called repeatedly, as the destructor does after an explicit stop. It records no exit
// code, so a later wait_exit returns none at once unless a code was already known.
void BackgroundProcess::stop() {
    if (pid_ > 0 && !code_) stop_child(pid_, std::chrono::seconds(1));
    pid_ = -1;
}

std::string BackgroundProcess::out() const { return test::file_text(out_); }
std::string BackgroundProcess::err() const { return test::file_text(err_); }

VirtualDisplay::VirtualDisplay(const std::string& screen) {
    int fds[2];
    if (pipe(fds)) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        close(fds[0]);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::string fd = std::to_string(fds[1]);
        // -noreset: a server that starts over when its last client leaves
        // now and then never answers one that connects meanwhile.
        exec_child({"Xvfb", "-displayfd", fd, "-noreset", "-nolisten", "tcp", "-screen", "0", screen}, {});
    }
    // The parent drops its write end so that a server which dies early shows up as end of file
    // rather than as a wait for the full 20 seconds.
    close(fds[1]);
    auto line = read_line_before(fds[0], std::chrono::seconds(20));
    close(fds[0]);
    if (!line || line->empty()) {
        // A constructor that throws gets no destructor call, so the child has to be ended here.
        stop_child(pid_, std::chrono::seconds(1));
        pid_ = -1;
        throw std::runtime_error("Xvfb did not start");
    }
    // The server reports the bare number: "99" becomes ":99".
    name_ = ":" + *line;
}

VirtualDisplay::~VirtualDisplay() { stop_child(pid_, std::chrono::seconds(1)); }

bool have_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    // Empty PATH entries are skipped, and an unset PATH falls back to the two usual directories.
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((std::filesystem::path(dir) / name).c_str(), X_OK) == 0) return true;
    return false;
}

TimedResult run_with_timeout(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                             std::chrono::milliseconds timeout) {
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe)) throw std::runtime_error("pipe");
    if (pipe(err_pipe)) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // After dup2 the write ends live on as 1 and 2 only, so the parent sees end of file once
        // the program closes those.
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], null}) close(fd);
        exec_child(argv, env);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    TimedResult result;
    auto deadline = Clock::now() + timeout;
    // Both streams are read together: a child that fills the one nobody
    // reads would otherwise stall until the deadline.
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        std::vector<pollfd> fds;
        if (out_open) fds.push_back({out_pipe[0], POLLIN, 0});
        if (err_open) fds.push_back({err_pipe[0], POLLIN, 0});
        // A timeout or an interrupted poll goes back to the top, where the deadline decides.
        if (poll(fds.data(), fds.size(), static_cast<int>(left)) <= 0) continue;
        for (const auto& p : fds) {
            // A hang-up without data also sets revents; the read then returns 0 and closes that
            // stream's part of the loop.
            if (!p.revents) continue;
            char buf[4096];
            ssize_t n = read(p.fd, buf, sizeof buf);
            if (n <= 0) {
                (p.fd == out_pipe[0] ? out_open : err_open) = false;
                continue;
            }
            (p.fd == out_pipe[0] ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
        }
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A program may close its streams and run on, so it gets the time that is left. Past the
    // deadline the 1 ms floor still allows one check, which finds the true code of a program that
    // has already exited.
    auto code = wait_pid(pid, std::max(left, std::chrono::milliseconds(1)));
    if (!code) {
        stop_child(pid, std::chrono::seconds(1));
        result.exit_code = -1;
    } else {
        result.exit_code = *code;
    }
    return result;
}

std::string wait_for_window(const std::string& pattern, const std::map<std::string, std::string>& env,
                            std::chrono::milliseconds timeout, const std::vector<std::string>& flags) {
    std::vector<std::string> argv{"xdotool", "search"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.insert(argv.end(), {"--name", pattern});
    for (auto deadline = Clock::now() + timeout; Clock::now() < deadline;) {
        TimedResult found = run_with_timeout(argv, env, std::chrono::seconds(10));
        // Several matches come one per line and the first is taken: "123\n456\n" gives "123".
        if (found.exit_code == 0 && !found.out.empty()) return found.out.substr(0, found.out.find('\n'));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

}  // namespace tavrelo::test
