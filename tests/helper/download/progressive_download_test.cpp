/*
 * Exercises waits on a ProgressiveDownload, which end with enough bytes, a finished download, an
 * error or a time limit. Some tests settle the state first and call wait_for_download on their own
 * thread; the others block waiters in std::async threads and change the state meanwhile. A
 * zero-length wait_for on a future tells whether its waiter is still blocked, and describe() turns
 * each outcome into text that can be compared.
 */
#include "helper/download/progressive_download.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace tavrelo::helper::download {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* too_slow = "téléchargement trop lent";

// The failure text is read only when the outcome is not ok.
std::string describe(const WaitOutcome& outcome) {
    return outcome.ok() ? "ok" : *outcome.failure;
}

// A download stopped in one state answers at once, whatever the limit.
TEST(WaitForDownload, SettledStatesAnswerAtOnce) {
    struct Case {
        const char* name;
        std::uint64_t written;
        bool finished;
        std::optional<std::string> error;
        std::uint64_t minimum;
        std::chrono::nanoseconds limit;
        std::string expected;
    };
    // The rows also fix which state wins: an error beats both enough bytes (5000 against 100) and
    // a finished download, and a finished download is accepted at 10 bytes against a minimum of a
    // million.
    const Case cases[] = {
        {"minimum 0", 0, false, std::nullopt, 0, 10s, "ok"},
        {"enough bytes", 500, false, std::nullopt, 500, 10s, "ok"},
        {"finished short file", 10, true, std::nullopt, 1'000'000, 10s, "ok"},
        {"finished, whole file asked", 10, true, std::nullopt, whole_download, 10s, "ok"},
        {"failed", 0, false, "HTTP 404", 100, 10s, "HTTP 404"},
        {"failed after enough bytes", 5000, false, "connexion perdue", 100, 10s, "connexion perdue"},
        {"failed and finished", 5000, true, "disque plein", 0, 10s, "disque plein"},
        {"limit zero", 10, false, std::nullopt, 11, 0s, too_slow},
        {"negative limit", 10, false, std::nullopt, 11, -5s, too_slow},
    };
    for (const auto& c : cases) {
        ProgressiveDownload download;
        download.add_written(c.written);
        if (c.finished)
            download.mark_finished();
        if (c.error)
            download.set_error(*c.error);
        const auto start = Clock::now();
        EXPECT_EQ(describe(wait_for_download(download, c.minimum, c.limit)), c.expected) << c.name;
        // Far below the 10 s limit of most rows, so a wait that slept until its limit would fail
        // here, with room left for a slow machine.
        EXPECT_LT(Clock::now() - start, 2s) << c.name;
        EXPECT_EQ(download.progress().bytes_written, c.written) << c.name;  // never changed by the wait
    }
}

TEST(WaitForDownload, TooSlowOnlyOnceTheLimitHasPassed) {
    ProgressiveDownload download;
    download.add_written(10);
    // Read before the call, so the measured time includes the whole wait and cannot come out
    // shorter than it.
    const auto start = Clock::now();
    EXPECT_EQ(describe(wait_for_download(download, whole_download, 150ms)), too_slow);
    EXPECT_GE(Clock::now() - start, 150ms);
}

TEST(WaitForDownload, EndsOnTheStepThatBringsEnough) {
    ProgressiveDownload download;
    // The future is declared after the download and so destroyed first; its destructor joins the
    // thread, which keeps the captured reference valid even when an assertion leaves the test
    // early.
    auto waiter = std::async(std::launch::async, [&] { return wait_for_download(download, 3000, 30s); });
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(waiter.wait_for(0s), std::future_status::timeout) << "ended after step " << i;
        download.add_written(999);
    }
    // Three steps of 999 make 2997, still 3 short of the minimum.
    EXPECT_EQ(waiter.wait_for(0s), std::future_status::timeout);
    download.add_written(3);  // 3000 now
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(describe(waiter.get()), "ok");
}

