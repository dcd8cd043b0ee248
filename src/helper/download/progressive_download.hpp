#pragma once
// The shared progress of a file that is played while it downloads (a
// podcast episode, a media-server track copied into the stream cache), and
// the one wait for enough of it on disk.
//
// The download task changes the progress only under the lock and wakes all
// waiters after each change, the lock released first; waiters read it only
// under the lock.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

namespace tavrelo::helper::download {

// The answer of `wait_for_download`: playback may go on, or the reason why
// not.
struct WaitOutcome {
    std::optional<std::string> failure;

    bool ok() const noexcept { return !failure.has_value(); }
};

class ProgressiveDownload {
public:
    struct Progress {
        std::uint64_t bytes_written = 0;  // bytes of the file on disk so far
        bool finished = false;            // the whole body has been written
        std::optional<std::string> error;  // why the download failed
        std::optional<std::uint64_t> expected_total;  // the length the server announced
        std::optional<double> duration;               // seconds of the item, when known
    };

    // Writer side, for the download task. Each takes the lock, changes the
    // progress, releases the lock and wakes every waiter.
    void add_written(std::uint64_t bytes);  // saturates at the 64-bit maximum
    void mark_finished();
    void mark_failed(std::string error);
    void set_expected_total(std::optional<std::uint64_t> total);
    void set_duration(std::optional<double> seconds);

    // A copy of the progress, read under the lock.
    Progress progress() const;

    // Asks the download task to abandon the download (a newer track no
    // longer needs it); the task reads it between writes.
    void request_stop() noexcept { stop_requested_.store(true); }
    bool stop_requested() const noexcept { return stop_requested_.load(); }

private:
    friend WaitOutcome wait_for_download(const ProgressiveDownload&, std::uint64_t, std::chrono::nanoseconds);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Progress progress_;
    std::atomic<bool> stop_requested_{false};
};

// The largest minimum: waits for the end of the download.
inline constexpr std::uint64_t whole_download = std::numeric_limits<std::uint64_t>::max();

// Blocks until `download` holds at least `minimum_bytes`, has finished or
// has failed, or until `time_limit` has passed on the monotonic clock.
// Then, in this order: a failed download answers its own error text (even
// with enough bytes); enough bytes or a finished download (even a short
// one) answer success; otherwise "téléchargement trop lent". Never changes
// the download. Blocks its thread: asynchronous callers run it on the
// blocking pool. Any number of threads may wait on one download.
WaitOutcome wait_for_download(const ProgressiveDownload& download, std::uint64_t minimum_bytes,
                              std::chrono::nanoseconds time_limit);

}  // namespace tavrelo::helper::download
