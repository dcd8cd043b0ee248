#pragma once
// The shared progress of a file that is played while it downloads (a
// podcast episode, a media-server track copied into the stream cache), and
// the one wait for enough of it on disk.
//
// The download task changes the progress only under the lock and wakes the
// waiters after a change, the lock released first; waiters read it only
// under the lock. A change of the bytes written alone wakes only those who
// wait for every change and those whose minimum it reaches: a body arrives
// in thousands of pieces, and waking a wait for the whole file at each one
// slowed the download itself. The final address, the chunk cache and the progress each
// have a lock of their own, and no code holds two of them at once.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <vector>

namespace tavrelo::helper::download {

// The answer of `wait_for_download`: playback may go on, or the reason why
// not.
struct WaitOutcome {
    std::optional<std::string> failure;

    bool ok() const noexcept { return !failure.has_value(); }
};

// One block of bytes fetched with a ranged request: immutable once made, so
// that a reader may keep copying from it after the cache dropped it.
using Chunk = std::shared_ptr<const std::vector<std::uint8_t>>;

// Bytes of one chunk, and the shift that turns an offset into its index.
inline constexpr std::uint64_t chunk_size = 262'144;
inline constexpr unsigned chunk_shift = 18;
// Blocks kept per download before the cache is emptied (12 MiB).
inline constexpr std::size_t chunk_cache_limit = 48;

class ProgressiveDownload : public std::enable_shared_from_this<ProgressiveDownload> {
public:
    struct Progress {
        std::uint64_t bytes_written = 0;        // bytes of the file on disk so far
        bool finished = false;                  // the whole body is in the final file
        std::optional<std::string> error;       // why the download failed
        std::optional<std::uint64_t> total_len;  // the exact body length, once known
    };

    ProgressiveDownload() = default;
    ProgressiveDownload(std::string dest_path, std::optional<double> duration_hint)
        : dest_path_(std::move(dest_path)), part_path_(dest_path_ + ".part"), duration_hint_(duration_hint) {}

    const std::string& dest_path() const noexcept { return dest_path_; }
    const std::string& part_path() const noexcept { return part_path_; }
    // Seconds of the media known before the download, for the player.
    std::optional<double> duration_hint() const noexcept { return duration_hint_; }

    // Writer side, for the download task. Each takes the lock, changes the
    // progress, raises the change counter, releases the lock and wakes the
    // waiters (add_written: those it concerns).
    void add_written(std::uint64_t bytes);  // saturates at the 64-bit maximum
    // Also makes the total the bytes written.
    void mark_finished();
    // Replaces any earlier message, then calls the failure listener with it
    // (outside every lock of the download).
    void set_error(std::string error);
    // Called at every failure from then on, by the thread that sets it: a
    // player tells the listener when the download breaks off, not when the
    // audio that came runs out. An empty function removes it.
    using FailureListener = std::function<void(const std::string& error)>;
    void set_failure_listener(FailureListener listener);
    void set_total_len(std::optional<std::uint64_t> total);

    // A copy of the progress, read under the lock.
    Progress progress() const;
    // The change counter, raised by one after every change of the progress.
    std::uint32_t change_seq() const;
    // Blocks until the change counter differs from `seen` or `until` passes;
    // answers the counter then.
    std::uint32_t wait_change(std::uint32_t seen, std::chrono::steady_clock::time_point until) const;

    // The address actually downloaded, after redirects.
    std::optional<std::string> final_url() const;
    void set_final_url(std::string url);

    // Headers that the requests of this download carry to the address it
    // was started with (a media server's login, never in the address): set
    // by the starter before the task runs, read only afterwards.
    using Headers = std::vector<std::pair<std::string, std::string>>;
    const Headers& request_headers() const noexcept { return request_headers_; }
    const std::string& request_url() const noexcept { return request_url_; }
    void set_request_headers(std::string url, Headers headers) {
        request_url_ = std::move(url);
        request_headers_ = std::move(headers);
    }

