#include <gtest/gtest.h>

#include "helper/task/background_tasks.hpp"
#include "helper/task/throttle.hpp"

namespace task = tavrelo::helper::task;

namespace {

TEST(BackgroundTasks, CancelReachesOnlyTheRunningPairItsIdNames) {
    auto& import = task::import_task_flags();
    auto& covers = task::album_covers_task_flags();
    // Nothing runs: every request is refused and changes nothing.
    for (const char* id : {"import", "rescan", "album-covers", "artist-images", "Import", " import", ""})
        EXPECT_FALSE(task::request_cancel(id)) << id;
    EXPECT_FALSE(import.cancel_requested.load());

    {
        auto claim = task::TaskClaim::try_claim(covers);
        ASSERT_TRUE(claim);
        EXPECT_FALSE(task::request_cancel("artist-images"));
        EXPECT_FALSE(task::request_cancel("import"));
        EXPECT_TRUE(task::request_cancel("album-covers"));
        EXPECT_TRUE(covers.cancel_requested.load());
    }
    EXPECT_FALSE(covers.running.load());

    auto claim = task::TaskClaim::try_claim(import);
    ASSERT_TRUE(claim);
    // "import" and "rescan" are one pair: a second claim of either fails.
    EXPECT_FALSE(task::TaskClaim::try_claim(*task::background_task_flags("rescan")));
    EXPECT_TRUE(import.running.load());
    EXPECT_TRUE(task::request_cancel("rescan"));
    EXPECT_TRUE(task::request_cancel("import"));
    EXPECT_TRUE(import.cancel_requested.load());
}

TEST(BackgroundTasks, AClaimClearsAStaleRequestAndTheEndReleasesThePair) {
    auto& flags = task::artist_images_task_flags();
    flags.cancel_requested = true;  // a request that raced with the end of the last job
    {
        auto claim = task::TaskClaim::try_claim(flags);
        ASSERT_TRUE(claim);
        EXPECT_FALSE(flags.cancel_requested.load());
        auto moved = std::move(claim);
        EXPECT_TRUE(flags.running.load());
    }
    EXPECT_FALSE(flags.running.load());
    EXPECT_TRUE(task::TaskClaim::try_claim(flags));
}

task::MonotonicTime g_now{};
task::MonotonicTime test_clock() noexcept { return g_now; }

TEST(ProgressThrottle, OneEventPer100MsOnTheMonotonicClock) {
    using namespace std::chrono_literals;
    task::set_monotonic_clock(&test_clock);
    g_now = task::MonotonicTime{} + 1h;
    task::ProgressThrottle throttle;
    EXPECT_TRUE(throttle.admit());  // the first always
    g_now += 99ms;
    EXPECT_FALSE(throttle.admit());
    EXPECT_TRUE(throttle.admit(true));  // the last of a run always
    g_now += 100ms;
    EXPECT_TRUE(throttle.admit());  // exactly 100 ms is enough
    g_now -= 1s;
    EXPECT_FALSE(throttle.admit());  // a clock that went back is too soon
    task::set_monotonic_clock(nullptr);
}

}  // namespace
