/*
 * Brings a library's stored tracks in step with its source, either whole or for one folder. A
 * whole rescan of a library tied to a server is handed to the server sync; otherwise it lists the
 * reachable folders, follows moved files across them, then indexes and prunes folder by folder and
 * mends the albums last. The shared import flags carry both the claim that keeps two jobs apart
 * and the cancel request, which is looked at between steps. Blocking work goes to the pool and is
 * awaited before the coroutine goes on, except the first read of the file rows, which runs beside
 * the listing.
 */
#include "service/library/rescan.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "app/app_handle.hpp"
#include "core/network_player/job_errors.hpp"
#include "entity/report_payload.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/log/log.hpp"
#include "helper/task/background_tasks.hpp"
#include "helper/task/runtime.hpp"
#include "repository/library/library_dirs_repository.hpp"
#include "repository/library/library_files_repository.hpp"
#include "repository/library/library_repository.hpp"
#include "service/external_server/sync_service.hpp"
#include "service/library/folder_access.hpp"
#include "service/library/folder_import.hpp"
#include "service/library/library_service.hpp"
#include "service/library/missing_files.hpp"
#include "app/app_state.hpp"

namespace tavrelo::service::library {

namespace repo = repository::library;
namespace task = helper::task;

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::commands::library::library_command";

// Being noexcept, it can be called between any two steps without a failed emission cutting the run
// short.
template <class Record>
void emit_event(const AppHandle& app, std::string_view event, const Record& record) noexcept {
    try {
        app.emit(event, entity::record::to_json(record));
    } catch (...) {
        // Progress is informative: a lost event never stops the rescan.
    }
}

// A failed read looks the same to the caller as an unknown library: both give none, and only the
// log tells them apart.
std::optional<entity::Library> find_library(helper::database::Pool& pool, std::int64_t library_id) {
    try {
        return repo::fetch_libraries(pool, library_id);
    } catch (const std::exception& e) {
        LOG_WARN(kTarget, "Bibliothèque non lue : {}", e.what());
        return std::nullopt;
    }
}

// Pairs a folder with the result of its walk, so that indexing and pruning later work from the
// same listing and the disk is not walked again.
struct ListedDir {
    entity::LibraryDir dir;
    ListedFiles listing;
};

}  // namespace

