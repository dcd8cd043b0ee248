#pragma once
// The clock and the machine's load, as the hand-timed benchmarks print them.

#include <chrono>
#include <fstream>
#include <string>

namespace tavrelo::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The three load averages, to print beside a figure taken on a shared machine.
inline std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

}  // namespace tavrelo::bench
