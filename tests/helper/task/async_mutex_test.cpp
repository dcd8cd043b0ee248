// The awaitable lock on the multi-threaded runtime: held across awaits
// while other tasks queue, and never held by two at once.

#include "helper/task/async_mutex.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "helper/task/runtime.hpp"

namespace tavrelo::helper::task {
namespace {

namespace asio = boost::asio;

TEST(AsyncMutex, HeldAcrossAwaitsByOneTaskAtATime) {
    Runtime runtime{4, 1};
    AsyncMutex mutex;
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::mutex order_guard;
    std::vector<int> order;

    // The test holds the lock while the tasks queue; each then holds it across a timer.
    auto first = mutex.try_lock();
    ASSERT_TRUE(first.owns());
    EXPECT_FALSE(mutex.try_lock().owns());
    std::vector<std::future<void>> tasks;
    for (int i = 0; i < 8; ++i) {
        tasks.push_back(asio::co_spawn(
            runtime.executor(),
            [&, i]() -> asio::awaitable<void> {
                auto guard = co_await mutex.lock();
                const int now = ++inside;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                {
                    std::lock_guard lock(order_guard);
                    order.push_back(i);
                }
                asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(2));
                co_await timer.async_wait(asio::use_awaitable);
                --inside;
            },
            asio::use_future));
    }
    first.release();
    for (auto& task : tasks) task.get();
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(order.size(), 8u);
    EXPECT_TRUE(mutex.try_lock().owns());  // free again at the end
    runtime.shutdown();
}

}  // namespace
}  // namespace tavrelo::helper::task