boost::asio::awaitable<std::vector<entity::TrackDetails>> rescan_library(const AppHandle& app,
                                                                         const state::AppState& state,
                                                                         std::int64_t library_id,
                                                                         RunCounts* counts) {
    auto& pool = *state.db;
    auto& flags = task::import_task_flags();

    auto lookup = task::on_blocking_pool([&pool, library_id] { return find_library(pool, library_id); });
    const auto mirrored = co_await std::move(lookup);
    // When the library could not be read, this test is false and the run goes on as for a library
    // of folders. `counts` is not filled on the mirrored path.
    if (mirrored && mirrored->server_id) {
        auto claim = task::TaskClaim::try_claim(flags);
        if (!claim) throw RescanError(core::network_player::already_running_error());
        // A mirrored library is brought in step by its server's catalogue
        // instead of its folders.
        std::optional<std::string> failure;
        // Only SyncError is turned into a RescanError; anything else leaves the coroutine as it
        // is.
        try {
            auto sync = external_server::sync_library(app, state.db, library_id);
            co_await std::move(sync);
        } catch (const external_server::SyncError& e) {
            failure = e.what();
        }
        if (failure) throw RescanError(*failure);
        co_return std::vector<entity::TrackDetails>{};
    }

    std::vector<entity::LibraryDir> dirs;
    std::string failure;
    try {
        auto load = task::on_blocking_pool([&pool, library_id] { return repo::list_active_library_dirs(pool, library_id); });
        dirs = co_await std::move(load);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!failure.empty()) throw RescanError("Lecture des dossiers de la bibliothèque impossible : " + failure);
    // Both checks on the folders come before the claim and the start event, so a library without
    // folders is refused even while another job runs, and the page sees no rescan begin.
    if (dirs.empty()) throw RescanError("Aucun dossier enregistré dans cette bibliothèque");

    // The claim lives in this frame until the coroutine returns or throws, and so covers listing,
    // indexing, pruning and mending as one job.
    auto claim = task::TaskClaim::try_claim(flags);
    if (!claim) throw RescanError(core::network_player::already_running_error());

    // Read again now that the job is claimed, since the first answer dates from before the claim.
    // The row serves only for the name in the events, which is empty if this read fails.
    auto again = task::on_blocking_pool([&pool, library_id] { return find_library(pool, library_id); });
    const auto library = co_await std::move(again);
    const std::string library_name = library ? library->name : std::string();
    emit_event(app, "rescan-start", entity::RescanStartEvent{library_id, library_name});

    // Listing pass: every reachable folder before any is indexed, while the
    // library's file rows are read beside it.
    auto known_read = read_known_files_beside(state.db, library_id);
    std::vector<entity::UnavailableDir> unavailable;
    std::vector<ListedDir> listed;
    for (const auto& dir : dirs) {
        auto check = task::on_blocking_pool([&pool, &dir] { return check_dir_accessible(pool, dir); });
        if (auto missing = co_await std::move(check)) {
            // An inaccessible folder never enters `listed`: its path is not among the roots given
            // to the diff and no prune runs for it, so an unplugged disk is not mistaken for a
            // folder whose files were all deleted. The page is told of it at the end.
            unavailable.push_back(std::move(*missing));
            continue;
        }
        auto listing_job = list_import_files(app, dir.path, library_id, flags);
        auto listing = co_await std::move(listing_job);
        // The folders listed so far are still indexed unless a cancel was requested: if the third
        // of four walks fails, the first two go on and the last two are left as they were.
        if (!listing) break;  // cancelled, or the walk failed: the other folders wait
        listed.push_back({dir, std::move(*listing)});
    }

    // The library's file rows, read for the moves and again only once a
    // step may have changed them (moves followed, a folder written): each
    // folder's unchanged test and removal of vanished files start from them.
    std::optional<repo::KnownFiles> known;
    // Leaves `known` empty on a database error, which turns the pointers passed to later steps
    // into null. It blocks, so it is called from pool tasks.
    auto read_known = [&pool, &known, library_id] {
        try {
            auto conn = pool.acquire();
            known = repo::list_known_files(*conn, library_id);
        } catch (const helper::database::DatabaseError&) {
            known.reset();  // each step reads them itself
        }
    };
    if (!flags.cancel_requested.load() && !listed.empty()) {
        // Captures the coroutine's locals by reference, which holds because the task is awaited at
        // once and nothing else touches them meanwhile.
        auto diff = task::on_blocking_pool([&] {
            std::vector<std::string> roots, files, unreadable;
            // The lists of all folders are merged before comparing, so that a file moved from one
            // folder of the library to another can be seen as a move. Compared folder by folder,
            // it would be missing from one and new in the other.
            for (const auto& l : listed) {
                roots.push_back(l.dir.path);
                files.insert(files.end(), l.listing.files.begin(), l.listing.files.end());
                unreadable.insert(unreadable.end(), l.listing.unreadable.begin(), l.listing.unreadable.end());
            }
            // Waiting for the rows read beside the listing happens on the pool thread, so a slow
            // read does not hold up the thread that runs the coroutine.
            known = known_read.get();
            std::uint64_t followed = 0;
            try {
                followed = diff_library_files(pool, library_id, roots, files, unreadable, known ? &*known : nullptr);
            } catch (const std::exception& e) {
                LOG_WARN(kTarget, "📁 Renommages non suivis : {}", e.what());
                // Only whether the count is above zero matters, so 1 is enough to force a fresh
                // read.
                followed = 1;  // what it changed before failing is unknown
            }
            if (followed > 0) read_known();
        });
        co_await std::move(diff);
    }

    // One record serves the whole run. Folders of 300 and 200 files give a total of 500 from the
    // first event on, and each folder's run receives the same record, so the figure does not start
    // over at the second folder.
    entity::RescanProgress progress{library_id, 0, 0, std::nullopt};
    for (const auto& l : listed) progress.total += l.listing.files.size();
    emit_rescan_progress(progress, app);

    std::vector<entity::TrackDetails> tracks;
    // True for the first folder only, whose rows come from the diff step. With three folders, the
    // second and third each read the rows again.
    bool known_current = true;
    for (auto& l : listed) {
        if (flags.cancel_requested.load()) break;
        if (!known_current) {
            auto reading = task::on_blocking_pool(read_known);
            co_await std::move(reading);
        }
        // Cleared before the run, not after it, so that a folder that fails midway also makes the
        // next one read afresh.
        known_current = false;  // this folder's run writes rows
        std::vector<entity::TrackDetails> folder_tracks;
        std::string error;
        try {
            auto index = index_new_files(app, l.dir.path, l.listing.files, state, flags, library_id, &progress,
                                         known ? &known->indexed : nullptr, counts);
            folder_tracks = co_await std::move(index);
        } catch (const std::exception& e) {
            error = e.what();
        }
        // A folder that failed is not pruned, and the remaining folders still get their turn.
        if (!error.empty()) {
            LOG_ERROR(kTarget, "Erreur rescan dossier {}: {}", l.dir.name, error);
            continue;
        }
        tracks.insert(tracks.end(), std::make_move_iterator(folder_tracks.begin()),
                      std::make_move_iterator(folder_tracks.end()));
        // After a cancel the folder may be only partly indexed, so its vanished files are left for
        // a later run; the tracks already gathered are still returned.
        if (flags.cancel_requested.load()) continue;
        // Must follow the diff: a renamed file is also absent from the listing under its old path,
        // and would be removed here had its row not been moved first. A failure is logged and the
        // next folder goes on.
        auto prune = task::on_blocking_pool([&pool, &l, &known, library_id] {
            try {
                validate_missing_files(l.dir.path, l.listing.files, l.listing.unreadable, library_id, pool,
                                       known ? &*known : nullptr);
            } catch (const std::exception& e) {
                LOG_WARN(kTarget, "📁 Fichiers disparus de {} non retirés : {}", l.dir.path, e.what());
            }
        });
        co_await std::move(prune);
    }
    if (!flags.cancel_requested.load() && !listed.empty()) {
        // What earlier runs left wrong (an album kept a compilation after
        // its artist was corrected, an artist without tracks) is mended.
        auto heal = task::on_blocking_pool([&pool, library_id] { heal_library_albums(pool, library_id); });
        co_await std::move(heal);
    }
    // The last figure always goes out, also when a cancel or a failed folder
    // left the count short.
    if (progress.current < progress.total) {
        progress.last_emitted.reset();
        emit_rescan_progress(progress, app);
    }

    // Reached after a cancel too; the flag in the closing event tells the page whether the run was
    // cut short.
    emit_dirs_unavailable(app, library_id, unavailable);
    emit_event(app, "rescan-complete",
               entity::RescanCompleteEvent{library_id, library_name, flags.cancel_requested.load()});
    co_return tracks;
}

