#include "service/library/kept_list_refresher.hpp"

#include <algorithm>
#include <future>

#include "helper/log/log.hpp"
#include "helper/task/background_tasks.hpp"
#include "helper/task/runtime.hpp"
#include "repository/library/kept_list_repository.hpp"
#include "service/library/artist_split.hpp"

namespace tavrelo::service::library {

namespace {
constexpr const char* kRefresherTarget = "tavrelo_lib::kept_lists";
}

KeptListRefresher::KeptListRefresher(std::shared_ptr<helper::database::Pool> pool, KeptListRefresherTiming timing)
    : pool_(std::move(pool)), timing_(timing) {}

KeptListRefresher::~KeptListRefresher() { stop(); }

void KeptListRefresher::remember(const std::string& key, std::function<void()> make) {
    std::lock_guard lock(mutex_);
    for (auto& list : lists_)
        if (list.key == key) {
            list.asked = ++asked_;
            return;
        }
    lists_.push_back({key, {}, std::make_shared<const std::function<void()>>(std::move(make)), ++asked_});
}

void KeptListRefresher::remember_latest(const std::string& family, std::size_t bound, const std::string& key,
                                        std::function<void()> make) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(lists_.begin(), lists_.end(), [&](const Remembered& r) { return r.key == key; });
    if (it != lists_.end()) {
        if (it->family.empty()) return;  // remembered for good under the same key
        Remembered again = std::move(*it);
        again.asked = ++asked_;
        lists_.erase(it);
        lists_.push_back(std::move(again));
        return;
    }
    lists_.push_back({key, family, std::make_shared<const std::function<void()>>(std::move(make)), ++asked_});
    std::size_t in_family = 0;
    for (const auto& r : lists_) in_family += r.family == family;
    for (auto at = lists_.begin(); in_family > bound && at != lists_.end();) {
        if (at->family == family) {
            at = lists_.erase(at);
            --in_family;
        } else {
            ++at;
        }
    }
}

void KeptListRefresher::set_after_each_list(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(mutex_);
    after_each_ = std::move(hook);
}

std::int64_t KeptListRefresher::read_shape() const {
    return repository::library::catalogue_shape(*pool_);
}

bool KeptListRefresher::stopping() const {
    std::lock_guard lock(mutex_);
    return stop_;
}

bool KeptListRefresher::refresh_now() {
    const std::int64_t shape = read_shape();
    decltype(lists_) lists;
    decltype(asked_again_) asked;
    std::function<void(const std::string&)> after_each;
    {
        std::lock_guard lock(mutex_);
        asked = asked_again_;
        if (made_for_ == shape && asked.empty()) return true;
        for (const auto& list : lists_) {
            const bool wanted = made_for_ != shape || std::any_of(asked.begin(), asked.end(), [&](const auto& p) {
                                    return list.key.compare(0, p.first.size(), p.first) == 0;
                                });
            if (wanted) lists.push_back(list);
        }
        after_each = after_each_;
    }
    // The list asked for last first: the page on screen is likely its.
    std::stable_sort(lists.begin(), lists.end(), [](const Remembered& a, const Remembered& b) { return a.asked > b.asked; });
    for (const auto& list : lists) {
        // A list made now would be kept for an older shape, never read.
        if (stopping() || helper::task::import_task_flags().running.load() || read_shape() != shape) return false;
        try {
            (*list.make)();
        } catch (const std::exception& e) {
            LOG_WARN(kRefresherTarget, "Liste « {} » non refaite : {}", list.key, e.what());
        } catch (...) {
            LOG_WARN(kRefresherTarget, "Liste « {} » non refaite", list.key);
        }
        if (after_each) after_each(list.key);
    }
    std::lock_guard lock(mutex_);
    // A list remembered during the pass was made by its own command.
    if (stop_) return false;
    made_for_ = shape;
    // What was asked again meanwhile (a later count) waits for the next pass.
    std::erase_if(asked_again_, [&](const auto& p) { return std::find(asked.begin(), asked.end(), p) != asked.end(); });
    return true;
}

void KeptListRefresher::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    wake_.notify_all();
}

void KeptListRefresher::ask_again(const std::string& prefix) {
    {
        std::lock_guard lock(mutex_);
        ++asks_;
        auto it = std::find_if(asked_again_.begin(), asked_again_.end(), [&](const auto& p) { return p.first == prefix; });
        if (it == asked_again_.end()) asked_again_.emplace_back(prefix, asks_);
        else it->second = asks_;
        asked_at_ = std::chrono::steady_clock::now();
        woken_ = true;
    }
    wake_.notify_all();
}