TEST(WaitForDownload, SmallStepsDoNotRestartTheTimeLimit) {
    // The writer keeps the waiter busy with notifications that bring too
    // little; the waiter still stops near its limit, with the remaining
    // time only after each wake.
    ProgressiveDownload download;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) {
            download.add_written(1);
            std::this_thread::sleep_for(5ms);
        }
    });
    const auto start = Clock::now();
    // The writer stops only after this call returns, so a limit started afresh at each step, about
    // every 5 ms, would never run out.
    const auto outcome = wait_for_download(download, whole_download, 200ms);
    const auto elapsed = Clock::now() - start;
    stop = true;
    // Joined before anything else, since destroying a std::thread that is still joinable
    // terminates the program.
    writer.join();
    EXPECT_EQ(describe(outcome), too_slow);
    EXPECT_GE(elapsed, 200ms);
    EXPECT_LT(elapsed, 5s);
}

TEST(WaitForDownload, EveryWaiterSeesTheEndOrTheError) {
    struct Case {
        const char* name;
        bool fail;
        std::string expected;
    };
    const Case cases[] = {{"finished", false, "ok"}, {"failed", true, "réponse tronquée"}};
    for (const auto& c : cases) {
        ProgressiveDownload download;
        std::vector<std::future<WaitOutcome>> waiters;
        for (int i = 0; i < 8; ++i)
            waiters.push_back(std::async(std::launch::async, [&] { return wait_for_download(download, whole_download, 30s); }));
        // Gives the eight threads time to block; one that comes late finds the state already
        // settled and must give the same answer.
        std::this_thread::sleep_for(30ms);
        // 1234 bytes are not the whole download, so the waiters depend on the end or the error
        // that follows.
        download.add_written(1234);
        if (c.fail)
            download.set_error("réponse tronquée");
        else
            download.mark_finished();
        for (auto& waiter : waiters) {
            ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready) << c.name;
            EXPECT_EQ(describe(waiter.get()), c.expected) << c.name;
        }
    }
}

// The body comes in thousands of pieces: a wait for a number of bytes is
// woken by the piece that reaches it, a wait for every change by each one,
// and any other change wakes them all.
TEST(WaitForDownload, PiecesWakeOnlyTheWaitsTheyConcern) {
    ProgressiveDownload download;
    // Spins until exactly n waits are registered, so that the wake counts below do not depend on
    // how fast the threads start.
    const auto wait_until_waiting = [&](std::size_t n) {
        while (download.waiting() != n) std::this_thread::yield();
    };
    auto whole = std::async(std::launch::async, [&] { return wait_for_download(download, whole_download, 30s); });
    auto start = std::async(std::launch::async, [&] { return wait_for_download(download, 3000, 30s); });
    wait_until_waiting(2);
    const auto wakes = download.wake_count();
    download.add_written(1000);
    download.add_written(1999);
    // 1000 + 1999 = 2999, one byte short of 3000, so neither piece may wake a waiter.
    EXPECT_EQ(download.wake_count(), wakes);
    EXPECT_EQ(start.wait_for(0s), std::future_status::timeout);
    download.add_written(1);  // 3000
    // One wake for the wait that reached 3000; the wait for the whole download is not counted.
    EXPECT_EQ(download.wake_count(), wakes + 1);
    ASSERT_EQ(start.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(describe(start.get()), "ok");

    // Taken before the reader starts, so the reader compares against the state as it was before
    // the 5 bytes.
    const auto seen = download.change_seq();
    auto reader = std::async(std::launch::async, [&] { return download.wait_change(seen, Clock::now() + 30s); });
    // Two again: the whole-download wait and the reader, as the wait for 3000 has returned.
    wait_until_waiting(2);
    download.add_written(5);
    ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(reader.get(), seen + 1);
    // This second wake is the reader's; at 3005 bytes the whole-download wait sleeps on.
    EXPECT_EQ(download.wake_count(), wakes + 2);

    wait_until_waiting(1);
    EXPECT_EQ(whole.wait_for(0s), std::future_status::timeout);
    download.mark_finished();
    ASSERT_EQ(whole.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(describe(whole.get()), "ok");
    EXPECT_EQ(download.waiting(), 0u);
}

TEST(ProgressiveDownload, WrittenBytesSaturate) {
    ProgressiveDownload download;
    download.add_written(whole_download - 5);
    // Only 5 are left before whole_download and 100 arrive; the count must stop at whole_download
    // itself.
    download.add_written(100);
    EXPECT_EQ(download.progress().bytes_written, whole_download);
}

}  // namespace
}  // namespace tavrelo::helper::download
