#include "helper/download/progressive_download.hpp"

#include <utility>

namespace tavrelo::helper::download {

namespace {

// A single condition wait lasts at most this long, so that adding a huge
// time limit to the clock can never overflow; the loop waits again with
// what remains.
constexpr std::chrono::nanoseconds longest_single_wait = std::chrono::hours(1);

}  // namespace

void ProgressiveDownload::add_written(std::uint64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        const std::uint64_t room = whole_download - progress_.bytes_written;
        progress_.bytes_written += bytes < room ? bytes : room;
    }
    changed_.notify_all();
}

void ProgressiveDownload::set_expected_total(std::optional<std::uint64_t> total) {
    {
        std::lock_guard lock(mutex_);
        progress_.expected_total = total;
    }
    changed_.notify_all();
}

void ProgressiveDownload::set_duration(std::optional<double> seconds) {
    std::lock_guard lock(mutex_);
    progress_.duration = seconds;
}

void ProgressiveDownload::mark_finished() {
    {
        std::lock_guard lock(mutex_);
        progress_.finished = true;
    }
    changed_.notify_all();
}

void ProgressiveDownload::mark_failed(std::string error) {
    {
        std::lock_guard lock(mutex_);
        progress_.error = std::move(error);
    }
    changed_.notify_all();
}

ProgressiveDownload::Progress ProgressiveDownload::progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
}

WaitOutcome wait_for_download(const ProgressiveDownload& download, std::uint64_t minimum_bytes,
                              std::chrono::nanoseconds time_limit) {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(download.mutex_);
    const ProgressiveDownload::Progress& progress = download.progress_;
    const Clock::time_point start = Clock::now();
    bool limit_reached = false;
    for (;;) {
        if (progress.bytes_written >= minimum_bytes || progress.finished || progress.error)
            break;
        const Clock::time_point now = Clock::now();
        const std::chrono::nanoseconds elapsed = now > start ? now - start : Clock::duration::zero();
        // A wait that timed out with the whole remaining time has reached
        // the limit; stopping there spares a further wait of zero length.
        if (elapsed > time_limit || limit_reached)
            break;
        const std::chrono::nanoseconds remaining = time_limit - elapsed;
        const bool whole_rest = remaining <= longest_single_wait;
        const auto status = download.changed_.wait_for(lock, whole_rest ? remaining : longest_single_wait);
        limit_reached = whole_rest && status == std::cv_status::timeout;
    }
    if (progress.error)
        return WaitOutcome{progress.error};
    if (progress.bytes_written >= minimum_bytes || progress.finished)
        return WaitOutcome{};
    return WaitOutcome{std::string("téléchargement trop lent")};
}

}  // namespace tavrelo::helper::download
