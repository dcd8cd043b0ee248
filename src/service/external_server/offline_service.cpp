/*
 * Keeps chosen remote tracks as files on disk. The marks live in database rows: run_offline_worker
 * reads the pending ones, has make_offline_copy produce each file, and writes the result or the
 * failure back to the row. ensure_offline_worker starts a run only if it can claim
 * offline_worker_running, and the run gives that flag back when it ends. stop_offline_worker
 * reaches a copy in progress through a mutex-guarded pointer, next to a stopping flag that is not
 * cleared again. Files are deleted either together with their mark or later, as orphans that no
 * row names.
 */
#include "service/external_server/offline_service.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_set>

#include "app/app_handle.hpp"
#include "core/podcast/download_registry.hpp"
#include "core/podcast/podcast_files.hpp"
#include "core/remote/client.hpp"
#include "core/remote/remote_path.hpp"
#include "core/remote/stream_plan.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/files/reader.hpp"
#include "helper/log/log.hpp"
#include "helper/task/runtime.hpp"
#include "platform/files/file_move.hpp"
#include "platform/files/posix_file.hpp"
#include "repository/offline_track_repository.hpp"
#include "service/remote/remote_stream.hpp"

namespace tavrelo::service::external_server {

namespace fs = std::filesystem;
namespace db = helper::database;
namespace remote = core::remote;

std::atomic<bool> offline_worker_running{false};

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::service::external_server::offline_service";

// Without a handle from the caller the process's own is tried; if there is none either, the change
// goes unannounced.
void emit_changed(AppHandle* app) {
    if (app == nullptr) app = app_handle();
    if (app != nullptr) (void)emit_offline_changed(*app);
}

// Whether `file` lies inside the `servers-offline` folder once every link of
// its folders is resolved: a row naming another file never deletes it.
bool inside_offline_folder(const std::string& file) {
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(remote::servers_offline_dir(), ec);
    if (ec) return false;
    const fs::path target(file);
    // Only the parent folder is resolved below, so a link is judged by where it lies and not by
    // its target. A last part of "." or ".." would name a folder, hence the refusal.
    if (!target.has_filename() || target.filename() == "." || target.filename() == "..") return false;
    const fs::path folder = fs::weakly_canonical(target.parent_path(), ec);
    if (ec) return false;
    // The file must sit in a subfolder: with the root `servers-offline`,
    // `servers-offline/7/a.flac` passes and `servers-offline/a.flac` does not.
    return folder != root && helper::files::path_lies_under(folder.string(), root.string());
}

// A dangling link counts as existing, which a check that follows links would miss.
bool exists_no_follow(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

std::int64_t add_offline_tracks(db::Pool& pool, const std::vector<std::string>& paths) {
    std::int64_t count = 0;
    for (const auto& path : paths) {
        const auto parsed = remote::parse_remote_path(path);
        if (!parsed) continue;
        count += repository::insert_offline_track(pool, path, parsed->first);
    }
    return count;
}

void remove_offline_tracks(db::Pool& pool, const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        const auto deleted = repository::delete_offline_track(pool, path);
        // The row goes first and the result of unlink is not looked at: a file that could not be
        // deleted has lost its row, and remove_orphan_offline_copies can pick it up later.
        if (!deleted.deleted || !deleted.file) continue;
        // unlink removes a link itself, never what it points at.
        if (inside_offline_folder(*deleted.file)) ::unlink(deleted.file->c_str());
    }
}

std::size_t remove_orphan_offline_copies(db::Pool& pool, std::int64_t server_id) {
    const fs::path folder = remote::servers_offline_dir() / std::to_string(server_id);
    std::error_code ec;
    // The status is taken without following links, so a link standing in for the server's folder
    // is not walked. A missing folder gives 0.
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return 0;
    std::unordered_set<std::string> kept;
    for (auto& file : repository::offline_copy_files(pool, server_id))
        kept.insert(fs::path(file).lexically_normal().string());
    std::size_t removed = 0;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        const auto status = it->symlink_status(ec);
        if (ec || fs::is_directory(status)) continue;
        // Both sides are normalised as text only, so a different spelling of the same path still
        // matches and no link is resolved.
        if (kept.count(entry.lexically_normal().string())) continue;
        // A copy still downloading has no file in its row yet, and neither
        // has its partial file.
        std::string name = entry.string();
        // Downloads are registered under their final path, so `a.flac.part` is looked up as
        // `a.flac`.
        if (name.ends_with(".part")) name.resize(name.size() - 5);
        if (core::podcast::find_active_download(name)) continue;
        if (::unlink(entry.c_str()) == 0) ++removed;
    }
    if (removed > 0) LOG_INFO(kTarget, "☁️  {} copie(s) hors-ligne sans morceau supprimée(s)", removed);
    return removed;
}

