#pragma once
// The monotonic clock of the progress events, which tests can set, and the
// 100 ms spacing that every throttled progress emitter keeps.

#include <chrono>
#include <optional>

namespace tavrelo::helper::task {

using MonotonicTime = std::chrono::steady_clock::time_point;

// std::chrono::steady_clock, unless a test has set a clock of its own.
MonotonicTime monotonic_now() noexcept;
// Replaces the clock for the whole process; null restores the real one.
void set_monotonic_clock(MonotonicTime (*clock)() noexcept) noexcept;

inline constexpr std::chrono::milliseconds kProgressSpacing{100};

// At most one event per 100 ms on the monotonic clock; the first is always
// let through, and a clock that reads earlier than the last event counts as
// too soon. Exactly 100 ms after the last event is enough.
class ProgressThrottle {
public:
    // Whether to emit now; `always` lets the event through regardless (the
    // last of a run). Records the instant when it answers true.
    bool admit(bool always = false) noexcept;

private:
    std::optional<MonotonicTime> last_;
};

}  // namespace tavrelo::helper::task
