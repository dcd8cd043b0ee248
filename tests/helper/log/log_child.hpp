#pragma once
// Runs a test step in a forked child, so that process-wide set-up
// (the logger, the terminate handler) never leaks into the test binary.
// The child's standard output and error go to files that the parent reads.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace tavrelo::test {

struct ChildRun {
    int exit_code = -1;  // -1 when killed by a signal
    int signal = 0;      // the signal that ended it, or 0
    std::string out;
    std::string err;
};

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Forks; the child sets `env` (an empty value unsets), calls `body` and ends
// with exit code 0 unless `body` ends it otherwise. `scratch` holds the two
// output files.
inline ChildRun run_in_child(const std::filesystem::path& scratch, const std::function<void()>& body,
                             const std::map<std::string, std::string>& env = {}) {
    auto out_file = scratch / "child.out";
    auto err_file = scratch / "child.err";
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        for (const auto& [key, value] : env) {
            if (value.empty())
                unsetenv(key.c_str());
            else
                setenv(key.c_str(), value.c_str(), 1);
        }
        tzset();
        // An exception escaping `body` ends the child through std::terminate,
        // as it would end the program, instead of returning into the test.
        [&body]() noexcept { body(); }();
        std::fflush(nullptr);
        _exit(0);
    }
    ChildRun run;
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.out = test::file_text(out_file);
    run.err = test::file_text(err_file);
    return run;
}

}  // namespace tavrelo::test
