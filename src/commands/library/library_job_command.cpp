/*
 * Runs the long library jobs as coroutines and turns their outcome into what the page receives. An
 * import or rescan takes its settings from the arguments, awaits the service's run, then answers
 * either its counts or its tracks. The track list leaves through `ctx.raw_answer` as ready-made
 * text, while counts and the relocation's file number are returned as ordinary JSON. The service
 * errors caught here become `CommandError` with their message unchanged, so the texts the page
 * receives are those the service wrote.
 */
#include "commands/library/library_job_command.hpp"

#include <malloc.h>

#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "entity/record/record.hpp"
#include "entity/report_payload.hpp"
#include "helper/task/background_tasks.hpp"
#include "helper/task/runtime.hpp"
#include "service/library/folder_import.hpp"
#include "service/library/relocate.hpp"
#include "service/library/rescan.hpp"
#include "service/library/search_refresh_behind.hpp"

namespace tavrelo::commands::library {

namespace lib = service::library;
namespace task = helper::task;

namespace {

// The memory of the tracks written so far goes back to the system while
// the text grows: the allocator keeps what is freed otherwise.
void give_back_written_tracks() { ::malloc_trim(0); }

// The run's tracks answered as JSON text written from the records on the
// blocking pool: a tree of tens of thousands of objects took several times
// the text's size beside the tracks, and the records themselves go as they
// are written.
boost::asio::awaitable<Json> answer_tracks(CommandContext& ctx, std::vector<entity::TrackDetails> tracks) {
    // The lambda refers to `tracks` in this coroutine's frame, so the frame must stay suspended on
    // the await below until the pool has finished; returning earlier would leave the worker with a
    // dangling reference.
    auto writing = task::on_blocking_pool([&tracks] {
        constexpr std::size_t kTracksBetweenTrims = 2'048;
        // A smaller interval lowers the memory peak but calls the allocator's trim more often, and
        // each trim has to go through the heap.
        return entity::record::to_json_list_text_consuming(std::move(tracks), kTracksBetweenTrims,
                                                           &give_back_written_tracks);
    });
    // The text travels in the context, and the null returned next only fills the return type: a
    // caller that reads the returned value alone loses the list.
    ctx.raw_answer = co_await std::move(writing);
    co_return nullptr;
}

// The page's form of the answer: the run's counts alone.
Json answer_counts(const lib::RunCounts& counts) {
    // The values are matched by position, so their order must follow the fields of `ScanCounts`: a
    // run of 1,200 tracks with 30 added and 5 skipped answers 1200, 30, 5.
    return entity::record::to_json(entity::ScanCounts{counts.tracks, counts.added, counts.skipped});
}

}  // namespace

boost::asio::awaitable<Json> add_directory(CommandContext& ctx, LibraryIdDirectoryArgs args) {
    const auto library_id = args.library_id;
    std::string directory = args.directory;
    const AppHandle* app = ctx.app != nullptr ? ctx.app : app_handle();
    if (app == nullptr) throw CommandError("application indisponible");

    auto& flags = task::import_task_flags();
    // The claim is a local of the coroutine, so it lasts past the import, through the writing of
    // the answer. It is declared before the refresh hold and is therefore destroyed after it.
    auto claim = task::TaskClaim::try_claim(flags);
    if (!claim) throw CommandError("deja_en_cours");
    // A large import's search-index refresh starts once its answer is written.
    const lib::SearchRefreshBehindHold refresh_after_answer;
    const bool counts_only = args.counts_only.value_or(false);
    lib::RunCounts counts;
    std::vector<entity::TrackDetails> tracks;
    try {
        // The pointer chooses the mode: null asks for the tracks, non-null for counts written into
        // `counts`, which must outlive the await.
        auto run = lib::import_directory(*app, *ctx.state, library_id, std::move(directory), flags,
                                         counts_only ? &counts : nullptr);
        tracks = co_await std::move(run);
    } catch (const lib::IndexError& e) {
        throw CommandError(e.what());
    }
    if (counts_only) co_return answer_counts(counts);
    auto answer = answer_tracks(ctx, std::move(tracks));
    co_return co_await std::move(answer);
}

namespace {

// Gives the context's own handle priority over the process-wide one, and throws when neither
// exists, so callers can use the reference without a null check.
const AppHandle& app_of(const CommandContext& ctx) {
    const AppHandle* app = ctx.app != nullptr ? ctx.app : app_handle();
    if (app == nullptr) throw CommandError("application indisponible");
    return *app;
}

}  // namespace

// Needs neither an application handle nor a refresh hold, and answers the file count as a bare
// JSON number.
boost::asio::awaitable<Json> relocate_library_root(CommandContext& ctx, OldRootNewRootArgs args) {
    std::string old_root = args.old_root;
    std::string new_root = args.new_root;
    std::uint64_t files = 0;
    try {
        auto run = lib::relocate_library_root(*ctx.state, std::move(old_root), std::move(new_root));
        files = co_await std::move(run);
    } catch (const lib::RelocateError& e) {
        throw CommandError(e.what());
    }
    co_return files;
}

boost::asio::awaitable<Json> rescan_library(CommandContext& ctx, RescanLibraryArgs args) {
    const auto library_id = args.library_id;
    // Resolved before the run is created, so a missing handle ends the command with no folder
    // touched.
    const AppHandle& app = app_of(ctx);
    const lib::SearchRefreshBehindHold refresh_after_answer;
    const bool counts_only = args.counts_only.value_or(false);
    lib::RunCounts counts;
    std::vector<entity::TrackDetails> tracks;
    try {
        // No claim is taken here, unlike in the import: a refusal because a job is already running
        // comes out of the run as an error.
        auto run = lib::rescan_library(app, *ctx.state, library_id, counts_only ? &counts : nullptr);
        tracks = co_await std::move(run);
    } catch (const lib::RescanError& e) {
        throw CommandError(e.what());
    }
    if (counts_only) co_return answer_counts(counts);
    auto answer = answer_tracks(ctx, std::move(tracks));
    co_return co_await std::move(answer);
}

boost::asio::awaitable<Json> rescan_library_dir(CommandContext& ctx, RescanLibraryDirArgs args) {
    const auto library_id = args.library_id;
    std::string dir_id = args.dir_id;
    const AppHandle& app = app_of(ctx);
    const lib::SearchRefreshBehindHold refresh_after_answer;
    const bool counts_only = args.counts_only.value_or(false);
    lib::RunCounts counts;
    std::vector<entity::TrackDetails> tracks;
    // One folder's rescan can fail as a rescan or as an import, so both error types are
    // translated; the page sees only the message, not which of the two it was.
    try {
        auto run = lib::rescan_library_dir(app, *ctx.state, library_id, std::move(dir_id),
                                           counts_only ? &counts : nullptr);
        tracks = co_await std::move(run);
    } catch (const lib::RescanError& e) {
        throw CommandError(e.what());
    } catch (const lib::IndexError& e) {
        throw CommandError(e.what());
    }
    if (counts_only) co_return answer_counts(counts);
    auto answer = answer_tracks(ctx, std::move(tracks));
    co_return co_await std::move(answer);
}

// A plain function, not a coroutine: it returns the result of the request without awaiting the
// job's end.
Json cancel_task(CommandContext& ctx, TaskIdArgs args) { return task::request_cancel(args.task_id); }

}  // namespace tavrelo::commands::library
