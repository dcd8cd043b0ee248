#pragma once
// What long operations report: the outcome of an M3U import, the groups of
// a tag audit, the failed files of a batch of tag writes, and the listing
// and progress events of an import — the same two payloads for a folder
// import and a media-server catalogue import.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "entity/record/record.hpp"

namespace tavrelo {
class AppHandle;
}

namespace tavrelo::entity {

// The outcome of importing one playlist file.
struct M3uImportReport {
    std::string name;  // made unique in the profile with " (2)", " (3)"…
    std::int64_t playlist_id = 0;
    std::uint64_t added = 0;
    std::uint64_t missing = 0;  // entries without a library track
};
BOOST_DESCRIBE_STRUCT(M3uImportReport, (), (name, playlist_id, added, missing))
TAVRELO_RECORD(M3uImportReport)

// The counts of an import or a rescan of folders: the tracks indexed, those
// new to the library and the files passed over.
struct ScanCounts {
    std::uint64_t tracks = 0;
    std::uint64_t added = 0;
    std::uint64_t skipped = 0;
};
BOOST_DESCRIBE_STRUCT(ScanCounts, (), (tracks, added, skipped))
TAVRELO_RECORD(ScanCounts)

// What a repair of the track–artist links did: the tracks examined (with
// or without an artist tag), those whose tag gave more than one artist, the
// links that were missing, the names whose key had no artist yet, and the
// tracks whose main artist was set or changed.
struct ArtistLinkRepairReport {
    std::uint64_t tracks_seen = 0;
    std::uint64_t tracks_multi = 0;
    std::uint64_t links_created = 0;
    std::uint64_t artists_created = 0;
    std::uint64_t main_artist_fixed = 0;
};
BOOST_DESCRIBE_STRUCT(ArtistLinkRepairReport, (), (tracks_seen, tracks_multi, links_created, artists_created,
                                                   main_artist_fixed))
TAVRELO_RECORD(ArtistLinkRepairReport)

// One group of findings of a tag audit. `kind` is an issue code
// ("missing_title", "duplicate"…) and `severity` the group it is filed
// under ("essential", "coherence", "duplicate", "incomplete", "blocked").
// `samples` may hold fewer entries than `count`.
struct AuditIssue {
    std::string kind;
    std::string severity;
    std::uint64_t count = 0;
    std::vector<std::string> paths;
    std::vector<std::string> samples;
};
BOOST_DESCRIBE_STRUCT(AuditIssue, (), (kind, severity, count, paths, samples))
TAVRELO_RECORD(AuditIssue)

// A tag audit of a library: the tracks read and the groups of findings.
struct AuditSummary {
    std::uint64_t scanned = 0;
    std::vector<AuditIssue> groups;
};
BOOST_DESCRIBE_STRUCT(AuditSummary, (), (scanned, groups))
TAVRELO_RECORD(AuditSummary)

// One file on which a batch of tag writes failed. The key is "error", not
// the "message" of the path-and-message record.
struct BatchFailure {
    std::string path;
    std::string error;
};
BOOST_DESCRIBE_STRUCT(BatchFailure, (), (path, error))
TAVRELO_RECORD(BatchFailure)

// Payload of "import-start": a folder import begins.
struct ImportStartEvent {
    std::int64_t library_id = 0;
    std::string directory;
};
BOOST_DESCRIBE_STRUCT(ImportStartEvent, (), (library_id, directory))
TAVRELO_RECORD(ImportStartEvent)

// Payload of "import-listing": files found so far.
struct ImportListingEvent {
    std::int64_t library_id = 0;
    std::string directory;
    std::uint64_t found = 0;
};
BOOST_DESCRIBE_STRUCT(ImportListingEvent, (), (library_id, directory, found))
TAVRELO_RECORD(ImportListingEvent)

// Payload of "import-progress": one more file handled.
struct ImportProgressEvent {
    std::int64_t library_id = 0;
    std::string directory;
    std::uint64_t current = 0;
    std::uint64_t total = 0;
    std::uint64_t percent = 0;
    std::string file_name;
    std::uint64_t added = 0;
};
BOOST_DESCRIBE_STRUCT(ImportProgressEvent, (), (library_id, directory, current, total, percent, file_name, added))
TAVRELO_RECORD(ImportProgressEvent)

// Payload of "import-complete": the end of a folder's indexing.
struct ImportCompleteEvent {
    std::int64_t library_id = 0;
    std::string directory;
    std::uint64_t total = 0;  // files that ended in the results
    bool cancelled = false;
    std::uint64_t duration_ms = 0;
    std::uint64_t skipped = 0;  // files that failed in analysis or in the database
    // The first of them with the French reason of each, for the listener to be
    // told which files were refused and why (at most kSkippedFilesShown).
    std::vector<BatchFailure> skipped_files;
    // A media-server synchronisation that failed: its reason (key left out
    // otherwise).
    std::optional<std::string> error;
};
inline constexpr std::size_t kSkippedFilesShown = 20;
BOOST_DESCRIBE_STRUCT(ImportCompleteEvent, (), (library_id, directory, total, cancelled, duration_ms, skipped, skipped_files, error))
TAVRELO_RECORD(ImportCompleteEvent, .omit_when_absent = "error")

// Payload of "import-search-index": the search-index refresh that follows a
// large import's answer, under way (`active`) or ended with `rows` folded.
struct ImportSearchIndexEvent {
    std::int64_t library_id = 0;
    std::string directory;
    bool active = false;
    std::uint64_t rows = 0;
};
BOOST_DESCRIBE_STRUCT(ImportSearchIndexEvent, (), (library_id, directory, active, rows))
TAVRELO_RECORD(ImportSearchIndexEvent)

// Payload of "rescan-progress": files handled over all folders of a rescan.
struct RescanProgressEvent {
    std::int64_t library_id = 0;
    std::uint64_t current = 0;
    std::uint64_t total = 0;
};
BOOST_DESCRIBE_STRUCT(RescanProgressEvent, (), (library_id, current, total))
TAVRELO_RECORD(RescanProgressEvent)

// The overall progress of a whole-library rescan, lent to the indexing of
// each of its folders, which counts `current` up. Its spacing carries across
// the folders.
struct RescanProgress {
    std::int64_t library_id = 0;
    std::uint64_t current = 0;
    std::uint64_t total = 0;
    std::optional<std::chrono::steady_clock::time_point> last_emitted;
};

// Emits "rescan-progress" unless one went out less than 100 ms ago and
// `current` is still below `total`. Never fails: a lost event is dropped.
void emit_rescan_progress(RescanProgress& progress, const AppHandle& app) noexcept;

// Whole percent of `current` out of `total`, rounded down; 100 when there is
// nothing to do.
std::uint64_t import_percent(std::uint64_t current, std::uint64_t total) noexcept;

// What the catalogue import hands its progress callback.
struct ImportListed {
    std::uint64_t found = 0;
};
struct ImportFileDone {
    std::string file_name;
    std::uint64_t current = 0;
    std::uint64_t total = 0;
    std::uint64_t added = 0;
};
using ImportEvent = std::variant<ImportListed, ImportFileDone>;

// The progress callback of a media-server catalogue import: holds the
// application and what every event of one import shares. Emitting never
// fails and never throws — an event that cannot be written or delivered is
// lost, and the import goes on. Runs on the import's task, one report at a
// time, so the events leave in the order of the reports.
class ServerImportProgress {
public:
    ServerImportProgress(const AppHandle& app, std::int64_t library_id, std::string directory)
        : app_(&app), library_id_(library_id), directory_(std::move(directory)) {}