// Checks that the folder belongs to the library and can be reached, then claims the job and leaves
// the rest to `import_directory`. An unreachable folder is not an error: the page gets the event
// and the caller an empty list, without the job having been claimed.
boost::asio::awaitable<std::vector<entity::TrackDetails>> rescan_library_dir(const AppHandle& app,
                                                                             const state::AppState& state,
                                                                             std::int64_t library_id,
                                                                             std::string dir_id,
                                                                             RunCounts* counts) {
    auto& pool = *state.db;
    std::vector<entity::LibraryDir> dirs;
    std::string failure;
    try {
        auto load = task::on_blocking_pool([&pool, library_id] { return repo::list_library_dirs(pool, library_id); });
        dirs = co_await std::move(load);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!failure.empty()) throw RescanError("Lecture des dossiers impossible : " + failure);
    auto it = std::find_if(dirs.begin(), dirs.end(), [&](const entity::LibraryDir& d) { return d.id == dir_id; });
    if (it == dirs.end()) throw RescanError("Dossier introuvable");
    const entity::LibraryDir dir = *it;

    auto check = task::on_blocking_pool([&pool, &dir] { return check_dir_accessible(pool, dir); });
    if (auto missing = co_await std::move(check)) {
        emit_dirs_unavailable(app, library_id, {std::move(*missing)});
        co_return std::vector<entity::TrackDetails>{};
    }

    auto& flags = task::import_task_flags();
    auto claim = task::TaskClaim::try_claim(flags);
    if (!claim) throw RescanError(core::network_player::already_running_error());
    auto run = import_directory(app, state, library_id, dir.path, flags, counts);
    // Awaited here rather than returned as a task, because the claim and `dir` live in this frame
    // and must last until the import ends.
    co_return co_await std::move(run);
}

}  // namespace tavrelo::service::library
