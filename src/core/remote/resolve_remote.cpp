/*
 * Resolves the path of a media-server track to a playable local file, waiting for a running
 * download if need be. look_up does the blocking part: an offline copy wins, then the server
 * account must exist and be enabled, then the file of an earlier preparation is used. The
 * coroutine registers the file under the track's path and, when it is still downloading, waits for
 * the bytes the caller needs. An empty result means success, a string is the failure text.
 */
#include "core/remote/resolve_remote.hpp"

#include <filesystem>
#include <system_error>

#include "core/podcast/download_registry.hpp"
#include "core/remote/prepared_remote.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/task/runtime.hpp"
#include "repository/media_server_repository.hpp"

namespace tavrelo::core::remote {

namespace db = helper::database;

namespace {

// A file system error reads as "no such file" instead of throwing, and a symbolic link is judged
// by its target.
bool regular_file(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// The dsf and dff files are only playable once whole.
bool needs_whole_file(const std::string& file) {
    auto dot = file.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = file.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext == "dsf" || ext == "dff";
}

// What look_up found: on return exactly one of error, ready_file and download is set.
struct Lookup {
    std::optional<std::string> error;
    std::optional<std::string> ready_file;                    // nothing to wait for
    std::shared_ptr<podcast::ProgressiveDownload> download;  // running download of `file`
    std::string file;
};

Lookup look_up(db::Pool& pool, const std::string& path) {
    Lookup out;
    try {
        auto row = pool.fetch_optional("SELECT file FROM offline_tracks WHERE path = ? AND file IS NOT NULL",
                                       db::params(path));
        if (row) {
            std::string file = row->get_text("file");
            // A row whose file has vanished from the disk falls through to the server checks.
            if (regular_file(file)) {
                out.ready_file = file;
                return out;
            }
        }
    } catch (const std::exception&) {
        // A failing look-up counts as no offline copy.
    }
    auto parsed = parse_remote_path(path);
    if (!parsed) {
        out.error = "chemin distant invalide";
        return out;
    }
    try {
        auto conn = pool.acquire();
        auto server = repository::get_media_server(*conn, parsed->first);
        if (!server) {
            out.error = "serveur supprimé";
            return out;
        }
        // A disabled account blocks the stream cache too; only the offline copy above still plays.
        if (!server->enabled) {
            out.error = "serveur désactivé";
            return out;
        }
    } catch (const std::exception& e) {
        out.error = e.what();
        return out;
    }
    // The stream-cache file of an earlier preparation: reused when present
    // or still downloading.
    if (auto known = lookup_prepared_remote(path)) {
        out.file = known->local_path;
        if (auto download = podcast::find_active_download(known->local_path)) {
            out.download = std::move(download);
            return out;
        }
        if (regular_file(known->local_path)) {
            touch_file(known->local_path);
            out.ready_file = known->local_path;
            return out;
        }
    }
    // Nothing here starts a download: a track with no known preparation, or whose cached file is
    // gone, ends in this error.
    out.error = "le serveur ne donne pas de fichier pour ce morceau";
    return out;
}

}  // namespace

RemoteWaitLimits& remote_wait_limits() {
    static RemoteWaitLimits limits;
    return limits;
}

// The parameters are taken by value so that they live in the coroutine's frame across its
// suspensions.
boost::asio::awaitable<std::optional<std::string>> resolve_remote_track(std::shared_ptr<db::Pool> pool,
                                                                         std::string path, RemoteWait wait) {
    if (!is_remote_path(path)) co_return std::nullopt;
    // An embedded NUL would make the system calls read another path.
    if (path.find('\0') != std::string::npos) co_return std::string("chemin distant invalide");
    if (!pool) co_return std::string("base de données indisponible");
    auto lookup_job = helper::task::on_blocking_pool([pool, path] { return look_up(*pool, path); });
    Lookup found = co_await std::move(lookup_job);
    if (found.error) co_return found.error;
    if (found.ready_file) {
        register_prepared_track(path, *found.ready_file);
        co_return std::nullopt;
    }
    // Registered before any wait, so the path already has its file when the caller chose not to
    // wait.
    register_prepared_track(path, found.file);
    // Only start is raised: for "a.dsf" it becomes whole, while none stays none.
    if (wait == RemoteWait::start && needs_whole_file(found.file)) wait = RemoteWait::whole;
    if (wait == RemoteWait::none) co_return std::nullopt;
    const auto limits = remote_wait_limits();
    const std::uint64_t minimum = wait == RemoteWait::whole ? helper::download::whole_download : limits.start_bytes;
    const auto limit = wait == RemoteWait::whole ? limits.whole_limit : limits.start_limit;
    auto download = found.download;
    // The captured shared pointer keeps the download alive while a blocking-pool thread waits on
    // it.
    auto wait_job = helper::task::on_blocking_pool(
        [download, minimum, limit] { return helper::download::wait_for_download(*download, minimum, limit); });
    auto outcome = co_await std::move(wait_job);
    co_return outcome.failure;
}

}  // namespace tavrelo::core::remote