std::vector<entity::OfflineTrackStatus> list_offline_tracks(db::Pool& pool) {
    return repository::list_offline_tracks(pool);
}

// Only rows change here; ensure_offline_worker has to be called for a new run. A run under way
// still skips the paths it has itself seen fail.
std::int64_t retry_offline_tracks(db::Pool& pool, const std::vector<std::string>& paths) {
    std::int64_t count = 0;
    for (const auto& path : paths) count += repository::clear_offline_failure(pool, path);
    return count;
}

bool is_permanent_refusal(std::string_view failure) {
    constexpr std::string_view prefix = "fichier refusé : HTTP ";
    if (!failure.starts_with(prefix)) return false;
    // The rest of the text must be the bare code: "HTTP 404" matches, while "HTTP 503" or a code
    // followed by more words does not. The prefix has to stay identical to the wording of the
    // download's failure.
    const std::string_view status = failure.substr(prefix.size());
    for (const std::string_view code : {"401", "403", "404", "410"})
        if (status == code) return true;
    return false;
}

namespace {

// Set once, at exit; the download of the copy in progress, so that the stop
// can cancel it.
std::atomic<bool> g_offline_stopping{false};
std::mutex g_offline_download_mutex;
std::shared_ptr<core::podcast::ProgressiveDownload> g_offline_download;

// Keeps `download` as the one a stop cancels while it lives.
class CurrentOfflineDownload {
public:
    explicit CurrentOfflineDownload(std::shared_ptr<core::podcast::ProgressiveDownload> download) {
        std::lock_guard lock(g_offline_download_mutex);
        g_offline_download = std::move(download);
        // Checked under the mutex after the pointer is set. stop_offline_worker sets the flag
        // before it takes the same mutex, so either it finds this download or the flag is already
        // seen here; no order of the two misses the cancel.
        if (g_offline_stopping.load()) core::podcast::cancel(*g_offline_download);
    }
    ~CurrentOfflineDownload() {
        std::lock_guard lock(g_offline_download_mutex);
        g_offline_download.reset();
    }
    CurrentOfflineDownload(const CurrentOfflineDownload&) = delete;
    CurrentOfflineDownload& operator=(const CurrentOfflineDownload&) = delete;
};

}  // namespace

void stop_offline_worker() noexcept {
    // The flag must be set before the lock is taken, as CurrentOfflineDownload relies on that
    // order.
    g_offline_stopping.store(true);
    std::lock_guard lock(g_offline_download_mutex);
    if (g_offline_download) core::podcast::cancel(*g_offline_download);
}

OfflineWorkerLimits& offline_worker_limits() {
    static OfflineWorkerLimits limits;
    return limits;
}

