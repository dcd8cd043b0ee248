/*
 * Keeps the progress of one download and lets other threads block until it changes or until enough
 * bytes are written. The writer side goes through change, or through add_written for plain byte
 * counts; both update progress_ and change_seq_ under mutex_ and notify changed_ after releasing
 * it. Waiters register under the same mutex, in change_waiters_ or byte_minimums_, which is how
 * add_written knows whether a notification is worthwhile.
 */
#include "helper/download/progressive_download.hpp"

#include <utility>

namespace tavrelo::helper::download {

namespace {

// A single condition wait lasts at most this long, so that adding a huge
// time limit to the clock can never overflow; the loop waits again with
// what remains.
constexpr std::chrono::nanoseconds longest_single_wait = std::chrono::hours(1);

}  // namespace

// Progress and counter move in one critical section, so a thread that sees the new counter also
// sees the new progress. Byte waiters are notified too, because a finish or an error ends their
// wait whatever their minimum.
template <class F>
void ProgressiveDownload::change(F f) {
    {
        std::lock_guard lock(mutex_);
        f(progress_);
        ++change_seq_;
        ++wakes_;
    }
    changed_.notify_all();
}

void ProgressiveDownload::add_written(std::uint64_t bytes) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        // Adding only what still fits keeps the counter from wrapping to a small number, which
        // would make reached minimums look unreached.
        const std::uint64_t room = whole_download - progress_.bytes_written;
        progress_.bytes_written += bytes < room ? bytes : room;
        ++change_seq_;
        // The set is sorted, so comparing with its first entry is enough: if the smallest minimum
        // is not reached, none is. With minimums 1000 and 5000, reaching 1200 notifies both waits;
        // the second checks its own minimum and sleeps again.
        wake = change_waiters_ > 0 ||
               (!byte_minimums_.empty() && progress_.bytes_written >= *byte_minimums_.begin());
        if (wake) ++wakes_;
    }
    if (wake) changed_.notify_all();
}

void ProgressiveDownload::set_total_len(std::optional<std::uint64_t> total) {
    change([total](Progress& p) { p.total_len = total; });
}

void ProgressiveDownload::mark_finished() {
    change([](Progress& p) {
        p.finished = true;
        p.total_len = p.bytes_written;
    });
}

void ProgressiveDownload::set_error(std::string error) {
    // Copied first, because the lambda below moves the text into the progress.
    const std::string told = error;
    change([&error](Progress& p) { p.error = std::move(error); });
    // The listener is copied under its lock and called after release, so it may itself call
    // set_failure_listener without deadlock. A listener replaced in between can still receive this
    // one call.
    FailureListener listener;
    {
        std::lock_guard lock(listener_mutex_);
        listener = failure_listener_;
    }
    if (listener) listener(told);
}

void ProgressiveDownload::set_failure_listener(FailureListener listener) {
    std::lock_guard lock(listener_mutex_);
    failure_listener_ = std::move(listener);
}

ProgressiveDownload::Progress ProgressiveDownload::progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
}

std::uint32_t ProgressiveDownload::change_seq() const {
    std::lock_guard lock(mutex_);
    return change_seq_;
}

std::uint32_t ProgressiveDownload::wait_change(std::uint32_t seen, std::chrono::steady_clock::time_point until) const {
    std::unique_lock lock(mutex_);
    // Registered before the wait gives up the lock: a writer has either already raised the
    // counter, which the predicate sees, or finds this waiter counted and notifies it.
    ++change_waiters_;
    // Testing for difference, not for a larger value, still works when the 32-bit counter wraps to
    // 0.
    changed_.wait_until(lock, until, [&] { return change_seq_ != seen; });
    --change_waiters_;
    return change_seq_;
}

std::uint64_t ProgressiveDownload::wake_count() const {
    std::lock_guard lock(mutex_);
    return wakes_;
}

std::size_t ProgressiveDownload::waiting() const {
    std::lock_guard lock(mutex_);
    return change_waiters_ + byte_minimums_.size();
}

std::optional<std::string> ProgressiveDownload::final_url() const {
    std::lock_guard lock(url_mutex_);
    return final_url_;
}

void ProgressiveDownload::set_final_url(std::string url) {
    std::lock_guard lock(url_mutex_);
    final_url_ = std::move(url);
}

Chunk ProgressiveDownload::chunk(std::uint64_t index) const {
    std::lock_guard lock(chunks_mutex_);
    auto it = chunks_.find(index);
    return it == chunks_.end() ? nullptr : it->second;
}

void ProgressiveDownload::put_chunk(std::uint64_t index, Chunk block) {
    std::lock_guard lock(chunks_mutex_);
    // With 48 blocks held, the next put leaves exactly one, even if its index was already cached.
    if (chunks_.size() >= chunk_cache_limit) chunks_.clear();
    chunks_[index] = std::move(block);
}

std::size_t ProgressiveDownload::chunk_count() const {
    std::lock_guard lock(chunks_mutex_);
    return chunks_.size();
}

WaitOutcome wait_for_download(const ProgressiveDownload& download, std::uint64_t minimum_bytes,
                              std::chrono::nanoseconds time_limit) {
    using Clock = std::chrono::steady_clock;
    // Held for the whole function except inside wait_for, which is what makes reading `progress`
    // through a reference valid.
    std::unique_lock lock(download.mutex_);
    const ProgressiveDownload::Progress& progress = download.progress_;
    const Clock::time_point start = Clock::now();
    bool limit_reached = false;
    // Woken by the writes that reach the minimum, not by every piece.
    const auto registered = download.byte_minimums_.insert(minimum_bytes);
    // Declared after the lock, so it is destroyed before the lock is released and the erase
    // happens under mutex_. Erasing by iterator removes this wait's entry alone, leaving equal
    // minimums of other threads in place.
    struct Unregister {
        const ProgressiveDownload& download;
        std::multiset<std::uint64_t>::iterator it;
        ~Unregister() { download.byte_minimums_.erase(it); }
    } unregister{download, registered};
    for (;;) {
        // Tested before the clock, so a zero time limit still succeeds when the bytes are there,
        // and bytes that arrive just as the last wait times out still count.
        if (progress.bytes_written >= minimum_bytes || progress.finished || progress.error ||
            download.stop_requested())
            break;
        const Clock::time_point now = Clock::now();
        const std::chrono::nanoseconds elapsed = now > start ? now - start : Clock::duration::zero();
        // A wait that timed out with the whole remaining time has reached
        // the limit; stopping there spares a further wait of zero length.
        if (elapsed > time_limit || limit_reached)
            break;
        // A limit of two and a half hours becomes waits of about 1 h, 1 h and 30 min. Only a
        // timeout of the last one sets limit_reached; an early wake-up just recomputes what
        // remains.
        const std::chrono::nanoseconds remaining = time_limit - elapsed;
        const bool whole_rest = remaining <= longest_single_wait;
        const auto status = download.changed_.wait_for(lock, whole_rest ? remaining : longest_single_wait);
        limit_reached = whole_rest && status == std::cv_status::timeout;
    }
    if (progress.error)
        return WaitOutcome{progress.error};
    if (progress.bytes_written >= minimum_bytes || progress.finished)
        return WaitOutcome{};
    if (download.stop_requested()) return WaitOutcome{std::string("téléchargement annulé")};
    return WaitOutcome{std::string("téléchargement trop lent")};
}

}  // namespace tavrelo::helper::download
