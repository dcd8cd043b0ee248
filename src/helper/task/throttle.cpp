/*
 * Decides from a replaceable process-wide clock whether a progress event may go out.
 */
#include "helper/task/throttle.hpp"

#include <atomic>

namespace tavrelo::helper::task {

namespace {
std::atomic<MonotonicTime (*)() noexcept> g_clock{nullptr};
}

MonotonicTime monotonic_now() noexcept {
    if (auto* clock = g_clock.load(std::memory_order_acquire)) return clock();
    return std::chrono::steady_clock::now();
}

void set_monotonic_clock(MonotonicTime (*clock)() noexcept) noexcept {
    g_clock.store(clock, std::memory_order_release);
}

bool ProgressThrottle::admit(bool always) noexcept {
    const MonotonicTime now = monotonic_now();
    // A refusal leaves last_ alone, so events at 0, 60 and 120 ms pass, fail and pass. last_ is
    // unsynchronised: calls on one throttle must not overlap.
    if (!always && last_ && (now < *last_ || now - *last_ < kProgressSpacing)) return false;
    last_ = now;
    return true;
}

}  // namespace tavrelo::helper::task