    // The cached block of `index`, or null.
    Chunk chunk(std::uint64_t index) const;
    // Stores a block; a cache that already holds the limit is emptied first.
    void put_chunk(std::uint64_t index, Chunk block);
    std::size_t chunk_count() const;

    // A size estimate given by the starter (never taken from the response);
    // 0 when there is none.
    std::uint64_t expected_len() const noexcept { return expected_len_.load(); }
    void set_expected_len(std::uint64_t bytes) noexcept { expected_len_.store(bytes); }

    // Asks the download task to abandon the download; the task reads it
    // before each piece of the body. Waiters wake at once: a task that has
    // not started yet (its pool already stopping) would never tell them.
    void request_stop() noexcept {
        {
            std::lock_guard lock(mutex_);
            cancelled_.store(true);
        }
        changed_.notify_all();
    }
    bool stop_requested() const noexcept { return cancelled_.load(); }
    const std::atomic<bool>& cancel_flag() const noexcept { return cancelled_; }

    // A player waits for the head of this download: should it fail after
    // some bytes and before a reader opened it, they stay for the player to
    // open (a track plays what came, then fails where it ends). Set by the
    // starter before the task runs, cleared by the first reader.
    // `partial_kept` says the failed task left them.
    bool partial_wanted() const noexcept { return partial_wanted_.load(); }
    void want_partial() noexcept { partial_wanted_.store(true); }
    void partial_opened() noexcept { partial_wanted_.store(false); }
    bool partial_kept() const noexcept { return partial_kept_.load(); }
    void mark_partial_kept() noexcept { partial_kept_.store(true); }

    // Ranged requests may be tried; cleared for good once a ranged answer
    // proved unusable.
    bool ranged_ok() const noexcept { return ranged_ok_.load(); }
    void disable_ranges() noexcept { ranged_ok_.store(false); }

    // How many times waiters were woken so far (tests and diagnostics).
    std::uint64_t wake_count() const;
    // How many threads wait now, in wait_change or wait_for_download.
    std::size_t waiting() const;

private:
    friend WaitOutcome wait_for_download(const ProgressiveDownload&, std::uint64_t, std::chrono::nanoseconds);
    template <class F>
    void change(F f);

    std::string dest_path_;
    std::string part_path_;
    std::optional<double> duration_hint_;
    std::string request_url_;
    Headers request_headers_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Progress progress_;
    std::uint32_t change_seq_ = 0;
    // Under mutex_: the waits for every change, and the minimums of the
    // waits for a number of bytes.
    mutable std::size_t change_waiters_ = 0;
    mutable std::multiset<std::uint64_t> byte_minimums_;
    std::uint64_t wakes_ = 0;

    std::mutex listener_mutex_;
    FailureListener failure_listener_;

    mutable std::mutex url_mutex_;
    std::optional<std::string> final_url_;

    mutable std::mutex chunks_mutex_;
    std::map<std::uint64_t, Chunk> chunks_;

    std::atomic<std::uint64_t> expected_len_{0};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> ranged_ok_{true};
    std::atomic<bool> partial_wanted_{false};
    std::atomic<bool> partial_kept_{false};
};

// The largest minimum: waits for the end of the download.
inline constexpr std::uint64_t whole_download = std::numeric_limits<std::uint64_t>::max();

// Blocks until `download` holds at least `minimum_bytes`, has finished,
// has failed or was asked to stop, or until `time_limit` has passed on the
// monotonic clock. Then, in this order: a failed download answers its own
// error text (even with enough bytes); enough bytes or a finished download
// (even a short one) answer success; a stopped one "téléchargement annulé";
// otherwise "téléchargement trop lent". Never changes
// the download. Blocks its thread: asynchronous callers run it on the
// blocking pool. Any number of threads may wait on one download.
WaitOutcome wait_for_download(const ProgressiveDownload& download, std::uint64_t minimum_bytes,
                              std::chrono::nanoseconds time_limit);

}  // namespace tavrelo::helper::download
