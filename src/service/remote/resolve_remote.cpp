#include "service/remote/resolve_remote.hpp"

#include <filesystem>
#include <system_error>

#include "core/podcast/download_registry.hpp"
#include "core/remote/client.hpp"
#include "core/remote/prepared_remote.hpp"
#include "core/remote/stream_cache.hpp"
#include "core/remote/stream_plan.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/string/unicode.hpp"
#include "helper/task/runtime.hpp"
#include "repository/offline_track_repository.hpp"
#include "service/remote/remote_stream.hpp"

namespace tavrelo::service::remote {

namespace db = helper::database;
namespace podcast = core::podcast;
using core::remote::forget_prepared_file;
using core::remote::register_prepared_track;
using core::remote::is_remote_path;
using core::remote::stream_cache_path;
using core::remote::StreamPlan;
using core::remote::sweep_stream_cache;
using core::remote::touch_file;

namespace {

bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

struct Lookup {
    std::optional<std::string> error;
    std::optional<std::string> ready_file;                    // nothing to wait for
    std::shared_ptr<podcast::ProgressiveDownload> download;  // the download to wait for
    std::string file;
    bool dsd = false;
};

// A stream that failed leaves no file: the tracks prepared on it are
// forgotten, unless a new download of the same file has started since.
// `failed` is the download that failed, which may still be registered for a
// moment after its waiters heard of the failure.
void forget_failed_stream(const std::string& file, const podcast::ProgressiveDownload* failed) {
    if (exists(file)) return;
    if (const auto active = podcast::find_active_download(file); active && active.get() != failed) return;
    forget_prepared_file(file);
}

// After a download into the stream cache, the cache is brought back under
// its bound; after a failed one, its file is forgotten.
void after_stream(const podcast::DownloadOutcome& outcome) {
    if (!outcome.ok()) {
        forget_failed_stream(outcome.dest_path, nullptr);
        return;
    }
    if (auto* rt = helper::task::current_runtime())
        rt->post_blocking([] { sweep_stream_cache(); });
    else
        sweep_stream_cache();
}

Lookup look_up(db::Pool& pool, const std::string& path, RemoteWait wait) {
    Lookup out;
    try {
        if (auto file = repository::find_offline_copy_file(pool, path); file && exists(*file)) {
            out.ready_file = std::move(*file);
            return out;
        }
    } catch (const std::exception&) {
        // A failing look-up counts as no offline copy: the track is streamed.
    }
    StreamPlan plan;
    try {
        plan = plan_remote_stream(pool, path);
    } catch (const std::exception& e) {
        out.error = e.what();
        return out;
    }
    out.dsd = plan.dsd;
    out.file = stream_cache_path(plan).string();
    if (exists(out.file)) {
        touch_file(out.file);
        out.ready_file = out.file;
        return out;
    }
    if (auto running = podcast::find_active_download(out.file)) {
        // A download that failed and kept its bytes for a play that never
        // opened them: this play downloads again.
        if (!running->progress().error) {
            if (wait == RemoteWait::start && !plan.dsd) running->want_partial();
            out.download = std::move(running);
            return out;
        }
        podcast::discard_failed_download(out.file);
    }
    core::remote::StreamRequest request;
    try {
        request = remote_stream_request(pool, plan);
    } catch (const std::exception& e) {
        out.error = e.what();
        return out;
    }
    out.download = podcast::start_download(request.url, out.file, plan.duration, after_stream, std::move(request.headers),
                                           wait == RemoteWait::start && !plan.dsd);
    if (plan.expected_size) podcast::set_expected_len(*out.download, *plan.expected_size);
    return out;
}

}  // namespace

RemoteWaitLimits& remote_wait_limits() {
    static RemoteWaitLimits limits;
    return limits;
}

std::function<void(const helper::download::ProgressiveDownload&)>& after_remote_look_up() {
    static std::function<void(const helper::download::ProgressiveDownload&)> hook;
    return hook;
}

boost::asio::awaitable<std::optional<std::string>> resolve_remote_track(std::shared_ptr<db::Pool> pool,
                                                                         std::string path, RemoteWait wait) {
    if (path.size() < 9 || !is_remote_path(path) || !helper::string::is_valid_utf8(path)) co_return std::nullopt;
    // An embedded NUL would make the system calls read another path.
    if (path.find('\0') != std::string::npos) co_return std::string("chemin distant invalide");
    if (!pool) co_return std::string("base de données indisponible");
    auto lookup_job = helper::task::on_blocking_pool([pool, path, wait] { return look_up(*pool, path, wait); });
    Lookup found = co_await std::move(lookup_job);
    if (found.error) co_return found.error;
    if (found.ready_file) {
        register_prepared_track(path, *found.ready_file);
        co_return std::nullopt;
    }
    if (const auto& hook = after_remote_look_up()) hook(*found.download);
    register_prepared_track(path, found.file);
    if (wait == RemoteWait::start && found.dsd) wait = RemoteWait::whole;
    // A download that failed before the entry was made: its end has been
    // heard already. What it kept for this play's wait still plays (below).
    if (found.download->progress().error && !(wait == RemoteWait::start && found.download->partial_kept()))
        forget_failed_stream(found.file, found.download.get());
    if (wait == RemoteWait::none) co_return std::nullopt;
    const auto limits = remote_wait_limits();
    const std::uint64_t minimum = wait == RemoteWait::whole ? helper::download::whole_download : limits.start_bytes;
    const auto limit = wait == RemoteWait::whole ? limits.whole_limit : limits.start_limit;
    auto download = found.download;
    std::optional<std::string> failure;
    try {
        auto wait_job = helper::task::on_blocking_pool(
            [download, minimum, limit] { return helper::download::wait_for_download(*download, minimum, limit); });
        auto outcome = co_await std::move(wait_job);
        failure = outcome.failure;
    } catch (const std::exception& e) {
        failure = std::string("attente du téléchargement impossible : ") + e.what();
    }
    // What came before the failure plays, and the failure comes where it
    // ends, as for an episode.
    if (failure && wait == RemoteWait::start && download->partial_kept()) co_return std::nullopt;
    // A download still running (a wait that ran out of time) keeps its entry.
    if (failure && download->progress().error) forget_failed_stream(found.file, download.get());
    co_return failure;
}

}  // namespace tavrelo::service::remote
