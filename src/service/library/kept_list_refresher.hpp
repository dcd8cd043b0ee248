#pragma once
// Makes the kept lists the page has asked for again in the background once
// the catalogue's shape has changed and settled, so that the first call
// after an import, a rescan or a tag edit reads a kept answer instead of
// making the list while the listener waits. Each list is made by the very
// job its command runs (the kept-list store keys every answer by the shape
// it was made for, so a list made for an older shape is never read as the
// new one's). Nothing is made for a list nobody asked for.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "helper/database/commit_watch.hpp"
#include "helper/database/sqlite.hpp"

namespace tavrelo::service::library {

struct KeptListRefresherTiming {
    // How often the catalogue's shape is read while a change is waited out
    // (an import running, a pass overtaken). Nothing is read while nothing
    // changes: a commit that moves the catalogue's counters wakes the loop.
    std::chrono::milliseconds poll{200};
    // How long the shape must stand still before the lists are made again:
    // a burst of edits makes them once, after its last change.
    std::chrono::milliseconds settle{500};
};

class KeptListRefresher {
public:
    explicit KeptListRefresher(std::shared_ptr<helper::database::Pool> pool, KeptListRefresherTiming timing = {});
    ~KeptListRefresher();
    KeptListRefresher(const KeptListRefresher&) = delete;
    KeptListRefresher& operator=(const KeptListRefresher&) = delete;

    // Remembers the job that makes the list `key` (its name and arguments);
    // a key asked again keeps its first job. The job reads the pool the
    // refresher holds and must not throw to be of use (a failure is logged
    // and the next list made).
    void remember(const std::string& key, std::function<void()> make);
    // As remember(), for a list of `family` of which only the `bound` asked
    // for last are made again (a decade's orders: the page asks for a few
    // of many): asking for one again makes it the latest, and one asked
    // for past the bound forgets the family's oldest.
    void remember_latest(const std::string& family, std::size_t bound, const std::string& key,
                         std::function<void()> make);

    // One pass on the calling thread: when the shape differs from the one
    // the lists were last made for, makes every remembered list again, one
    // after another, the one asked for last first. A change of shape, an import starting or a stop during
    // the pass ends it unfinished, to begin again for the new shape.
    // Answers whether the lists now stand for the current shape.
    bool refresh_now();

    // Makes the lists whose key starts with `prefix` again in the next
    // pass, although the shape stands (what they read beside it changed),
    // and wakes the loop.
    void ask_again(const std::string& prefix);
    // Asks again for the lists of `prefix` after each commit that changes
    // one of `tables` in this process, until stop().
    void also_watch(std::vector<std::string> tables, const std::string& prefix);

    // The loop: sleeps until a commit moves the catalogue's counters (or a
    // list is asked for again), then, once the shape has stood still for
    // `settle` with no import running, runs a pass on the blocking pool.
    void start();
    // Asks the loop and any pass to end: a running pass stops after its
    // current list. Returns at once.
    void request_stop();
    // request_stop(), then waits for the loop to end. Idempotent; the
    // destructor calls it.
    void stop();

    // Called after each list a pass has made (a test's latch).
    void set_after_each_list(std::function<void(const std::string& key)> hook);

private:
    std::int64_t read_shape() const;
    bool stopping() const;
    void loop();
    void wake();

    std::shared_ptr<helper::database::Pool> pool_;
    KeptListRefresherTiming timing_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    struct Remembered {
        std::string key;
        std::string family;  // empty for a list remembered for good
        std::shared_ptr<const std::function<void()>> make;
        std::uint64_t asked = 0;  // when it was last asked for
    };
    std::vector<Remembered> lists_;
    std::uint64_t asked_ = 0;
    std::function<void(const std::string&)> after_each_;
    std::optional<std::int64_t> made_for_;  // the shape the last whole pass made the lists for
    // Prefixes of lists to make although the shape stands, each with the
    // count of the ask that asked for it last.
    std::vector<std::pair<std::string, std::uint64_t>> asked_again_;
    std::uint64_t asks_ = 0;
    std::chrono::steady_clock::time_point asked_at_{};
    bool woken_ = false;
    std::thread thread_;
    std::mutex watches_mutex_;
    std::vector<std::unique_ptr<helper::database::CommitWatch>> watches_;
};

// Makes the composers' lists again after a change of the split rules or of
// the composers' portraits, which the shape does not count (the list is
// kept under their stamp). Once per program; a null refresher undoes it.
void refresh_composers_on_their_inputs(const std::shared_ptr<KeptListRefresher>& refresher);

}  // namespace tavrelo::service::library