    void operator()(const ImportEvent& event) const noexcept;

private:
    const AppHandle* app_;
    std::int64_t library_id_;
    std::string directory_;
};

// One event: "import-listing" for a listing report, "import-progress" for a
// file report.
void emit_server_import_progress(const AppHandle& app, std::int64_t library_id, std::string_view directory,
                                 const ImportEvent& event) noexcept;

// Payload of "rescan-start".
struct RescanStartEvent {
    std::int64_t library_id = 0;
    std::string library_name;
};
BOOST_DESCRIBE_STRUCT(RescanStartEvent, (), (library_id, library_name))
TAVRELO_RECORD(RescanStartEvent)

// Payload of "rescan-complete".
struct RescanCompleteEvent {
    std::int64_t library_id = 0;
    std::string library_name;
    bool cancelled = false;
};
BOOST_DESCRIBE_STRUCT(RescanCompleteEvent, (), (library_id, library_name, cancelled))
TAVRELO_RECORD(RescanCompleteEvent)

// Two mount roots of one network share: the one a library folder was stored
// under and the one that holds the same folder now.
struct RemountSuggestion {
    std::string old_root;
    std::string new_root;
};
BOOST_DESCRIBE_STRUCT(RemountSuggestion, (), (old_root, new_root))
TAVRELO_RECORD(RemountSuggestion)

// A library folder a rescan could not reach.
struct UnavailableDir {
    std::string dir_id;
    std::string path;
    std::optional<RemountSuggestion> remount;  // null without a suggestion
};
BOOST_DESCRIBE_STRUCT(UnavailableDir, (), (dir_id, path, remount))
TAVRELO_RECORD(UnavailableDir)

// Payload of "library-dirs-unavailable": the folders in visiting order.
struct LibraryDirsUnavailableEvent {
    std::int64_t library_id = 0;
    std::vector<UnavailableDir> dirs;
};
BOOST_DESCRIBE_STRUCT(LibraryDirsUnavailableEvent, (), (library_id, dirs))
TAVRELO_RECORD(LibraryDirsUnavailableEvent)

}  // namespace tavrelo::entity
