#include "service/library/kept_list_refresher.hpp"

#include <algorithm>
#include <future>

#include "helper/log/log.hpp"
#include "helper/task/background_tasks.hpp"
#include "helper/task/runtime.hpp"
#include "repository/library/kept_list_repository.hpp"

namespace tavrelo::service::library {

namespace {
constexpr const char* kRefresherTarget = "tavrelo_lib::kept_lists";
}

KeptListRefresher::KeptListRefresher(std::shared_ptr<helper::database::Pool> pool, KeptListRefresherTiming timing)
    : pool_(std::move(pool)), timing_(timing) {}

KeptListRefresher::~KeptListRefresher() { stop(); }

void KeptListRefresher::remember(const std::string& key, std::function<void()> make) {
    std::lock_guard lock(mutex_);
    for (const auto& list : lists_)
        if (list.key == key) return;
    lists_.push_back({key, {}, std::make_shared<const std::function<void()>>(std::move(make))});
}

void KeptListRefresher::remember_latest(const std::string& family, std::size_t bound, const std::string& key,
                                        std::function<void()> make) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(lists_.begin(), lists_.end(), [&](const Remembered& r) { return r.key == key; });
    if (it != lists_.end()) {
        if (it->family.empty()) return;  // remembered for good under the same key
        Remembered again = std::move(*it);
        lists_.erase(it);
        lists_.push_back(std::move(again));
        return;
    }
    lists_.push_back({key, family, std::make_shared<const std::function<void()>>(std::move(make))});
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
    std::function<void(const std::string&)> after_each;
    {
        std::lock_guard lock(mutex_);
        if (made_for_ == shape) return true;
        lists = lists_;
        after_each = after_each_;
    }
    for (const auto& [key, family, make] : lists) {
        // A list made now would be kept for an older shape, never read.
        if (stopping() || helper::task::import_task_flags().running.load() || read_shape() != shape) return false;
        try {
            (*make)();
        } catch (const std::exception& e) {
            LOG_WARN(kRefresherTarget, "Liste « {} » non refaite : {}", key, e.what());
        } catch (...) {
            LOG_WARN(kRefresherTarget, "Liste « {} » non refaite", key);
        }
        if (after_each) after_each(key);
    }
    std::lock_guard lock(mutex_);
    // A list remembered during the pass was made by its own command.
    if (stop_) return false;
    made_for_ = shape;
    return true;
}

void KeptListRefresher::start() {
    // The lists asked for from now on are made at the shape read here: a
    // change right after the start is a change to refresh for.
    std::optional<std::int64_t> shape;
    try {
        shape = read_shape();
    } catch (const std::exception& e) {
        LOG_WARN(kRefresherTarget, "Forme du catalogue non lue : {}", e.what());
    }
    std::lock_guard lock(mutex_);
    if (thread_.joinable() || stop_) return;
    made_for_ = shape;
    thread_ = std::thread([this] { loop(); });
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
}

void KeptListRefresher::loop() {
    std::optional<std::int64_t> seen;
    auto seen_since = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (wake_.wait_for(lock, timing_.poll, [this] { return stop_; })) return;
        }
        try {
            const std::int64_t shape = read_shape();
            const auto now = std::chrono::steady_clock::now();
            // An import's batches move the shape on and on: only its end counts.
            if (shape != seen || helper::task::import_task_flags().running.load()) {
                seen = shape;
                seen_since = now;
                continue;
            }
            {
                std::lock_guard lock(mutex_);
                if (made_for_ == shape || lists_.empty()) continue;
            }
            if (now - seen_since < timing_.settle) continue;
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
        } catch (const std::exception& e) {
            LOG_WARN(kRefresherTarget, "Forme du catalogue non lue : {}", e.what());
        }
    }
}

}  // namespace tavrelo::service::library
