#include "service/library/search_refresh_behind.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

#include "app/app_handle.hpp"
#include "entity/record/record.hpp"
#include "entity/report_payload.hpp"
#include "helper/log/log.hpp"
#include "helper/task/runtime.hpp"
#include "repository/library/import_index_repository.hpp"
#include "repository/library/search_index_repository.hpp"

namespace tavrelo::service::library {

namespace db = helper::database;

namespace {

constexpr std::string_view kBehindLogTarget = "tavrelo_lib::service::library::search_refresh_behind";

struct QueuedRefresh {
    const AppHandle* app = nullptr;  // the program's handle, which outlives its runtime's jobs
    std::shared_ptr<db::Pool> pool;
    std::int64_t library_id = 0;
    std::string directory;
    bool build_set_aside_indexes = false;
    std::function<void()> on_start;  // the run's hook, called as the refresh starts
};

// The page cache of the connection that builds the set-aside indexes: each
// build reads its whole table once, so there is no need to keep it.
constexpr std::int64_t kIndexBuildCacheKib = 4'000;

// Builds the indexes a first import set aside; answers how many. A failure
// is logged: the next start builds what is left.
std::size_t build_set_aside_indexes(db::Pool& pool) noexcept {
    try {
        auto conn = pool.acquire();
        const db::ScopedPageCache small_cache(*conn, kIndexBuildCacheKib);
        return repository::library::restore_set_aside_indexes(*conn);
    } catch (const std::exception& e) {
        LOG_WARN(kBehindLogTarget, "Index de la bibliothèque non reconstruits (ils le seront au prochain démarrage) : {}",
                 e.what());
        return 0;
    }
}

struct RefreshesBehind {
    std::mutex mutex;
    std::condition_variable idle;
    std::deque<QueuedRefresh> queued;
    bool running = false;  // a job is posted or runs
    int holds = 0;         // SearchRefreshBehindHold alive
    SearchRefreshBehindFigures last;
};

RefreshesBehind& refreshes_behind() {
    static auto* refreshes = new RefreshesBehind;  // never destroyed: a job may end after the statics
    return *refreshes;
}

void emit_refresh_state(const QueuedRefresh& refresh, bool active, std::int64_t rows) noexcept {
    try {
        refresh.app->emit("import-search-index",
                         entity::record::to_json(entity::ImportSearchIndexEvent{
                             refresh.library_id, refresh.directory, active, static_cast<std::uint64_t>(rows)}));
    } catch (...) {
        // Progress is informative: the refresh goes on without its events.
    }
}

// The job's hold on the queue: a job the runtime drops unrun (its pool
// stopped) leaves no refresh marked as running for ever.
class RefreshesBehindJob {
public:
    RefreshesBehindJob() = default;
    RefreshesBehindJob(const RefreshesBehindJob&) = delete;
    RefreshesBehindJob& operator=(const RefreshesBehindJob&) = delete;
    ~RefreshesBehindJob() {
        if (ran_) return;
        auto& refreshes = refreshes_behind();
        {
            std::lock_guard hold(refreshes.mutex);
            refreshes.queued.clear();
            refreshes.running = false;
        }
        refreshes.idle.notify_all();
    }

    void run() noexcept {
        ran_ = true;
        auto& refreshes = refreshes_behind();
        std::unique_lock hold(refreshes.mutex);
        while (!refreshes.queued.empty()) {
            QueuedRefresh refresh = std::move(refreshes.queued.front());
            refreshes.queued.pop_front();
            hold.unlock();
            emit_refresh_state(refresh, true, 0);
            if (refresh.on_start) refresh.on_start();
            const auto started = std::chrono::steady_clock::now();
            const std::size_t built = refresh.build_set_aside_indexes ? build_set_aside_indexes(*refresh.pool) : 0;
            const double index_seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            std::int64_t rows = 0;
            try {
                rows = repository::library::refresh_search_index(*refresh.pool);
            } catch (const std::exception& e) {
                LOG_WARN(kBehindLogTarget, "Index de recherche non rafraîchi : {}", e.what());
            }
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            emit_refresh_state(refresh, false, rows);
            refresh.pool.reset();  // before the wait ends: the waiter may close the pool
            hold.lock();
            refreshes.last.seconds = seconds;
            refreshes.last.rows = rows;
            refreshes.last.index_seconds = index_seconds;
            refreshes.last.indexes_built = built;
            ++refreshes.last.runs;
        }
        refreshes.running = false;
        hold.unlock();
        refreshes.idle.notify_all();
    }

private:
    bool ran_ = false;
};

}  // namespace

namespace {

// Posts the job that folds the queue, on the runtime of `app`; the caller
// has marked it running.
void start_refreshes_behind(const AppHandle& app) {
    auto job = std::make_shared<RefreshesBehindJob>();
    try {
        app.runtime().post_blocking([job] { job->run(); });
    } catch (...) {
        job->run();  // no job could be posted: folded here
    }
}

}  // namespace

void refresh_search_index_behind(const AppHandle& app, std::shared_ptr<db::Pool> pool, std::int64_t library_id,
                                 std::string directory, bool build_set_aside_indexes,
                                 std::function<void()> on_start) {
    auto& refreshes = refreshes_behind();
    {
        std::lock_guard hold(refreshes.mutex);
        for (QueuedRefresh& queued : refreshes.queued) {
            if (queued.pool != pool) continue;
            // Its refresh folds these rows too.
            queued.build_set_aside_indexes = queued.build_set_aside_indexes || build_set_aside_indexes;
            return;
        }
        refreshes.queued.push_back(
            {&app, std::move(pool), library_id, std::move(directory), build_set_aside_indexes, std::move(on_start)});
        if (refreshes.running || refreshes.holds > 0) return;
        refreshes.running = true;
    }
    start_refreshes_behind(app);
}

SearchRefreshBehindHold::SearchRefreshBehindHold() {
    auto& refreshes = refreshes_behind();
    std::lock_guard hold(refreshes.mutex);
    ++refreshes.holds;
}

SearchRefreshBehindHold::~SearchRefreshBehindHold() {
    auto& refreshes = refreshes_behind();
    const AppHandle* app = nullptr;
    {
        std::lock_guard hold(refreshes.mutex);
        if (--refreshes.holds > 0 || refreshes.running || refreshes.queued.empty()) return;
        refreshes.running = true;
        app = refreshes.queued.front().app;
    }
    start_refreshes_behind(*app);
}

SearchRefreshBehindFigures wait_for_search_refresh_behind() {
    auto& refreshes = refreshes_behind();
    std::unique_lock hold(refreshes.mutex);
    refreshes.idle.wait(hold, [&] { return !refreshes.running && refreshes.queued.empty(); });
    return refreshes.last;
}

bool search_refresh_behind_running() {
    auto& refreshes = refreshes_behind();
    std::lock_guard hold(refreshes.mutex);
    return refreshes.running;
}

}  // namespace tavrelo::service::library
