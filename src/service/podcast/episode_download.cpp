/*
 * Starts, records, awaits and deletes the audio files of podcast episodes. A start request reads
 * the episode row, stops when the file or a running download is already there, and otherwise
 * registers a download whose completion hook stores the path and emits an event. Deletion removes
 * the file first and clears the record last. The play path waits through a handle whose state is
 * shared, under a mutex, between one background job and the tasks awaiting it.
 */
#include "service/podcast/episode_download.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/value.hpp>

#include <exception>
#include <filesystem>
#include <functional>
#include <thread>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "app/app_handle.hpp"
#include "core/podcast/podcast_files.hpp"
#include "core/podcast/podcast_switch.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/log/log.hpp"
#include "helper/task/runtime.hpp"
#include "repository/podcast_repository.hpp"

namespace tavrelo::service::podcast {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using helper::database::Pool;

constexpr std::string_view kTarget = "tavrelo_lib::service::podcast::podcast_service";
constexpr std::string_view kUnknownEpisode = "épisode inconnu";
// A readable path is given to every stored episode; without one the
// download would land in the working folder.
constexpr std::string_view kNoEpisodePath = "épisode sans chemin de fichier";

}  // namespace

std::optional<std::int64_t> find_episode_id_by_path(Pool& pool, std::string_view path) noexcept {
    try {
        if (!core::podcast::is_in_podcasts_dir(path)) return std::nullopt;
        auto conn = pool.acquire();
        return repository::find_episode_id_by_file(*conn, path);
    } catch (const std::exception& e) {
        LOG_WARN(kTarget, "[podcasts] épisode du fichier non lu : {}", e.what());
        return std::nullopt;
    }
}

core::podcast::DownloadDone record_downloaded_episode(std::shared_ptr<Pool> pool, std::int64_t episode_id) {
    // The hook runs on the thread that ran the download, outside the task
    // workers: the statement may block there.
    return [pool = std::move(pool), episode_id](const core::podcast::DownloadOutcome& outcome) {
        if (!outcome.ok()) return;
        try {
            auto conn = pool->acquire();
            // conn goes out of scope with the try block, before the event is emitted, so a
            // listener that reads the database at once does not compete with this hook for it.
            repository::set_episode_file_path(*conn, episode_id, fs::path(outcome.dest_path).string());
        } catch (const std::exception&) {
            // The file is there; a later download start finds it and the
            // downloads list shows it once the path is stored again.
        }
        // Reached even when the store above failed, because the file itself is there. Without an
        // application handle there is nobody to tell and the hook just ends.
        if (AppHandle* app = app_handle()) {
            const std::string refused = app->emit("podcast-downloaded", boost::json::value(episode_id));
            if (!refused.empty()) LOG_WARN(kTarget, "[podcasts] événement non envoyé : {}", refused);
        }
    };
}

