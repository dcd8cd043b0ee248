#pragma once
// A field of /proc/self/status, for benchmarks that measure the resident set.

#include <fstream>
#include <string>

namespace tavrelo::bench {

// The value of `field` ("VmRSS:", "VmHWM:") in KiB; -1 when absent.
inline long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return -1;
}

}  // namespace tavrelo::bench
