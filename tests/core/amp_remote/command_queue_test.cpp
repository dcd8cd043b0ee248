#include "core/amp_remote/command_queue.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrelo::test {
namespace {

using core::amp_remote::AmpCommandQueue;
using core::amp_remote::AmpQueueSend;
namespace asio = boost::asio;
using namespace std::chrono_literals;

entity::AmpCommand volume(int value) { return entity::AmpVolume{entity::AmpZone::Main, static_cast<float>(value)}; }
int value_of(const entity::AmpCommand& command) { return static_cast<int>(std::get<entity::AmpVolume>(command).value); }

// The session tasks' pattern: a wait for commands raced by a tick that is
// always due, so the tick cancels almost every wait, and the task is busy
// for a few strand turns after each tick. Each send comes right after a
// tick, inside that busy stretch. Every send must be taken, in order, and
// none refused.
TEST(AmpCommandQueue, WaitsCancelledByTicksLoseAndRefuseNoSend) {
    constexpr int kCommands = 5000;
    asio::io_context io;
    auto strand = asio::make_strand(io.get_executor());
    auto queue = std::make_shared<AmpCommandQueue>(strand, kCommands + 1);

    std::vector<int> received;
    std::atomic<int> ticks{0};
    // The sender's wait for the next tick: a short spin first (on another
    // processor the tick comes within it, and the send lands inside the
    // tick's busy stretch), then asleep until the tick wakes it. Spinning
    // with yields held both threads on the processor for every command,
    // and where they shared one each hand-over waited out a time slice:
    // 20 s on one processor, 10 processor-seconds on two loaded ones.
    std::mutex tick_mutex;
    std::condition_variable ticked;
    std::promise<void> finished;
    asio::co_spawn(
        strand,
        [&]() -> asio::awaitable<void> {
            asio::steady_timer tick(strand);
            while (received.size() < static_cast<std::size_t>(kCommands)) {
                tick.expires_after(0ms);
                auto [order, wake_error, tick_error] =
                    co_await asio::experimental::make_parallel_group(queue->async_wait(asio::deferred),
                                                                     tick.async_wait(asio::deferred))
                        .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
                (void)order;
                (void)wake_error;
                if (!queue->is_open()) break;
                if (!tick_error) {
                    ++ticks;
                    ticked.notify_one();
                    // A tick's own work, during which senders go on.
                    for (int turn = 0; turn < 3; ++turn) co_await asio::post(strand, asio::use_awaitable);
                }
                if (auto command = queue->try_receive()) received.push_back(value_of(*command));
            }
        },
        [&](std::exception_ptr) { finished.set_value(); });
    std::thread runner([&] { io.run(); });

    int refused = 0;
    for (int i = 0; i < kCommands; ++i) {
        const int seen = ticks.load();
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        for (int turn = 0; turn < 20'000 && ticks.load() == seen; ++turn) {
        }
        std::unique_lock lock(tick_mutex);
        while (ticks.load() == seen && std::chrono::steady_clock::now() < give_up) ticked.wait_for(lock, 1ms);
        lock.unlock();
        if (queue->try_send(volume(i)) != AmpQueueSend::queued) ++refused;
    }

    const bool done = finished.get_future().wait_for(60s) == std::future_status::ready;
    if (!done) queue->close();
    runner.join();
    ASSERT_TRUE(done) << received.size() << " of " << kCommands << " taken";
    EXPECT_EQ(refused, 0);
    EXPECT_GT(ticks, 0);
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kCommands));
    for (int i = 0; i < kCommands; ++i) ASSERT_EQ(received[i], i) << "out of order at " << i;
}

TEST(AmpCommandQueue, CapacityClearAndCloseWakeTheWait) {
    asio::io_context io;
    auto strand = asio::make_strand(io.get_executor());
    auto queue = std::make_shared<AmpCommandQueue>(strand, 2);
    // poll() stops the context once it runs out of work.
    auto poll = [&] {
        io.restart();
        io.poll();
    };

    EXPECT_FALSE(queue->ready());
    EXPECT_EQ(queue->try_send(volume(1)), AmpQueueSend::queued);
    EXPECT_EQ(queue->try_send(volume(2)), AmpQueueSend::queued);
    EXPECT_EQ(queue->try_send(volume(3)), AmpQueueSend::full);
    EXPECT_TRUE(queue->ready());
    ASSERT_TRUE(queue->try_receive());
    EXPECT_EQ(queue->try_send(volume(3)), AmpQueueSend::queued);  // room again
    queue->clear();
    EXPECT_FALSE(queue->try_receive());
    EXPECT_FALSE(queue->ready());

    // A wait with nothing queued ends on the close; the queue then refuses
    // every send and hands out nothing.
    bool woke = false;
    asio::post(strand, [&] { queue->async_wait([&](boost::system::error_code) { woke = true; }); });
    poll();
    EXPECT_FALSE(woke);
    EXPECT_EQ(queue->try_send(volume(4)), AmpQueueSend::queued);
    poll();
    EXPECT_TRUE(woke);  // a send wakes it
    woke = false;
    ASSERT_TRUE(queue->try_receive());
    asio::post(strand, [&] { queue->async_wait([&](boost::system::error_code) { woke = true; }); });
    poll();
    EXPECT_FALSE(woke);
    queue->close();
    poll();
    EXPECT_TRUE(woke);
    EXPECT_FALSE(queue->is_open());
    EXPECT_TRUE(queue->ready());
    EXPECT_EQ(queue->try_send(volume(5)), AmpQueueSend::closed);
    EXPECT_FALSE(queue->try_receive());
}

}  // namespace
}  // namespace tavrelo::test
