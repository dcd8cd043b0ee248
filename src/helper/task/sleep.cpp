/*
 * Sleeps a coroutine in short timer slices, so that a cancellation set by another thread is
 * noticed between them.
 */
#include "helper/task/sleep.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>

namespace tavrelo::helper::task {

namespace {
constexpr std::uint64_t kSliceMs = 100;
}

// `flags` is held by reference and must outlive the wait.
boost::asio::awaitable<void> sleep_cancellable(const BackgroundTaskFlags& flags, std::uint64_t ms) {
    if (ms == 0) co_return;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    std::uint64_t remaining = ms;
    while (!flags.cancel_requested.load(std::memory_order_acquire)) {
        // The minimum keeps `remaining` from wrapping below zero: 250 ms runs as slices of 100,
        // 100 and 50.
        std::uint64_t slice = std::min(remaining, kSliceMs);
        timer.expires_after(std::chrono::milliseconds(slice));
        co_await timer.async_wait(boost::asio::use_awaitable);
        remaining -= slice;
        if (remaining == 0) co_return;
    }
}

}  // namespace tavrelo::helper::task
