#pragma once
// The pause between two items of a cancellable background job.

#include <atomic>
#include <cstdint>

#include <boost/asio/awaitable.hpp>

namespace tavrelo::helper::task {

// The flag pair of a background job: whether it runs, and whether it has
// been asked to stop (set from another thread).
struct BackgroundTaskFlags {
    std::atomic<bool> running{false};
    std::atomic<bool> cancel_requested{false};
};

// Suspends the calling coroutine for `ms` milliseconds, in slices of at most
// 100 ms on a timer of its own executor; never blocks a thread. Before each
// slice it looks at `cancel_requested` and returns when it is set, so it
// ends at most one slice after a cancellation. A duration of 0 returns at
// once without looking at the flag. It reports nothing: the caller reads
// the flag itself to stop its job.
boost::asio::awaitable<void> sleep_cancellable(const BackgroundTaskFlags& flags, std::uint64_t ms);

}  // namespace tavrelo::helper::task
