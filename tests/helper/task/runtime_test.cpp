#include "helper/task/runtime.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace tavrelo::helper::task {
namespace {

using namespace std::chrono_literals;

// Starts a task on the runtime's workers; its result arrives in the future.
// The tasks take what they use as parameters: a coroutine lambda's captures
// die with the lambda, before the task runs.
template <class T>
std::future<T> spawn(Runtime& rt, asio::awaitable<T> task) {
    return asio::co_spawn(rt.io(), std::move(task), asio::use_future);
}

// Two workers serve from the start and the rest join a moment later, even
// while both are held up: six handlers that can only finish together (each
// waits until all six run at once) need all six workers. A runtime that ends
// at once never makes the spares.
TEST(Workers, TwoServeAtOnceAndTheRestJoinAMomentLaterEvenWhenTheyAreBusy) {
    {
        Runtime brief(6);
        EXPECT_EQ(brief.worker_threads(), 2u);
        brief.shutdown();
        EXPECT_EQ(brief.worker_threads(), 2u);
    }

    Runtime rt(6);
    constexpr int kHandlers = 6;
    std::mutex m;
    std::condition_variable cv;
    int running = 0;
    std::vector<std::promise<bool>> met(kHandlers);
    std::vector<std::future<bool>> results;
    for (auto& p : met) results.push_back(p.get_future());
    for (int i = 0; i < kHandlers; ++i)
        asio::post(rt.io(), [&, i] {
            std::unique_lock lock(m);
            ++running;
            cv.notify_all();
            met[i].set_value(cv.wait_for(lock, 10s, [&] { return running == kHandlers; }));
        });
    for (auto& r : results) EXPECT_TRUE(r.get());
    EXPECT_EQ(rt.worker_threads(), 6u);
    rt.shutdown();
}

// Jobs that can only finish together: each waits until all have started.
// With fewer threads than jobs they would wait for ever, so this proves the
// pool grows to the work it is given, and no further than its limit.
TEST(BlockingPool, GrowsToTheOutstandingJobsUpToItsLimit) {
    Runtime rt(2, 6);
    set_current_runtime(&rt);
    EXPECT_EQ(rt.blocking_threads(), 1u);

    constexpr int kJobs = 6;
    std::mutex m;
    std::condition_variable cv;
    int started = 0;
    const auto meet = [&] {
        std::unique_lock lock(m);
        ++started;
        cv.notify_all();
        return cv.wait_for(lock, 10s, [&] { return started == kJobs; });
    };
    std::vector<std::future<bool>> results;
    for (int i = 0; i < kJobs; ++i)
        results.push_back(spawn(rt, [](auto job) -> asio::awaitable<bool> {
            auto blocking = on_blocking_pool(job);
            co_return co_await std::move(blocking);
        }(meet)));
    for (auto& r : results) EXPECT_TRUE(r.get());
    EXPECT_EQ(rt.blocking_threads(), 6u);

    // Past the limit the jobs queue instead of adding threads.
    std::vector<std::future<int>> more;
    for (int i = 0; i < 20; ++i)
        more.push_back(spawn(rt, [](int v) -> asio::awaitable<int> {
            auto blocking = on_blocking_pool([v] { return v * 2; });
            co_return co_await std::move(blocking);
        }(i)));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(more[i].get(), i * 2);
    EXPECT_EQ(rt.blocking_threads(), 6u);
    rt.shutdown();
}

// Shutdown lets blocking work that is still queued run, including work that
// blocking work posts, before the threads end.
TEST(BlockingPool, ShutdownRunsTheWorkStillQueued) {
    std::atomic<int> ran{0};
    {
        Runtime rt(1, 2);
        for (int i = 0; i < 10; ++i)
            rt.post_blocking([&rt, &ran] {
                std::this_thread::sleep_for(2ms);
                ++ran;
                rt.post_blocking([&ran] { ++ran; });
            });
        rt.shutdown();
    }
    EXPECT_EQ(ran.load(), 20);
}

// A read posted to the reads lane runs while every thread of the blocking
// pool is held (and jobs wait in its queue); the lane keeps to its few
// threads.
TEST(ReadLane, AReadRunsWhileThePoolIsHeldAndAfterShutdown) {
    Runtime rt(1, 1);
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    rt.post_blocking([released] { released.wait(); });
    rt.post_blocking([released] { released.wait(); });
    std::promise<void> read;
    for (int i = 0; i < 4; ++i) rt.post_read([] {});
    rt.post_read([&read] { read.set_value(); });
    const bool ran = read.get_future().wait_for(30s) == std::future_status::ready;
    release.set_value();
    EXPECT_TRUE(ran);
    EXPECT_LE(rt.read_lane_threads(), Runtime::kReadLaneThreads);
}

// A task that reaches the blocking pool only after shutdown began (a
// request arriving as the window closes) is still served and resumed:
// shutdown neither strands it nor waits for it forever.
TEST(BlockingPool, ATaskReachingThePoolDuringShutdownEnds) {
    std::atomic<bool> finished{false};
    {
        Runtime rt(1, 2);
        set_current_runtime(&rt);
        asio::co_spawn(
            rt.io(),
            [](std::atomic<bool>& finished) -> asio::awaitable<void> {
                asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
                co_await timer.async_wait(asio::use_awaitable);
                auto blocking = on_blocking_pool([] { return 7; });
                const int value = co_await std::move(blocking);
                if (value == 7) finished = true;
            }(finished),
            asio::detached);
        rt.shutdown();
        set_current_runtime(nullptr);
    }
    EXPECT_TRUE(finished.load());
}

// A pool thread that has just ended a job takes the next one posted while
// it lingers, handed to it with no thread woken. Jobs posted while it runs
// a job wait in the pool's queue, and it leaves its linger (an hour here)
// for them; the pool counts each job until it ends, and shutdown ends the
// linger at once.
TEST(BlockingPool, AThreadLingeringAfterItsJobTakesTheNextAndShutdownEndsTheWait) {
    Runtime rt(1, 1);
    rt.set_blocking_linger(std::chrono::hours(1));
    const auto thread_of_a_job = [&rt] {
        std::promise<std::thread::id> ran;
        auto id = ran.get_future();
        rt.post_blocking([&ran] { ran.set_value(std::this_thread::get_id()); });
        EXPECT_EQ(id.wait_for(10s), std::future_status::ready);
        return id.get();
    };
    const auto wait_until_lingering = [&rt] {
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        while (!rt.blocking_thread_lingers() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
        ASSERT_TRUE(rt.blocking_thread_lingers());
    };
    const std::thread::id first = thread_of_a_job();
    EXPECT_EQ(rt.blocking_jobs_handed_over(), 0u);
    wait_until_lingering();
    EXPECT_EQ(thread_of_a_job(), first);
    EXPECT_EQ(rt.blocking_jobs_handed_over(), 1u);

    // A job posting jobs: they queue, and the one thread serves them.
    std::atomic<int> ran{0};
    std::promise<void> all;
    wait_until_lingering();
    rt.post_blocking([&] {
        for (int i = 0; i < 3; ++i)
            rt.post_blocking([&] {
                if (++ran == 3) all.set_value();
            });
    });
    ASSERT_EQ(all.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(rt.blocking_jobs_handed_over(), 2u);  // the job that posted them
    wait_until_lingering();
    EXPECT_EQ(rt.blocking_jobs(), 0u);
    EXPECT_EQ(rt.blocking_threads(), 1u);

    const auto start = std::chrono::steady_clock::now();
    rt.shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(rt.blocking_thread_lingers());
}

TEST(BlockingPool, AnExceptionReachesTheAwaitingTask) {
    Runtime rt(1, 2);
    set_current_runtime(&rt);
    auto failing = spawn(rt, []() -> asio::awaitable<int> {
        auto blocking = on_blocking_pool([]() -> int { throw std::runtime_error("disque plein"); });
        co_return co_await std::move(blocking);
    }());
    EXPECT_THROW(
        {
            try {
                failing.get();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "disque plein");
                throw;
            }
        },
        std::runtime_error);
    rt.shutdown();
}

}  // namespace
}  // namespace tavrelo::helper::task