// Tries the cheapest source first: a file already at the offline path, then the stream cache, then
// a download. A copy whose row could not be written earlier is thus found again without fetching
// it twice. Exceptions from planning and from building the request come back as failure text.
std::variant<OfflineCopy, std::string> make_offline_copy(db::Pool& pool, const std::string& path) {
    remote::StreamPlan plan;
    try {
        plan = service::remote::plan_remote_stream(pool, path);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    const fs::path offline = remote::offline_copy_path(plan);
    std::error_code ec;
    fs::create_directories(offline.parent_path(), ec);
    if (ec) return ec.message();
    const fs::path cached = remote::stream_cache_path(plan);
    // A complete stream-cache copy is taken over; a link there is never
    // followed into another file.
    if (!exists_no_follow(offline) && platform::files::is_regular_file_no_follow(cached.string())) {
        // A true answer means the move failed; the file is then copied and the cached one stays
        // where it is.
        if (platform::files::move_file(cached.string(), offline.string())) {
            std::error_code copy_error;
            fs::copy_file(cached, offline, fs::copy_options::none, copy_error);
            if (copy_error) return copy_error.message();
        }
    }
    if (!exists_no_follow(offline)) {
        // If this file is already being downloaded, that download is joined, so two never write to
        // the same path.
        auto download = core::podcast::find_active_download(offline.string());
        if (!download) {
            core::remote::StreamRequest request;
            try {
                request = service::remote::remote_stream_request(pool, plan);
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
            download = core::podcast::start_download(request.url, offline.string(), plan.duration, {},
                                                     std::move(request.headers));
            if (plan.expected_size) core::podcast::set_expected_len(*download, *plan.expected_size);
        }
        // Lives to the end of this block, so a stop can cancel the download throughout the wait.
        const CurrentOfflineDownload current(download);
        const auto outcome = helper::download::wait_for_download(*download, helper::download::whole_download,
                                                                 offline_worker_limits().download_limit);
        if (outcome.failure) return *outcome.failure;
    }
    // The size is read from the disk and not from the plan, and anything but a regular file at
    // that name, such as a link, ends as a failure.
    const auto st_status = platform::files::link_status(offline.c_str());
    if (!st_status || !S_ISREG(st_status->st_mode))
        return std::error_code(errno ? errno : ENOENT, std::generic_category()).message();
    return OfflineCopy{offline.string(), static_cast<std::uint64_t>(st_status->st_size)};
}

boost::asio::awaitable<void> run_offline_worker(AppHandle* app, std::shared_ptr<db::Pool> pool) {
    // Failed rows can remain pending and the queue is read afresh each turn, so without this set
    // the first failing path would be picked again forever.
    std::set<std::string> failed;
    std::uint64_t count = 0;
    for (;;) {
        if (g_offline_stopping.load()) break;
        std::vector<std::string> queue;
        try {
            // Database work and copying run on the blocking pool, because a copy may wait for its
            // whole download and would hold up the coroutine's thread.
            auto reading = helper::task::on_blocking_pool([pool] { return repository::pending_offline_paths(*pool); });
            queue = co_await std::move(reading);
        } catch (const std::exception& e) {
            LOG_WARN(kTarget, "Fichiers hors ligne en attente non lus : {}", e.what());
            // An empty queue leaves `next` null, so a failed read ends the run.
            queue.clear();
        }
        const std::string* next = nullptr;
        for (const auto& path : queue)
            if (!failed.count(path)) {
                next = &path;
                break;
            }
        if (next == nullptr) break;
        const std::string path = *next;
        std::variant<OfflineCopy, std::string> outcome;
        try {
            auto copying = helper::task::on_blocking_pool([pool, path] { return make_offline_copy(*pool, path); });
            outcome = co_await std::move(copying);
        } catch (const std::exception& e) {
            outcome = std::string(e.what());
        }
        // A copy cut short by the exit is no failure: it stays pending.
        if (g_offline_stopping.load()) break;
        if (const auto* failure = std::get_if<std::string>(&outcome)) {
            if (remote::is_server_unreachable_error(*failure)) {
                LOG_INFO(kTarget, "☁️  Hors-ligne en pause : {}", *failure);
                // Ends the whole run, with nothing recorded against the track: pending tracks of
                // other servers wait for the next run as well.
                break;
            }
            LOG_WARN(kTarget, "☁️  Hors-ligne impossible pour {} : {}", path, *failure);
            failed.insert(path);
            // Kept with the row for the page; a refusal for good also keeps
            // it out of later runs until the listener retries.
            const bool refused = is_permanent_refusal(*failure);
            try {
                auto recording = helper::task::on_blocking_pool([pool, path, text = *failure, refused] {
                    repository::set_offline_failure(*pool, path, text, refused);
                });
                co_await std::move(recording);
            } catch (const std::exception& e) {
                LOG_WARN(kTarget, "☁️  Échec hors ligne non enregistré pour {} : {}", path, e.what());
            }
        } else {
            const auto& copy = std::get<OfflineCopy>(outcome);
            try {
                auto recording = helper::task::on_blocking_pool([pool, path, copy] {
                    repository::set_offline_copy(*pool, path, copy.file, static_cast<std::int64_t>(copy.size));
                });
                co_await std::move(recording);
            } catch (const std::exception& e) {
                // The copy is on disk; the next run records it. This run
                // must not pick the still-pending row again and again.
                LOG_WARN(kTarget, "☁️  Copie hors ligne non enregistrée pour {} : {}", path, e.what());
                failed.insert(path);
            }
            // Also reached when the row could not be written, so this counts files made, not rows
            // recorded.
            ++count;
        }
        emit_changed(app);
    }
    // The loop is left by `break` alone so that control comes here; a return inside it would leave
    // the flag true and block later runs.
    offline_worker_running.store(false);
    if (count > 0) LOG_INFO(kTarget, "☁️  {} morceau(x) gardé(s) hors ligne", count);
}

// The run keeps `app` as a plain pointer and uses it after each recorded outcome, so a non-null
// handle must outlive the run.
void ensure_offline_worker(AppHandle* app, std::shared_ptr<db::Pool> pool) {
    if (!pool || g_offline_stopping.load()) return;
    // The exchange tests and claims in one step: of two simultaneous calls, one reads false and
    // goes on, the other reads true and leaves.
    if (offline_worker_running.exchange(true)) return;
    helper::task::Runtime* rt = app != nullptr ? &app->runtime() : helper::task::current_runtime();
    if (rt == nullptr) {
        // Gives the claim back, since no run will exist to clear it.
        offline_worker_running.store(false);
        return;
    }
    helper::task::spawn_detached(*rt, run_offline_worker(app, std::move(pool)));
}

}  // namespace tavrelo::service::external_server
