#pragma once
// Small helpers shared by the tests: temporary folders, running programs.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tavrelo::test {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const noexcept { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct ProcessResult {
    int exit_code = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs `argv` (argv[0] looked up on PATH when it has no slash) with `env`
// added to the environment and `input` on its standard input; waits for it.
ProcessResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                          const std::string& input = {});

// Runs a shell command and answers its standard output (stderr passes through).
std::string shell_output(const std::string& command);

// Path of a program built by this project (tavrelo, tavrelo_invoke…).
std::filesystem::path built_program(std::string_view name);

// The project's source folder (for fixtures).
std::filesystem::path source_dir();

// Single-quotes a text for /bin/sh.
std::string shell_quote(std::string_view text);

}  // namespace tavrelo::test
