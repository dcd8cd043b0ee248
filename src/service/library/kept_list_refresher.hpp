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

#include "helper/database/sqlite.hpp"

namespace tavrelo::service::library {

struct KeptListRefresherTiming {
    // How often the catalogue's shape is read (one row).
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
    // for past the bound forgets the family's oldest. The pass makes the
    // family's lists oldest first.
    void remember_latest(const std::string& family, std::size_t bound, const std::string& key,
                         std::function<void()> make);

    // One pass on the calling thread: when the shape differs from the one
    // the lists were last made for, makes every remembered list again, one
    // after another. A change of shape, an import starting or a stop during
    // the pass ends it unfinished, to begin again for the new shape.
    // Answers whether the lists now stand for the current shape.
    bool refresh_now();

    // The loop: reads the shape every `poll`, and once it has stood still
    // for `settle` with no import running, runs a pass on the blocking pool.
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

    std::shared_ptr<helper::database::Pool> pool_;
    KeptListRefresherTiming timing_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    struct Remembered {
        std::string key;
        std::string family;  // empty for a list remembered for good
        std::shared_ptr<const std::function<void()>> make;
    };
    std::vector<Remembered> lists_;
    std::function<void(const std::string&)> after_each_;
    std::optional<std::int64_t> made_for_;  // the shape the last whole pass made the lists for
    std::thread thread_;
};

}  // namespace tavrelo::service::library
