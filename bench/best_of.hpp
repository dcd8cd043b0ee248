#pragma once
// The best of several timed runs, for benchmarks that time by hand.

#include <algorithm>
#include <chrono>
#include <functional>

namespace tavrelo::bench {

// The shortest of `runs` runs of `fn`, in milliseconds.
inline double best_of(int runs, const std::function<void()>& fn) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace tavrelo::bench
