#pragma once
// What a shell command prints on its standard output, for benchmarks that
// run reference tools (curl, sqlite3, ls) in the same run.

#include <cstdio>
#include <string>

namespace tavrelo::bench {

inline std::string command_output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
    return out;
}

}  // namespace tavrelo::bench
