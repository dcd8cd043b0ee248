/*
 * Sends the progress of imports and rescans to the application as JSON events, and sets up the
 * codecs of the report and event records. Import events go out one for one, while rescan progress
 * is thinned by time, with the moment of the last event kept in the RescanProgress that the caller
 * passes in each time. Both senders swallow what building or emitting an event throws, so the work
 * they report on carries on.
 */
#include "entity/report_payload.hpp"

#include <boost/json/value.hpp>

#include "app/app_handle.hpp"
#include "entity/record/codec.hpp"
#include "helper/task/throttle.hpp"

namespace tavrelo::entity {

TAVRELO_RECORD_CODEC(M3uImportReport)
TAVRELO_RECORD_CODEC(ScanCounts)
TAVRELO_RECORD_CODEC(ArtistLinkRepairReport)
TAVRELO_RECORD_CODEC(AuditIssue)
TAVRELO_RECORD_CODEC(AuditSummary)
TAVRELO_RECORD_CODEC(BatchFailure)
TAVRELO_RECORD_CODEC(ImportListingEvent)
TAVRELO_RECORD_CODEC(ImportSearchIndexEvent)
TAVRELO_RECORD_CODEC(ImportProgressEvent)
TAVRELO_RECORD_CODEC(ImportStartEvent)
TAVRELO_RECORD_CODEC(ImportCompleteEvent)
TAVRELO_RECORD_CODEC(RescanProgressEvent)
TAVRELO_RECORD_CODEC(RescanStartEvent)
TAVRELO_RECORD_CODEC(RescanCompleteEvent)
TAVRELO_RECORD_CODEC(RemountSuggestion)
TAVRELO_RECORD_CODEC(UnavailableDir)
TAVRELO_RECORD_CODEC(LibraryDirsUnavailableEvent)

std::uint64_t import_percent(std::uint64_t current, std::uint64_t total) noexcept {
    // An empty import counts as complete, which also avoids dividing by zero. Other results are
    // rounded down: 199 of 200 gives 99, so 100 is not shown before `current` reaches `total`.
    if (total == 0)
        return 100;
    // Widened so that a huge count cannot wrap the product.
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(current) * 100 / total);
}

void emit_server_import_progress(const AppHandle& app, std::int64_t library_id, std::string_view directory,
                                 const ImportEvent& event) noexcept {
    try {
        if (const auto* listed = std::get_if<ImportListed>(&event)) {
            app.emit("import-listing",
                     record::to_json(ImportListingEvent{library_id, std::string(directory), listed->found}));
            return;
        }
        // With the listing ruled out, a file must be what the event holds; if not, std::get throws
        // into the catch below and nothing is sent.
        const auto& done = std::get<ImportFileDone>(event);
        app.emit("import-progress",
                 record::to_json(ImportProgressEvent{library_id, std::string(directory), done.current, done.total,
                                                     import_percent(done.current, done.total), done.file_name,
                                                     done.added}));
    } catch (...) {
        // Progress is informative only: a lost event must not stop the import.
    }
}

void emit_rescan_progress(RescanProgress& progress, const AppHandle& app) noexcept {
    const auto now = helper::task::monotonic_now();
    // The first report and the one that reaches the total go out at once; those between wait for
    // the spacing. A clock reading before the last one counts as too early, and is tested ahead of
    // the subtraction.
    if (progress.last_emitted && progress.current < progress.total &&
        (now < *progress.last_emitted || now - *progress.last_emitted < helper::task::kProgressSpacing))
        return;
    // Set before the attempt, so a failed emit also waits out the spacing.
    progress.last_emitted = now;
    try {
        app.emit("rescan-progress",
                 record::to_json(RescanProgressEvent{progress.library_id, progress.current, progress.total}));
    } catch (...) {
        // the window may be gone; progress is only shown, never kept
    }
}

// `app_` is dereferenced without a test, so it must point to a live handle whenever this is
// called.
void ServerImportProgress::operator()(const ImportEvent& event) const noexcept {
    emit_server_import_progress(*app_, library_id_, directory_, event);
}

}  // namespace tavrelo::entity
