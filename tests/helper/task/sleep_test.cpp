#include "helper/task/sleep.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <thread>

namespace tavrelo::helper::task {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Starts a pause on `io` and records when it ended, relative to `start`.
void start_sleep(asio::io_context& io, const BackgroundTaskFlags& flags, std::uint64_t ms, Clock::time_point start,
                 std::optional<Clock::duration>& ended) {
    asio::co_spawn(
        io,
        [&flags, ms, start, &ended]() -> asio::awaitable<void> {
            co_await sleep_cancellable(flags, ms);
            ended = Clock::now() - start;
        },
        [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
}

TEST(SleepCancellable, ReturnsWithoutWaitingForZeroOrAnEarlierCancellation) {
    struct Case {
        std::uint64_t ms;
        bool cancelled;
    };
    for (Case c : {Case{0, false}, Case{0, true}, Case{500, true}, Case{1, true}}) {
        SCOPED_TRACE(c.ms);
        asio::io_context io;
        BackgroundTaskFlags flags;
        flags.cancel_requested = c.cancelled;
        std::optional<Clock::duration> ended;
        start_sleep(io, flags, c.ms, Clock::now(), ended);
        // Only handlers that are ready run: no timer may be waited on.
        io.poll();
        EXPECT_TRUE(ended);
        EXPECT_TRUE(io.stopped());
    }
}

TEST(SleepCancellable, WaitsTheWholeDurationWhenNotCancelled) {
    for (std::uint64_t ms : {50u, 250u}) {
        asio::io_context io;
        BackgroundTaskFlags flags;
        std::optional<Clock::duration> ended;
        start_sleep(io, flags, ms, Clock::now(), ended);
        io.run();
        ASSERT_TRUE(ended);
        EXPECT_GE(*ended, std::chrono::milliseconds(ms));
    }
}

// Two jobs pause side by side on one thread; cancelling one 30 ms in ends
// its pause at the end of the current slice while the other runs its course.
TEST(SleepCancellable, CancellationEndsOnlyItsOwnPauseAfterTheCurrentSlice) {
    asio::io_context io;
    BackgroundTaskFlags cancelled, untouched;
    std::optional<Clock::duration> cancelled_end, untouched_end;
    auto start = Clock::now();
    start_sleep(io, cancelled, 500, start, cancelled_end);
    start_sleep(io, untouched, 500, start, untouched_end);
    std::thread canceller([&] {
        std::this_thread::sleep_for(30ms);
        cancelled.cancel_requested = true;
    });
    io.run();
    canceller.join();
    ASSERT_TRUE(cancelled_end && untouched_end);
    EXPECT_GE(*cancelled_end, 100ms);  // the slice under way is finished
    EXPECT_LT(*cancelled_end, 400ms);
    EXPECT_GE(*untouched_end, 500ms);
    EXPECT_LT(*cancelled_end, *untouched_end);
    EXPECT_FALSE(untouched.cancel_requested);
}

}  // namespace
}  // namespace tavrelo::helper::task