void KeptListRefresher::also_watch(std::vector<std::string> tables, const std::string& prefix) {
    auto watch = std::make_unique<helper::database::CommitWatch>(*pool_, std::move(tables),
                                                                 [this, prefix] { ask_again(prefix); });
    std::lock_guard lock(watches_mutex_);
    watches_.push_back(std::move(watch));
}

void KeptListRefresher::start() {
    // Registered before the shape is read: a change right after that read
    // wakes the loop.
    auto watch = std::make_unique<helper::database::CommitWatch>(
        *pool_, std::vector<std::string>{"catalogue_generation"}, [this] { wake(); });
    // The lists asked for from now on are made at the shape read here: a
    // change right after the start is a change to refresh for.
    std::optional<std::int64_t> shape;
    try {
        shape = read_shape();
    } catch (const std::exception& e) {
        LOG_WARN(kRefresherTarget, "Forme du catalogue non lue : {}", e.what());
    }
    {
        std::lock_guard lock(mutex_);
        if (thread_.joinable() || stop_) return;
        made_for_ = shape;
        // Unread, the shape is read at once.
        woken_ = !shape.has_value();
        thread_ = std::thread([this] { loop(); });
    }
    std::lock_guard lock(watches_mutex_);
    watches_.push_back(std::move(watch));
}

void KeptListRefresher::request_stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
}

void KeptListRefresher::stop() {
    request_stop();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    // Outside the refresher's lock: a commit's call may be waiting for it.
    std::vector<std::unique_ptr<helper::database::CommitWatch>> watches;
    {
        std::lock_guard lock(watches_mutex_);
        watches.swap(watches_);
    }
    watches.clear();
}

void KeptListRefresher::loop() {
    std::optional<std::int64_t> seen;
    auto seen_since = std::chrono::steady_clock::now();
    // Whether a change is being waited out: then the shape is read again
    // after `delay`; else the loop sleeps until it is woken.
    bool waiting = false;
    std::chrono::steady_clock::duration delay = timing_.poll;
    for (;;) {
        std::chrono::steady_clock::time_point asked_at;
        {
            std::unique_lock lock(mutex_);
            if (waiting) {
                if (wake_.wait_for(lock, delay, [this] { return stop_; })) return;
            } else {
                wake_.wait(lock, [this] { return stop_ || woken_; });
                if (stop_) return;
            }
            woken_ = false;
            asked_at = asked_at_;
        }
        try {
            const std::int64_t shape = read_shape();
            const auto now = std::chrono::steady_clock::now();
            bool asked = false;
            {
                std::lock_guard lock(mutex_);
                asked = !asked_again_.empty();
                if ((made_for_ == shape && !asked) || lists_.empty()) {
                    waiting = false;
                    continue;
                }
            }
            waiting = true;
            // An import's batches move the shape on and on: only its end counts.
            if (shape != seen || helper::task::import_task_flags().running.load()) {
                seen = shape;
                seen_since = now;
                delay = helper::task::import_task_flags().running.load() ? timing_.poll : timing_.settle;
                continue;
            }
            // A burst of edits, or of lists asked again, is waited out too.
            const auto since = std::max(seen_since, asked ? asked_at : seen_since);
            if (now - since < timing_.settle) {
                delay = timing_.settle - (now - since);
                continue;
            }
            // The pass runs on the blocking pool, as the commands' reads do;
            // this thread only waits for it.
            std::promise<void> ended;
            auto ending = ended.get_future();
            auto pass = [this, &ended] {
                try {
                    refresh_now();
                } catch (const std::exception& e) {
                    LOG_WARN(kRefresherTarget, "Listes non refaites : {}", e.what());
                }
                ended.set_value();
            };
            if (helper::task::Runtime* rt = helper::task::current_runtime())
                rt->post_blocking(std::move(pass));
            else
                pass();
            ending.wait();
            // Read again: a pass overtaken by a change waits it out.
            delay = std::chrono::steady_clock::duration::zero();
        } catch (const std::exception& e) {
            LOG_WARN(kRefresherTarget, "Forme du catalogue non lue : {}", e.what());
            waiting = true;
            delay = timing_.poll;
        }
    }
}

void refresh_composers_on_their_inputs(const std::shared_ptr<KeptListRefresher>& refresher) {
    static const std::string kComposers = "get_composers ";
    if (!refresher) {
        set_split_rules_listener({});
        return;
    }
    refresher->also_watch({"composer_images"}, kComposers);
    set_split_rules_listener([weak = std::weak_ptr<KeptListRefresher>(refresher)] {
        if (auto r = weak.lock()) r->ask_again(kComposers);
    });
}

}  // namespace tavrelo::service::library