std::variant<std::shared_ptr<ProgressiveDownload>, std::string> load_episode_play_info(std::shared_ptr<Pool> pool,
                                                                                      std::int64_t episode_id,
                                                                                      const std::string& path) {
    // Looked up before any database work: a second request for the same path joins the running
    // download, so two writers do not share one file.
    if (auto running = core::podcast::find_active_download(path)) return running;
    std::optional<entity::EpisodePlayInfo> info;
    try {
        auto conn = pool->acquire();
        info = repository::get_episode_play_info(*conn, episode_id);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    if (!info) return std::string(kUnknownEpisode);
    if (path.empty()) return std::string(kNoEpisodePath);
    std::optional<double> hint;
    // The hint stays empty when no duration is stored.
    if (info->duration) hint = static_cast<double>(*info->duration);
    return core::podcast::start_download(info->audio_url, path, hint, record_downloaded_episode(pool, episode_id));
}

asio::awaitable<std::optional<std::string>> start_episode_download(std::shared_ptr<Pool> pool,
                                                                   std::int64_t episode_id) {
    if (!core::podcast::podcasts_enabled()) co_return std::string(core::podcast::kPodcastsDisabled);
    auto job = helper::task::on_blocking_pool([pool, episode_id]() -> std::optional<std::string> {
        std::optional<entity::PodcastEpisode> episode;
        try {
            auto conn = pool->acquire();
            episode = repository::get_episode_row(*conn, episode_id);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        if (!episode) return std::string(kUnknownEpisode);
        std::error_code ec;
        // With the error_code overload a path that cannot be examined counts as absent instead of
        // throwing, and the download goes ahead. An empty path is not tested here;
        // load_episode_play_info answers it with a message.
        if (!episode->path.empty() && fs::exists(episode->path, ec)) return std::nullopt;
        // The file may not be on disk yet although its download runs; stopping here spares the
        // second database read.
        if (core::podcast::find_active_download(episode->path)) return std::nullopt;
        auto started = load_episode_play_info(pool, episode_id, episode->path);
        if (auto* error = std::get_if<std::string>(&started)) return *error;
        return std::nullopt;
    });
    co_return co_await std::move(job);
}

std::optional<std::uint64_t> delete_episode_file(Pool& pool, std::int64_t episode_id) {
    std::optional<entity::PodcastEpisode> episode;
    {
        // The connection lives in this inner scope so that it is not held during the file work;
        // the final update acquires another.
        auto conn = pool.acquire();
        episode = repository::get_episode_row(*conn, episode_id);
    }
    if (!episode) throw std::runtime_error(std::string(kUnknownEpisode));
    if (!episode->file_path) return std::nullopt;
    const fs::path file(*episode->file_path);
    // A file still being written is left alone, and so is its record.
    if (core::podcast::find_active_download(file.string())) return std::nullopt;

    std::error_code ec;
    // Read before the removal, after which there would be nothing left to measure.
    std::uint64_t size = fs::file_size(file, ec);
    if (ec) size = 0;
    // A file that is already gone counts as removed, so its stale record is still cleared below.
    // Any other error throws before the database is touched, which keeps the record and lets the
    // deletion be tried again.
    if (!fs::remove(file, ec) && ec && ec != std::errc::no_such_file_or_directory)
        throw std::runtime_error("fichier non supprimé : " + ec.message());
    // The show folder goes with its last episode; a folder that still holds
    // files (or the podcasts folder itself) stays.
    if (file.has_parent_path() && file.parent_path() != core::podcast::podcasts_dir()) {
        std::error_code ignored;
        // fs::remove does not delete a folder that has contents, so its refusal is the emptiness
        // test and the error is dropped.
        fs::remove(file.parent_path(), ignored);
    }
    auto conn = pool.acquire();
    // Cleared last: if this statement fails after the file went, a repeated call finds no file,
    // returns 0 and clears the record then.
    repository::set_episode_file_path(*conn, episode_id, std::nullopt);
    return size;
}

// Owned jointly by the handle and the background job, so either may end first. The fields are
// accessed under the mutex, and outcome is not written again once done is true.
struct DownloadWaitHandle::Shared {
    std::mutex mutex;
    bool done = false;
    std::optional<std::string> outcome;
    std::vector<std::function<void()>> waiters;  // each resumes one awaiting task
};

asio::awaitable<std::optional<std::string>> DownloadWaitHandle::wait() const {
    // A copy in the coroutine frame keeps the state alive if the handle is destroyed while the
    // task is suspended.
    auto shared = shared_;
    auto executor = co_await asio::this_coro::executor;
    // Named first: GCC 12 may destroy a temporary of a co_await expression twice.
    auto initiate = [shared, executor](auto handler) {
            // The tracked executor keeps the workers up until the task resumes.
            auto back = asio::prefer(executor, asio::execution::outstanding_work.tracked);
            // std::function needs a copyable target and the completion handler may be move-only,
            // so it is held through a shared_ptr.
            auto held = std::make_shared<decltype(handler)>(std::move(handler));
            // Posting to the task's own executor keeps the coroutine from running on the blocking
            // thread that ended the wait.
            auto resume = [held, back] { asio::post(back, [held] { (*held)(); }); };
            std::unique_lock lock(shared->mutex);
            // Tested under the lock the job takes to set done: a waiter is either queued before
            // the job collects the list or sees done here, so no wake-up is lost.
            if (shared->done) {
                lock.unlock();
                resume();
                return;
            }
            shared->waiters.push_back(std::move(resume));
        };
    auto resumed = asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiate), asio::use_awaitable);
    co_await std::move(resumed);
    std::lock_guard lock(shared->mutex);
    co_return shared->outcome;
}

DownloadWaitHandle spawn_download_wait(std::shared_ptr<ProgressiveDownload> download, std::uint64_t minimum_bytes,
                                       std::chrono::nanoseconds time_limit) {
    DownloadWaitHandle handle;
    handle.shared_ = std::make_shared<DownloadWaitHandle::Shared>();
    auto work = [shared = handle.shared_, download = std::move(download), minimum_bytes, time_limit] {
        std::optional<std::string> outcome;
        try {
            // A standard exception becomes the outcome text; if it left the job, done would stay
            // false and the waiters would stay suspended.
            outcome = helper::download::wait_for_download(*download, minimum_bytes, time_limit).failure;
        } catch (const std::exception& e) {
            outcome = std::string(e.what());
        }
        std::vector<std::function<void()>> waiters;
        {
            std::lock_guard lock(shared->mutex);
            shared->done = true;
            shared->outcome = std::move(outcome);
            // Taken out under the lock and called after it is released, so that a resumed task
            // does not find the mutex still held by this job.
            waiters.swap(shared->waiters);
        }
        for (auto& resume : waiters) resume();
    };
    // Without a runtime on the calling thread the job gets its own detached thread; it owns all it
    // uses by value, so nobody has to join it.
    if (auto* rt = helper::task::current_runtime())
        rt->post_blocking(std::move(work));
    else
        std::thread(std::move(work)).detach();
    return handle;
}

}  // namespace tavrelo::service::podcast
