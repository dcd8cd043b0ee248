#pragma once
// Importing one folder of a library: the folder row, the listing with its
// "import-listing" events, the following of moved files, the analysis of
// new and changed files in parallel, written in batches of 8 (each in one
// immediate transaction, with "import-progress" events), the folder's
// figures and "import-complete", and the removal of what vanished.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "entity/catalogue_row.hpp"
#include "entity/library.hpp"
#include "entity/report_payload.hpp"
#include "repository/library/library_files_repository.hpp"
#include "service/library/import_options.hpp"
#include "service/library/library_service.hpp"

namespace tavrelo {
class AppHandle;
}
namespace tavrelo::state {
struct AppState;
}
namespace tavrelo::helper::task {
struct BackgroundTaskFlags;
}

namespace tavrelo::service::library {

// The folder's row for the library, inserted when it has none; `path` is
// used exactly as given. Blocking; throws IndexError.
entity::LibraryDir get_or_create_library_dir(helper::database::Pool& pool, std::int64_t library_id,
                                             const std::string& path);

// The cover of each folder met during one run, looked for, read and stored
// once however many of its files are analysed at the same time.
class FolderCoverCache {
public:
    // The folder's cover, computed by `compute` on the first call for that
    // folder; concurrent callers of the same folder wait for that one result.
    std::optional<std::string> cover_of(const std::string& folder,
                                        const std::function<std::optional<std::string>()>& compute);

private:
    struct Cell {
        std::once_flag once;
        std::optional<std::string> value;
    };
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<Cell>> cells_;
};

struct UnchangedFile {
    std::string file_id;
};
struct FailedFile {
    std::string error;
};
using ScanOutcome = std::variant<ScannedTrack, UnchangedFile, FailedFile>;

// Reads one audio file into a ScannedTrack with its cover (the first
// embedded picture, else its folder's picture). Every failure, an exception
// inside the probe included, becomes a FailedFile. Blocking.
ScanOutcome scan_file(const std::string& path, const std::filesystem::path& covers_dir, FolderCoverCache& covers);

// UnchangedFile when the indexed map holds the path with the file's current
// whole-second modification time; the file is then not opened. Otherwise
// scan_file. Blocking.
ScanOutcome scan_file_unless_unchanged(const std::string& path, const repository::library::IndexedFileMap& indexed,
                                       const std::filesystem::path& covers_dir, FolderCoverCache& covers);

struct ListedFiles {
    std::vector<std::string> files;       // in walk order
    std::vector<std::string> unreadable;  // folders not read, or not to the end
};

// Lists the audio files under `directory` on the blocking pool with
// "import-listing" events (the first at once, then at most one per 100 ms,
// and the final count). Nothing when the walk was cancelled through `flags`
// or the listing failed.
boost::asio::awaitable<std::optional<ListedFiles>> list_import_files(const AppHandle& app, std::string directory,
                                                                     std::int64_t library_id,
                                                                     const helper::task::BackgroundTaskFlags& flags);

// The library's file rows (repository::library::list_known_files) read on
// the blocking pool while the caller goes on, for a run that lists its
// folders meanwhile; none when they could not be read.
std::future<std::optional<repository::library::KnownFiles>> read_known_files_beside(
    std::shared_ptr<helper::database::Pool> pool, std::int64_t library_id);

// What a run tells a caller that asked for no track (the page, which shows
// a count): the tracks its list would hold, the new tracks it wrote and the
// files it skipped. A run adds its figures to those already there.
struct RunCounts {
    std::uint64_t tracks = 0;
    std::uint64_t added = 0;
    std::uint64_t skipped = 0;
};

// Indexes the listed `files` in batches of 8 on the blocking pool and
// answers every track of the run, unchanged ones included. A cancel is
// looked at before each batch. `rescan`, when given, counts the files of a
// whole-library rescan. `indexed`, when given, is the library's indexed
// files as the caller read them for the run (else they are read here).
// `counts`, when given, keeps no track: the answer is empty and the figures
// go there. Throws IndexError for the failures that end the run (folder
// row, cover migration, a transaction that cannot begin or commit).
boost::asio::awaitable<std::vector<entity::TrackDetails>> index_new_files(
    const AppHandle& app, std::string directory, std::vector<std::string> files, const state::AppState& state,
    const helper::task::BackgroundTaskFlags& flags, std::int64_t library_id, entity::RescanProgress* rescan,
    const repository::library::IndexedFileMap* indexed = nullptr, RunCounts* counts = nullptr);

// The whole import of one folder; the caller holds the "import" claim.
// Answers the tracks of the run (none when `counts` is given, which gets
// the run's figures); throws IndexError.
boost::asio::awaitable<std::vector<entity::TrackDetails>> import_directory(
    const AppHandle& app, const state::AppState& state, std::int64_t library_id, std::string directory,
    const helper::task::BackgroundTaskFlags& flags, RunCounts* counts = nullptr);

// Calls job(0) … job(n - 1) side by side on the threads that read an
// import's files and on the calling thread; rethrows the first exception a
// call threw once every call ended. For the passes over a whole listing;
// never from inside such a job.
void run_on_import_readers(std::size_t n, const std::function<void(std::size_t)>& job);

namespace testing {
// How many files past the oldest one the writer has not taken may be in
// analysis or analysed at once.
std::size_t analysed_window_files();
}  // namespace testing

}  // namespace tavrelo::service::library
