#include "service/library/folder_import.hpp"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "app/app_handle.hpp"
#include "core/audio_metadata/audio_probe.hpp"
#include "core/audio_metadata/metadata_error.hpp"
#include "core/audio_metadata/folder_cover.hpp"
#include "core/audio_metadata/injector/injector.hpp"
#include "entity/record/record.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/database/transaction_state.hpp"
#include "helper/ffmpeg/ffmpeg_error.hpp"
#include "helper/files/app_dirs.hpp"
#include "helper/files/reader.hpp"
#include "helper/library/cover_store.hpp"
#include "helper/log/log.hpp"
#include "helper/string/unicode.hpp"
#include "helper/task/runtime.hpp"
#include "helper/task/sleep.hpp"
#include "helper/task/throttle.hpp"
#include "helper/uuid/uuid_v4.hpp"
#include "platform/files/posix_file.hpp"
#include "repository/catalogue_repository.hpp"
#include "repository/library/import_index_repository.hpp"
#include "repository/library/library_dirs_repository.hpp"
#include "repository/library/search_index_repository.hpp"
#include "repository/library/trigger_work_aside.hpp"
#include "service/cover_migration_service.hpp"
#include "service/library/missing_files.hpp"
#include "service/library/search_refresh_behind.hpp"
#include "app/app_state.hpp"

namespace tavrelo::service::library {

namespace db = helper::database;
namespace fs = std::filesystem;
namespace catalogue_repo = repository;
namespace repo_lib = repository::library;
namespace str = helper::string;
namespace task = helper::task;

namespace {

// The files written in one transaction: eight, as the import's progress and
// its cancel points have always counted them. A batch holds the write lock a
// few milliseconds.
constexpr std::size_t kBatchSize = 8;

// The threads that analyse a run's files: the pool's seven and one of the
// run's own.
constexpr std::size_t kReaders = 8;

// How many files past the oldest one not yet handed to the writer may be in
// analysis or analysed (besides the batch being written): a run holds a
// hundred or so analysed files whatever the listing's size.
constexpr std::size_t kAnalysedWindowFiles = 16 * kReaders;
// The readers, once the window is full, sleep until the writer has taken
// this many files of it. Woken at each batch taken, they woke on a busy
// machine onto the writer's processor and put it off at every batch (about
// a millisecond a batch); half a window leaves them the writer's time for
// eight batches to fill it again.
constexpr std::size_t kWindowRefillFiles = kAnalysedWindowFiles / 2;

// The page cache of the connection writing a batch, in KiB. A connection
// may keep 64 MB of pages, and an import touches every page of the
// catalogue's indexes, so its connection would hold that much for the run;
// the batches keep only the upper levels of the indexes warm, which this
// holds.
constexpr std::int64_t kImportPageCacheKib = 16'000;

// The write-ahead log's size, in pages, at which a batch's own commit
// copies it back into the database. At SQLite's 1,000 that copy with its
// two syncs took a fifth of the writer's time; the run's checkpoint thread
// (ImportCheckpointer) copies the log while the next batches are written,
// and this is only the bound when that thread could not start.
constexpr std::int64_t kImportAutoCheckpointPages = 8'000;

// The log's size, in pages (about 64 MB), past which the writer ends the
// thread's copy and copies the few pages left itself after a commit, so
// that the next batch starts the log again from its beginning: a copy made
// while batches keep coming never catches up with the log's end, and the
// log would otherwise grow for the whole run. The writer's copy syncs the
// log and the database (two waits for the disk, however little is left):
// past 16 MB it copied 639 times in a 200,000-file import, 9-10 s of the
// writer's time off its processor. Past 64 MB it copies about 60 times
// (0.3-0.5 s); the log then starts again mostly without its copy, once one
// of the thread's or the connection's automatic checkpoint
// (kImportAutoCheckpointPages) has reached the log's end between batches.
constexpr std::int64_t kImportLogRestartPages = 16'000;

// The connection writing the batches keeps the import's page cache and
// checkpoint size while it writes them (the pages above the cache's limit
// are freed at once) and gets back its own values after, so that the next
// user of the pooled connection finds it as the pool made it.
// With `triggers_off` (a first import that does their work itself:
// repository/library/trigger_work_aside.hpp) its triggers are off too.
struct ImportConnectionTuning {
    ImportConnectionTuning(db::Connection& conn, bool triggers_off)
        : cache(conn, kImportPageCacheKib), checkpoints(conn, kImportAutoCheckpointPages) {
        if (triggers_off) triggers.emplace(conn);
    }
    bool triggers_are_off() const { return triggers && triggers->active(); }
    db::ScopedPageCache cache;
    db::ScopedAutoCheckpoint checkpoints;
    std::optional<db::ScopedTriggersOff> triggers;
};

// From how many connections in the pool the run keeps its writing
// connection, with the settings above, from its first batch to its last:
// taking it again for each batch ran six statements of settings a batch
// (each setting read, changed and put back) besides the acquisition. A
// smaller pool gets the connection back between batches: the checkpoint
// thread and the program's other callers need one.
constexpr std::size_t kHoldWriterFromConnections = 3;

// The page cache of a connection that reads the unchanged files' tracks,
// in KiB. Eight of them read side by side, each touching pages all over the
// catalogue: at the pool's 64 MB each they held hundreds of megabytes after
// a large rescan. What they read is in the system's file cache anyway.
constexpr std::int64_t kStoredReadCacheKib = 4'000;

// Copies the write-ahead log back into the database ("PRAGMA
// wal_checkpoint(PASSIVE)", which never takes the write lock) on a thread
// of its own, woken by each commit of the run, so that the thread writing
// the batches never does it. Other connections then find little left to
// copy when their own commit checkpoints.
class ImportCheckpointer {
public:
    explicit ImportCheckpointer(db::Pool& pool) : pool_(pool) {
        try {
            thread_ = std::thread([this] { loop(); });
        } catch (const std::system_error&) {
            // No thread to spare: the batches' commits copy the log.
        }
    }
    ~ImportCheckpointer() {
        {
            std::lock_guard hold(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    ImportCheckpointer(const ImportCheckpointer&) = delete;
    ImportCheckpointer& operator=(const ImportCheckpointer&) = delete;

    bool running() const { return thread_.joinable(); }

    // After a batch's commit on `conn`: the thread is woken; once the log
    // has grown past kImportLogRestartPages, it is no longer woken, and the
    // first commit that finds it idle copies the rest on `conn` (never
    // waiting for it).
    void committed(db::Connection& conn) {
        if (!running()) return;
        std::unique_lock hold(mutex_);
        if (log_pages_ < kImportLogRestartPages) {
            commits_ = true;
            hold.unlock();
            wake_.notify_all();
            return;
        }
        if (copying_) return;
        // The thread starts no copy until the next commit, which comes
        // after the next batch's begin has started the log again.
        commits_ = false;
        log_pages_ = 0;
        ++restarts_;
        hold.unlock();
        try {
            db::checkpoint_passive(conn);
        } catch (const std::exception&) {
            // Only the log's size depends on it.
        }
    }

private:
    void loop() {
        std::unique_lock hold(mutex_);
        for (;;) {
            wake_.wait(hold, [&] { return stop_ || commits_; });
            if (stop_) return;
            commits_ = false;
            const std::uint64_t restarts = restarts_;
            hold.unlock();
            std::int64_t log = -1;
            try {
                // Taken for each copy, and before the copy counts as
                // running: a writer waiting for the copy never holds the
                // connection it waits for. A writer that copied the log
                // meanwhile leaves this copy out.
                auto conn = pool_.acquire();
                hold.lock();
                const bool copy = restarts_ == restarts;
                copying_ = copy;
                hold.unlock();
                if (copy) log = db::checkpoint_passive(*conn);
            } catch (const std::exception&) {
                // A busy or failed copy is made again after the next commit.
            }
            hold.lock();
            copying_ = false;
            if (log >= 0) log_pages_ = log;
        }
    }

    db::Pool& pool_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool commits_ = false;
    bool copying_ = false;
    bool stop_ = false;
    std::int64_t log_pages_ = 0;  // the log's size at the thread's last copy
    std::uint64_t restarts_ = 0;   // the writer's own copies
    std::thread thread_;
};

// From how many files to write a first import into an empty catalogue sets
// the browsing indexes aside (import_index_repository.hpp): below it,
// building them again costs about what their upkeep would.
constexpr std::size_t kSetAsideFromFiles = 1'000;
std::atomic<std::size_t> g_set_aside_from_files{kSetAsideFromFiles};

// From how many files written the search-index refresh of the run follows
// its answer (search_refresh_behind.hpp): below it the refresh takes a few
// milliseconds and ends before the answer, as the callers of small imports
// expect.
constexpr std::size_t kRefreshBehindFromFiles = 1'000;
std::atomic<std::size_t> g_refresh_behind_from_files{kRefreshBehindFromFiles};

// The indexes a first import sets aside, built again by restore() once the
// batches are written or, should the run end early, when the guard goes
// (after the batch's connection: it must hold no transaction then).
class ImportIndexesAside {
public:
    ImportIndexesAside(db::Pool& pool, std::size_t files_to_write) : pool_(pool) {
        if (files_to_write < g_set_aside_from_files.load()) return;
        try {
            auto conn = pool.acquire();
            const std::size_t dropped = repo_lib::set_aside_import_indexes(*conn);
            active_ = dropped > 0;
            if (active_) LOG_INFO(kLogTarget, "Premier import : {} index reconstruits à la fin", dropped);
        } catch (const std::exception& e) {
            // The import writes with every index.
            LOG_WARN(kLogTarget, "Index gardés pendant l'import : {}", e.what());
        }
    }
    ~ImportIndexesAside() { restore(); }
    bool active() const { return active_; }
    // The search-index refresh that follows the answer builds them first
    // (search_refresh_behind.hpp): the guard no longer does.
    void hand_over() noexcept { active_ = false; }
    ImportIndexesAside(const ImportIndexesAside&) = delete;
    ImportIndexesAside& operator=(const ImportIndexesAside&) = delete;

    void restore() noexcept {
        if (!active_) return;
        active_ = false;
        try {
            auto conn = pool_.acquire();
            // Each build reads its whole table once: no need to keep it.
            const db::ScopedPageCache small_cache(*conn, kStoredReadCacheKib);
            repo_lib::restore_set_aside_indexes(*conn);
        } catch (const std::exception& e) {
            LOG_WARN(kLogTarget, "Index de la bibliothèque non reconstruits (ils le seront au prochain démarrage) : {}",
                     e.what());
        }
    }

private:
    db::Pool& pool_;
    bool active_ = false;
};

// How often the calling thread was put off its processor so far.
std::uint64_t import_thread_preemptions() noexcept {
    rusage usage{};
    if (::getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
    return static_cast<std::uint64_t>(usage.ru_nivcsw);
}

// The calling thread's processor time so far.
double import_thread_cpu_seconds() noexcept {
    timespec ts{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::mutex g_pipeline_figures_mutex;
BatchPipelineFigures g_pipeline_figures;

std::function<void(const std::string&)>& parallel_step_hook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

void emit_quietly(const AppHandle& app, std::string_view event, const boost::json::value& payload) noexcept {
    try {
        app.emit(event, payload);
    } catch (...) {
        // Progress is informative: a lost event never stops the run.
    }
}

template <class Record>
void emit_record(const AppHandle& app, std::string_view event, const Record& record) noexcept {
    try {
        emit_quietly(app, event, entity::record::to_json(record));
    } catch (...) {
        // the window may be gone; the import goes on without its events
    }
}

// The file name shown in the progress: "?" for none or not UTF-8.
std::string progress_file_name(const std::string& path) {
    const auto name = helper::files::last_path_component(path);
    if (name.empty() || !str::is_valid_utf8(name)) return "?";
    return std::string(name);
}

std::optional<std::string> store_cover_quietly(const fs::path& covers_dir, const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) return std::nullopt;
    try {
        return helper::library::store_album_cover(covers_dir, bytes);
    } catch (...) {
        // a cover that cannot be stored leaves the album without one; the import goes on
        return std::nullopt;
    }
}

std::optional<std::string> folder_cover(const std::string& folder, const fs::path& covers_dir) {
    const auto found = core::audio_metadata::find_folder_cover(folder);
    if (!found) return std::nullopt;
    try {
        auto image = core::audio_metadata::load_folder_cover(*found, false);
        return store_cover_quietly(covers_dir, image.data);
    } catch (...) {
        // an unreadable folder picture is the same as none
        return std::nullopt;
    }
}

// The part of scan_file that may fail; the caller turns a stray exception
// into a failed file.
ScanOutcome scan_guarded(const std::string& path, const fs::path& covers_dir, FolderCoverCache& covers) {
    ScannedTrack scanned;
    scanned.path = path;
    scanned.filename = indexed_file_name(path);
    scanned.extension = indexed_extension(path);
    const auto status = platform::files::file_status(path.c_str());
    if (!status) return FailedFile{std::string("fichier illisible : ") + std::strerror(errno)};
    const struct stat& st = *status;
    // The listing saw a file; another program may have put something else
    // in its place since.
    if (!S_ISREG(st.st_mode))
        return FailedFile{S_ISDIR(st.st_mode) ? "pas un fichier ordinaire (un dossier a pris sa place)"
                                              : "pas un fichier ordinaire"};
    scanned.size = static_cast<std::int64_t>(st.st_size);
    scanned.modified_at = listed_modified_at(st.st_mtime);
    try {
        scanned.probe = core::audio_metadata::probe_audio_file(path, {.light = true, .folder_cover = false});
    } catch (const core::audio_metadata::ProbeError& e) {
        return FailedFile{probe_failure_text(e)};
    } catch (const std::system_error& e) {
        return FailedFile{probe_failure_text(e)};
    } catch (const helper::ffmpeg::FfmpegError& e) {
        return FailedFile{probe_failure_text(e)};
    } catch (const core::audio_metadata::AudioMetadataError& e) {
        return FailedFile{probe_failure_text(e)};
    }
    auto& images = scanned.probe.tags.attached_images;
    if (!images.empty()) {
        scanned.thumbnail_path = store_cover_quietly(covers_dir, images.front().data);
    } else {
        const auto slash = path.rfind('/');
        if (slash != std::string::npos) {
            const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
            scanned.thumbnail_path = covers.cover_of(folder, [&] { return folder_cover(folder, covers_dir); });
        }
    }
    // The pictures are stored; the catalogue keeps the tags without them.
    images.clear();
    // Written here, beside the other readers, rather than by the one writer.
    scanned.tags_document = track_tags_document(scanned.probe.tags);
    scanned.tags_document_made = true;
    return scanned;
}

}  // namespace

BatchPipelineFigures last_batch_pipeline_figures() {
    std::lock_guard hold(g_pipeline_figures_mutex);
    return g_pipeline_figures;
}

namespace testing {
void set_parallel_step_hook(std::function<void(const std::string& path)> hook) {
    parallel_step_hook() = std::move(hook);
}
std::size_t analysed_window_files() { return kAnalysedWindowFiles; }
void set_index_set_aside_from(std::size_t files) { g_set_aside_from_files = files == 0 ? kSetAsideFromFiles : files; }
void set_search_refresh_behind_from(std::size_t files) {
    g_refresh_behind_from_files = files == 0 ? kRefreshBehindFromFiles : files;
}
}  // namespace testing

entity::LibraryDir get_or_create_library_dir(db::Pool& pool, std::int64_t library_id, const std::string& path) {
    std::optional<db::PooledConnection> conn;
    try {
        conn.emplace(pool.acquire());
        if (auto found = repo_lib::find_library_dir(**conn, library_id, path)) return std::move(*found);
    } catch (const db::DatabaseError& e) {
        throw IndexError(std::string("Dossier introuvable : ") + e.what());
    }
    std::string name = std::string(helper::files::last_path_component(path));
    {
        // A trailing separator does not count; "." and ".." name nothing.
        std::string_view trimmed = path;
        while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
        name = std::string(helper::files::last_path_component(trimmed));
        if (name.empty() || name == "." || name == ".." || name == "/" || !str::is_valid_utf8(name)) name = "Unknown";
    }
    std::string id;
    try {
        id = helper::uuid::new_uuid_v4();
    } catch (const std::exception& e) {
        throw IndexError(std::string("Identifiant du dossier : ") + e.what());
    }
    try {
        return repo_lib::insert_library_dir(**conn, id, library_id, path, name);
    } catch (const db::DatabaseError& e) {
        throw IndexError(e.what());
    }
}

std::optional<std::string> FolderCoverCache::cover_of(const std::string& folder,
                                                      const std::function<std::optional<std::string>()>& compute) {
    std::shared_ptr<Cell> cell;
    {
        std::lock_guard lock(mutex_);
        auto& slot = cells_[folder];
        if (!slot) slot = std::make_shared<Cell>();
        cell = slot;
    }
    std::call_once(cell->once, [&] {
        try {
            cell->value = compute();
        } catch (...) {
            // a folder whose cover cannot be read has none for the rest of this import
            cell->value.reset();
        }
    });
    return cell->value;
}

ScanOutcome scan_file(const std::string& path, const fs::path& covers_dir, FolderCoverCache& covers) {
    try {
        return scan_guarded(path, covers_dir, covers);
    } catch (const std::exception& e) {
        LOG_ERROR(kLogTarget, "⛔ PANIC attrapé lors de l'analyse de : {} ({})", path, e.what());
        return FailedFile{std::string("erreur inattendue pendant l'analyse du fichier (") + e.what() + ")"};
    } catch (...) {
        LOG_ERROR(kLogTarget, "⛔ PANIC attrapé lors de l'analyse de : {}", path);
        return FailedFile{"erreur inattendue pendant l'analyse du fichier"};
    }
}

// The stored id of `path` when the indexed map holds it with the file's
// current whole-second modification time, else null.
static const std::string* unchanged_file_id(const std::string& path, const repo_lib::IndexedFileMap& indexed) {
    if (indexed.empty()) return nullptr;
    const auto it = indexed.find(path);
    if (it == indexed.end() || !it->second.modified_at) return nullptr;
    const auto st = platform::files::file_status(path.c_str());
    if (!st) return nullptr;
    if (listed_modified_at(st->st_mtime) == it->second.modified_at) return &it->second.id;
    return nullptr;
}

static std::optional<UnchangedFile> unchanged_file(const std::string& path, const repo_lib::IndexedFileMap& indexed) {
    if (const std::string* id = unchanged_file_id(path, indexed)) return UnchangedFile{*id};
    return std::nullopt;
}

ScanOutcome scan_file_unless_unchanged(const std::string& path, const repo_lib::IndexedFileMap& indexed,
                                       const fs::path& covers_dir, FolderCoverCache& covers) {
    if (auto unchanged = unchanged_file(path, indexed)) return std::move(*unchanged);
    return scan_file(path, covers_dir, covers);
}

boost::asio::awaitable<std::optional<ListedFiles>> list_import_files(const AppHandle& app, std::string directory,
                                                                     std::int64_t library_id,
                                                                     const task::BackgroundTaskFlags& flags) {
    auto job = [&app, directory, library_id, &flags]() -> std::optional<ListedFiles> {
        ListedFiles listed;
        task::ProgressThrottle throttle;
        auto progress = [&](std::size_t found) {
            if (throttle.admit())
                emit_record(app, "import-listing", entity::ImportListingEvent{library_id, directory, found});
            return !flags.cancel_requested.load();
        };
        std::vector<std::string> leftovers;
        const bool complete =
            helper::files::list_audio_files(directory, listed.files, listed.unreadable, progress, &leftovers);
        // What a tag rewrite killed midway left beside its file.
        for (const auto& temp : leftovers) core::audio_metadata::injector::remove_stale_temp(temp);
        emit_record(app, "import-listing", entity::ImportListingEvent{library_id, directory, listed.files.size()});
        if (!complete) return std::nullopt;
        return listed;
    };
    try {
        auto work = task::on_blocking_pool(std::move(job));
        co_return co_await std::move(work);
    } catch (...) {
        // none: the caller takes the folder as not listed and marks its scan cancelled
        co_return std::nullopt;
    }
}

namespace {

struct IndexRun {
    const AppHandle& app;
    const std::string& directory;
    const state::AppState& state;
    const task::BackgroundTaskFlags& flags;
    std::int64_t library_id;
    entity::RescanProgress* rescan;
    const repo_lib::IndexedFileMap* indexed;
    RunCounts* counts;  // given: no track is kept, the figures go there
};

// The threads that read the files of a batch side by side. Between
// batches they sleep on a condition: a pool whose idle workers spin took
// processor time from the thread writing the batch.
class ImportScanWorkers {
public:
    static ImportScanWorkers& shared() {
        static ImportScanWorkers workers(kReaders - 1);
        return workers;
    }

    // Calls job(0) … job(n - 1) on the workers and the calling thread;
    // rethrows the first exception a call threw once every call ended.
    void run(std::size_t n, const std::function<void(std::size_t)>& job) {
        std::lock_guard one_batch(run_mutex_);
        auto round = std::make_shared<Round>(job, n);
        {
            std::lock_guard hold(mutex_);
            round_ = round;
            ++generation_;
        }
        wake_.notify_all();
        drain(*round);
        std::unique_lock hold(mutex_);
        done_.wait(hold, [&] { return round->completed == n; });
        round_.reset();
        if (round->failure) std::rethrow_exception(round->failure);
    }

    ~ImportScanWorkers() {
        {
            std::lock_guard hold(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& thread : threads_) thread.join();
    }
    ImportScanWorkers(const ImportScanWorkers&) = delete;
    ImportScanWorkers& operator=(const ImportScanWorkers&) = delete;

private:
    // One batch's calls; a worker that wakes late finds them all taken.
    struct Round {
        Round(const std::function<void(std::size_t)>& j, std::size_t count) : job(j), n(count) {}
        const std::function<void(std::size_t)>& job;
        const std::size_t n;
        std::atomic<std::size_t> next{0};
        std::size_t completed = 0;  // under the pool's mutex
        std::exception_ptr failure;  // under the pool's mutex
    };

    explicit ImportScanWorkers(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            try {
                threads_.emplace_back([this] { loop(); });
            } catch (const std::system_error&) {
                break;  // fewer workers: the caller reads the rest
            }
        }
    }

    void drain(Round& round) {
        for (;;) {
            const std::size_t i = round.next.fetch_add(1);
            if (i >= round.n) return;
            std::exception_ptr failure;
            try {
                round.job(i);
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard hold(mutex_);
            if (failure && !round.failure) round.failure = failure;
            if (++round.completed == round.n) done_.notify_all();
        }
    }

    void loop() {
        std::uint64_t seen = 0;
        std::unique_lock hold(mutex_);
        for (;;) {
            wake_.wait(hold, [&] { return stop_ || (round_ && generation_ != seen); });
            if (stop_) return;
            seen = generation_;
            const auto round = round_;
            hold.unlock();
            drain(*round);
            hold.lock();
        }
    }

    std::mutex run_mutex_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::shared_ptr<Round> round_;
    std::uint64_t generation_ = 0;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// Logs the files of a batch whose parallel analysis threw; the batch is then
// analysed again file by file.
void log_failed_parallel_batch(const std::vector<const std::string*>& batch) {
    if (!log::enabled(log::Level::Error)) return;
    std::string names;
    for (const auto* path : batch) {
        const auto name = helper::files::last_path_component(*path);
        if (name.empty()) continue;
        if (!names.empty()) names += ", ";
        names += '"';
        for (char c : str::utf8_lossy(name)) {
            if (c == '"' || c == '\\') names += '\\';
            names += c;
        }
        names += '"';
    }
    LOG_ERROR(kLogTarget, "⛔ PANIC batch : l'analyse parallèle a échoué, le lot est analysé fichier par fichier : [{}]",
              names);
}

// The files of a run analysed as one stream on the import's readers (the
// pool's threads and one thread of the run's own): each reader takes the
// next file of the listing as soon as it ends one, within
// kAnalysedWindowFiles of the oldest file the writer has not taken, and the
// writer takes the batches of kBatchSize in the listing's order as soon as all
// their files are analysed. A slow file delays only itself and the files
// behind it in the window; with whole batches read in turn, every batch
// ended at its slowest file and the writer waited for it. A batch enters
// the window as a whole when a reader needs its first file: a cancel is
// looked at then, and every batch entered is analysed and handed over.
// Readers and writer wait on conditions, never spinning. Ended and joined
// with the run.
class ImportFileStream {
public:
    using Path = std::function<const std::string&(std::size_t file)>;
    ImportFileStream(std::size_t count, Path path_of, const fs::path& covers_dir, FolderCoverCache& covers,
                     const std::atomic<bool>& cancel)
        : count_(count), path_of_(std::move(path_of)), covers_dir_(covers_dir), covers_(covers), cancel_(cancel) {
        if (count_ == 0) return;
        try {
            driver_ = std::thread([this] {
                try {
                    ImportScanWorkers::shared().run(kReaders, [this](std::size_t) { read_files(); });
                } catch (...) {
                    fail(std::current_exception());
                }
            });
        } catch (const std::system_error&) {
            // No thread to spare: each batch is read when it is taken.
        }
    }
    ~ImportFileStream() {
        {
            std::lock_guard hold(mutex_);
            stop_ = true;
        }
        room_.notify_all();
        if (driver_.joinable()) driver_.join();
    }
    ImportFileStream(const ImportFileStream&) = delete;
    ImportFileStream& operator=(const ImportFileStream&) = delete;

    // The next batch in the listing's order; none once all are taken or a
    // cancel ended the entries. Rethrows what reading a batch threw, in its
    // turn.
    std::optional<std::vector<ScanOutcome>> take() {
        std::unique_lock hold(mutex_);
        if (!driver_.joinable() && (batches_.empty() || !batches_.front().ready)) {
            if (!enter_batch()) return std::nullopt;
            Batch& batch = batches_.back();
            next_ = entered_;
            hold.unlock();
            for (std::size_t file = batch.first; file < batch.first + batch.slots.size(); ++file) analyse(batch, file);
            complete(batch);
            hold.lock();
        }
        writer_waits_ = true;
        ready_.wait(hold, [&] { return (!batches_.empty() && batches_.front().ready) || (closed_ && batches_.empty()); });
        writer_waits_ = false;
        if (batches_.empty()) return std::nullopt;
        Batch batch = std::move(batches_.front());
        batches_.pop_front();
        handed_ += batch.slots.size();
        const bool wake_readers =
            readers_asleep_ > 0 && entered_ - handed_ + kWindowRefillFiles <= kAnalysedWindowFiles;
        hold.unlock();
        if (wake_readers) room_.notify_all();
        if (batch.error) std::rethrow_exception(batch.error);
        std::vector<ScanOutcome> out;
        out.reserve(batch.slots.size());
        for (auto& slot : batch.slots) out.push_back(std::move(*slot));
        return out;
    }

    // True when a cancel left batches unread.
    bool cancelled() const {
        std::lock_guard hold(mutex_);
        return cancelled_;
    }

    // The readers' processor time over the files analysed.
    double analysis_cpu_seconds() const { return static_cast<double>(cpu_ns_.load()) * 1e-9; }

private:
    struct Batch {
        std::size_t first = 0;
        std::vector<std::optional<ScanOutcome>> slots;
        std::size_t pending = 0;  // files not analysed yet
        bool failed = false;      // a file's parallel analysis threw
        bool ready = false;
        std::exception_ptr error;  // what the file-by-file analysis threw
    };

    // Under the mutex: enters the next batch into the window, unless a
    // cancel or the end of the files closes the entries. False when closed.
    bool enter_batch() {
        if (closed_ || stop_) return false;
        if (cancel_.load()) {
            cancelled_ = true;
            closed_ = true;
            room_.notify_all();  // the sleeping readers end
            return false;
        }
        Batch batch;
        batch.first = entered_;
        const std::size_t size = std::min(kBatchSize, count_ - entered_);
        batch.slots.resize(size);
        batch.pending = size;
        batches_.push_back(std::move(batch));
        entered_ += size;
        if (entered_ == count_) {
            closed_ = true;
            room_.notify_all();
        }
        return true;
    }

    // One reader: takes the next file until none is left to take.
    void read_files() {
        std::unique_lock hold(mutex_);
        for (;;) {
            if (!(stop_ || next_ < entered_ || closed_ || entered_ + kBatchSize <= handed_ + kAnalysedWindowFiles)) {
                // The window is full: asleep until the writer has taken a
                // refill's worth of it.
                ++readers_asleep_;
                room_.wait(hold, [&] {
                    return stop_ || next_ < entered_ || closed_ ||
                           entered_ + kWindowRefillFiles <= handed_ + kAnalysedWindowFiles;
                });
                --readers_asleep_;
            }
            if (stop_) return;
            if (next_ == entered_) {
                if (!enter_batch()) {
                    const bool tell_writer = writer_waits_;
                    hold.unlock();
                    if (tell_writer) ready_.notify_one();  // it may be waiting for the end
                    return;
                }
            }
            const std::size_t file = next_++;
            // A batch stays in the deque, its place unmoved, until its
            // last file is analysed and the writer takes it.
            Batch& batch = batches_[(file - handed_) / kBatchSize];
            hold.unlock();
            const bool last = analyse(batch, file);
            if (last) complete(batch);
            hold.lock();
        }
    }

    // Analyses one file of `batch` (the parallel step, its hook included);
    // true when it was the batch's last.
    bool analyse(Batch& batch, std::size_t file) {
        const std::string& path = path_of_(file);
        std::optional<ScanOutcome> outcome;
        try {
            if (const auto& hook = parallel_step_hook()) hook(path);
            const double cpu = import_thread_cpu_seconds();
            outcome = scan_file(path, covers_dir_, covers_);
            cpu_ns_ += static_cast<std::int64_t>((import_thread_cpu_seconds() - cpu) * 1e9);
        } catch (...) {
            outcome.reset();
        }
        std::lock_guard hold(mutex_);
        if (outcome) batch.slots[file - batch.first] = std::move(*outcome);
        else batch.failed = true;
        return --batch.pending == 0;
    }

    // After the last file of `batch`: a batch whose parallel step threw is
    // analysed again file by file; then the writer may take it.
    void complete(Batch& batch) {
        bool failed;
        {
            std::lock_guard hold(mutex_);
            failed = batch.failed;
        }
        std::exception_ptr error;
        if (failed) {
            try {
                std::vector<const std::string*> paths;
                for (std::size_t k = 0; k < batch.slots.size(); ++k) paths.push_back(&path_of_(batch.first + k));
                log_failed_parallel_batch(paths);
                for (std::size_t k = 0; k < batch.slots.size(); ++k)
                    batch.slots[k] = scan_file(*paths[k], covers_dir_, covers_);
            } catch (...) {
                error = std::current_exception();
            }
        }
        bool tell_writer;
        {
            std::lock_guard hold(mutex_);
            batch.ready = true;
            if (error) {
                batch.error = error;
                closed_ = true;  // nothing more enters; the batches before it are still handed over
                room_.notify_all();
            }
            // Only the batch at the front lets the writer go on.
            tell_writer = writer_waits_ && &batch == &batches_.front();
        }
        if (tell_writer) ready_.notify_one();
    }

    // What escaped the readers themselves (their threads are all ended by
    // then): the batches left unfinished, or else a batch of its own after
    // those entered, hand it to the writer in its turn.
    void fail(std::exception_ptr failure) {
        {
            std::lock_guard hold(mutex_);
            bool told = false;
            for (auto& batch : batches_) {
                if (batch.ready) continue;
                batch.ready = true;
                batch.error = failure;
                told = true;
            }
            if (!told) {
                Batch batch;
                batch.first = entered_;
                batch.ready = true;
                batch.error = failure;
                batches_.push_back(std::move(batch));
            }
            closed_ = true;
        }
        ready_.notify_one();
    }

    const std::size_t count_;
    const Path path_of_;
    const fs::path& covers_dir_;
    FolderCoverCache& covers_;
    const std::atomic<bool>& cancel_;
    std::atomic<std::int64_t> cpu_ns_{0};
    mutable std::mutex mutex_;
    std::condition_variable ready_;  // the writer waits for the front batch
    std::condition_variable room_;   // the readers wait for room in the window
    std::deque<Batch> batches_;  // entered and not yet taken, in order
    std::size_t entered_ = 0;    // files entered into the window
    std::size_t next_ = 0;       // the next file to analyse
    std::size_t handed_ = 0;     // files taken by the writer
    std::size_t readers_asleep_ = 0;
    bool writer_waits_ = false;
    bool closed_ = false;        // no batch enters any more
    bool cancelled_ = false;
    bool stop_ = false;
    std::thread driver_;
};

std::vector<entity::TrackDetails> run_indexing(const IndexRun& run, std::vector<std::string> files) {
    const auto started = task::monotonic_now();
    const auto covers_dir = app_covers_dir(helper::files::app_data_dir(), run.state.db).covers_dir;
    db::Pool& pool = *run.state.db;
    const auto dir = get_or_create_library_dir(pool, run.library_id, run.directory);
    for (std::string_view kind : {"covers", "artists"})
        if (auto error = service::migrate_cover_paths(run.app, covers_dir, pool, kind)) throw IndexError(*error);

    const std::uint64_t total = files.size();
    LOG_INFO(kLogTarget, "📁 {} fichiers trouvés dans {}", total, run.directory);
    repo_lib::IndexedFileMap read_here;
    if (!run.indexed) {
        try {
            auto conn = pool.acquire();
            read_here = repo_lib::list_indexed_files(*conn, run.library_id);
        } catch (const db::DatabaseError&) {
            read_here.clear();  // every file is analysed
        }
    }
    const repo_lib::IndexedFileMap& indexed = run.indexed ? *run.indexed : read_here;

    FolderCoverCache covers;
    std::uint64_t current = 0, added = 0;
    task::ProgressThrottle throttle;
    // One slot a listed file, in walk order: a written file's track at once,
    // an unchanged file's track read with the others after the batches; the
    // slots of skipped files stay empty (not filled). The answer is made of
    // this list itself, its filled slots moved to its front: a second list
    // beside it held a copy of every record's fixed part at the run's end.
    // A run asked for its counts keeps only each track's size.
    const bool keep_tracks = run.counts == nullptr;
    std::vector<entity::TrackDetails> slots(keep_tracks ? files.size() : 0);
    std::vector<std::int64_t> sizes(keep_tracks ? 0 : files.size(), 0);
    std::vector<std::uint8_t> filled(files.size(), 0);  // bytes: the readers fill slots side by side
    auto place = [&](std::size_t slot, entity::TrackDetails& track) {
        if (keep_tracks) slots[slot] = std::move(track);
        else sizes[slot] = track.size;
        filled[slot] = 1;
    };
    std::vector<std::size_t> unchanged_slots;
    std::vector<std::string> unchanged_ids;
    std::vector<std::pair<std::string, std::string>> errors;
    bool cancelled = false;
    bool regrouped = false;
    std::set<std::string> regrouped_albums;

    auto skip = [&](std::size_t slot, const std::string& reason) {
        LOG_WARN(kLogTarget, "⚠️ Analyse ignorée {} : {}", progress_file_name(files[slot]), reason);
        errors.emplace_back(files[slot], reason);
    };
    std::optional<ImportIndexesAside> aside;  // before the batch's connection: it goes after it
    // The files of one batch are written in one immediate transaction,
    // begun at the batch's first file to write; no file is opened while it
    // is held. The connection stays from batch to batch when the pool has
    // enough of them.
    const bool hold_writer = pool.max_connections() >= kHoldWriterFromConnections;
    std::optional<db::PooledConnection> conn;
    std::optional<ImportConnectionTuning> tuning;
    std::optional<db::Transaction> batch;  // goes before its connection
    CatalogueWriteCache written_rows;  // of the open transaction only
    // A first import's writer does the triggers' work itself, once a batch
    // (set below, before the first batch).
    std::optional<repo_lib::TriggerWorkAside> trigger_work;
    // Its settings back and the connection to the pool, between transactions.
    auto release_writer = [&] {
        tuning.reset();
        conn.reset();
    };
    ImportCheckpointer checkpointer(pool);
    auto write_one = [&](std::size_t slot, ScannedTrack track) {
        if (!batch) {
            written_rows.clear();
            try {
                if (!conn) {
                    conn.emplace(pool.acquire());
                    tuning.emplace(**conn, trigger_work.has_value());
                    if (trigger_work && !tuning->triggers_are_off()) {
                        // The triggers stayed on: they do their work.
                        written_rows.trigger_work = nullptr;
                        trigger_work.reset();
                    }
                }
                batch.emplace(**conn, db::Transaction::Mode::immediate);
            } catch (const db::DatabaseError& e) {
                batch.reset();
                tuning.reset();
                conn.reset();
                throw IndexError(std::string("Début de l'écriture du catalogue impossible : ") + e.what());
            }
        }
        try {
            auto imported = import_files(**conn, std::move(track), dir.id, run.library_id, &written_rows);
            if (imported.added) ++added;
            if (imported.regrouped) {
                regrouped = true;
                regrouped_albums.insert(imported.regrouped_albums.begin(), imported.regrouped_albums.end());
            }
            place(slot, imported.track);
        } catch (const std::exception& e) {
            // A full or read-only database fails every file alike, and
            // after some failures SQLite has already rolled the batch
            // back: going on would commit the next files one statement
            // at a time. The batch is abandoned whole instead.
            if (!db::in_transaction(**conn) || db::last_failure_is_database_wide(**conn)) {
                batch->rollback();
                if (trigger_work) trigger_work->clear();
                throw IndexError(std::string("Enregistrement du catalogue impossible : ") + e.what());
            }
            LOG_WARN(kLogTarget, "⚠️ DB ignoré {} : {}", progress_file_name(files[slot]), e.what());
            errors.emplace_back(files[slot], std::string("non enregistré dans la bibliothèque : ") + e.what());
        }
    };
    auto commit = [&] {
        if (!batch) return;  // nothing was written: no lock was taken
        try {
            if (trigger_work) trigger_work->write(**conn);
            batch->commit();
        } catch (const db::DatabaseError& e) {
            batch->rollback();
            if (trigger_work) trigger_work->clear();
            throw IndexError(std::string("Enregistrement du catalogue impossible : ") + e.what());
        }
        checkpointer.committed(**conn);
        written_rows.clear();
        batch.reset();
        if (!hold_writer) release_writer();
        // The next batch is often read already: without this a short write
        // waiting meanwhile would find the lock taken again at each try.
        db::give_way_to_lock_waiters(std::chrono::milliseconds(20));
    };

    auto count_file = [&](std::size_t slot) {
        ++current;
        if (throttle.admit(current == total))
            emit_record(run.app, "import-progress",
                        entity::ImportProgressEvent{run.library_id, run.directory, current, total,
                                                    entity::import_percent(current, total),
                                                    progress_file_name(files[slot]), added});
        if (run.rescan) {
            ++run.rescan->current;
            entity::emit_rescan_progress(*run.rescan, run.app);
        }
    };

    // The unchanged files are told first, one metadata read and one look-up
    // each (a re-import is nearly all of them), on the batch readers side by
    // side; only the others are read, in batches of kBatchSize.
    constexpr std::size_t kToldChunk = 1024;
    std::vector<const std::string*> told(indexed.empty() ? 0 : files.size(), nullptr);
    if (!told.empty()) {
        try {
            ImportScanWorkers::shared().run((files.size() + kToldChunk - 1) / kToldChunk, [&](std::size_t chunk) {
                if (run.flags.cancel_requested.load()) return;
                for (std::size_t slot = chunk * kToldChunk; slot < std::min(files.size(), (chunk + 1) * kToldChunk);
                     ++slot)
                    told[slot] = unchanged_file_id(files[slot], indexed);
            });
        } catch (const std::exception&) {
            // The files not told are read.
        }
    }
    std::vector<std::size_t> to_read;
    for (std::size_t slot = 0; slot < files.size() && !cancelled; ++slot) {
        if (slot % kToldChunk == 0 && run.flags.cancel_requested.load()) {
            cancelled = true;
            break;
        }
        if (!told.empty() && told[slot]) {
            count_file(slot);
            unchanged_slots.push_back(slot);
            unchanged_ids.push_back(*told[slot]);
        } else {
            to_read.push_back(slot);
        }
    }
    told.clear();
    told.shrink_to_fit();

    if (!cancelled) aside.emplace(pool, to_read.size());
    // A first import (its indexes set aside) on a held connection does the
    // triggers' work itself: turned off and on again for every batch, the
    // connection would prepare its statements again each time. A folder
    // whose paths have cache rows already (a library removed before) keeps
    // them, since each such row's upsert would turn them on.
    if (aside && aside->active() && hold_writer) {
        bool cache_rows = true;
        try {
            auto reading = pool.acquire();
            cache_rows = repo_lib::cache_rows_under(*reading, run.directory);
        } catch (const db::DatabaseError&) {
            // The triggers do their work.
        }
        if (!cache_rows) {
            trigger_work.emplace();
            written_rows.trigger_work = &*trigger_work;
        }
    }
    // The next files are analysed while the current batch is written. A
    // cancel is looked at before a batch enters the analysis; every batch
    // entered is written.
    const std::size_t stream_files = cancelled ? 0 : to_read.size();
    std::optional<ImportFileStream> stream;
    stream.emplace(
        stream_files, [&files, &to_read](std::size_t k) -> const std::string& { return files[to_read[k]]; },
        covers_dir, covers, run.flags.cancel_requested);
    const auto batches_started = std::chrono::steady_clock::now();
    const double writer_cpu_at_start = import_thread_cpu_seconds();
    const std::uint64_t writer_preempted_at_start = import_thread_preemptions();
    double writer_wait = 0;
    std::uint64_t batches_taken = 0, files_taken = 0;
    for (std::size_t start = 0;; start += kBatchSize) {
        const auto waited_from = std::chrono::steady_clock::now();
        auto outcomes = stream->take();
        writer_wait += std::chrono::duration<double>(std::chrono::steady_clock::now() - waited_from).count();
        if (!outcomes) break;
        ++batches_taken;
        files_taken += outcomes->size();
        for (std::size_t i = 0; i < outcomes->size(); ++i) {
            const std::size_t slot = to_read[start + i];
            count_file(slot);
            ScanOutcome& outcome = (*outcomes)[i];
            if (auto* track = std::get_if<ScannedTrack>(&outcome)) {
                write_one(slot, std::move(*track));
            } else if (auto* failed = std::get_if<FailedFile>(&outcome)) {
                skip(slot, failed->error);
            }
        }
        commit();
    }
    // Before the indexes are built again and the unchanged tracks read:
    // those take connections of their own.
    release_writer();
    if (stream->cancelled()) cancelled = true;
    const double analysis_cpu = stream->analysis_cpu_seconds();
    stream.reset();  // its readers are the pool's threads, which the reads below take
    if (batches_taken > 0) {
        BatchPipelineFigures figures;
        figures.files = files_taken;
        figures.batches = batches_taken;
        figures.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - batches_started).count();
        figures.writer_wait_seconds = writer_wait;
        figures.writer_cpu_seconds = import_thread_cpu_seconds() - writer_cpu_at_start;
        figures.writer_preemptions = import_thread_preemptions() - writer_preempted_at_start;
        figures.analysis_cpu_seconds = analysis_cpu;
        LOG_INFO(kLogTarget,
                 "Lots : {} fichiers en {} lots, {:.2f} s ; écriture {:.2f} s de processeur, écartée {} fois du "
                 "processeur, {:.2f} s d'attente des fichiers analysés ; analyse {:.2f} s de processeur",
                 figures.files, figures.batches, figures.wall_seconds, figures.writer_cpu_seconds,
                 figures.writer_preemptions, figures.writer_wait_seconds, figures.analysis_cpu_seconds);
        std::lock_guard hold(g_pipeline_figures_mutex);
        g_pipeline_figures = figures;
    }
    // When the search-index refresh follows the answer, the indexes are
    // built behind it too, first: a few seconds under the write lock at
    // 200,000 tracks that nothing of the answer needs (browsing meanwhile
    // reads without them, as during the batches). Until the refresh is
    // queued the guard still builds them should the run end early.
    const bool indexes_behind = aside && aside->active() && files_taken >= g_refresh_behind_from_files.load();
    if (aside && !indexes_behind) aside->restore();

    // The unchanged files' tracks, read several statements at once on their
    // own connections (the readers of the batches are idle by now), each
    // reader taking the next piece as it ends one. When they are most of the
    // library's files (a rescan), the readers walk the library's tracks in
    // the table's order, a range of rows each, and keep those of the run's
    // unchanged files: a look-up by file id reads pages all over the
    // catalogue for each track. Otherwise their tracks are looked up, 500
    // files a statement. A file whose track is gone meanwhile is read again
    // and written.
    {
        const std::size_t count = unchanged_ids.size();
        // Runs read(connection, piece) for pieces 0 … pieces - 1 on the
        // readers, each on one connection of its own for all its pieces.
        auto read_side_by_side = [&](std::size_t pieces, const auto& read) {
            std::atomic<std::size_t> next_piece{0};
            auto reader = [&](std::size_t) {
                std::optional<db::PooledConnection> reader_conn;
                std::optional<db::ScopedPageCache> small_cache;  // goes before its connection
                try {
                    reader_conn.emplace(pool.acquire());
                } catch (const db::DatabaseError&) {
                    return;  // the other readers take the pieces; any file left is read again
                }
                small_cache.emplace(**reader_conn, kStoredReadCacheKib);
                for (std::size_t p = next_piece.fetch_add(1); p < pieces; p = next_piece.fetch_add(1)) {
                    try {
                        read(**reader_conn, p);
                    } catch (const db::DatabaseError&) {
                        // the piece's files are read again
                    }
                }
            };
            try {
                ImportScanWorkers::shared().run(std::min(pieces, kReaders), reader);
            } catch (const std::exception&) {
                // A piece that was not read has its files read again.
            }
        };
        auto keep = [&](std::size_t k, entity::TrackDetails& track) {
            const std::size_t at = unchanged_slots[k];
            if (filled[at]) return;
            place(at, track);
        };
        std::optional<std::pair<std::int64_t, std::int64_t>> rows;
        if (count > 0 && count * 2 >= indexed.size()) {
            try {
                auto conn_for_bounds = pool.acquire();
                rows = catalogue_repo::track_row_bounds(*conn_for_bounds, run.library_id);
            } catch (const db::DatabaseError&) {
                rows.reset();  // looked up by file instead
            }
        }
        if (rows) {
            constexpr std::int64_t kRowsPerPiece = 2'048;
            // Which unchanged file a track belongs to, by its path: a library
            // holds a path once, so no two readers fill the same slot.
            std::unordered_map<std::string_view, std::size_t> unchanged_of;
            unchanged_of.reserve(count);
            for (std::size_t k = 0; k < count; ++k) unchanged_of.emplace(files[unchanged_slots[k]], k);
            const auto [first_row, last_row] = *rows;
            const auto pieces = static_cast<std::size_t>((last_row - first_row) / kRowsPerPiece + 1);
            read_side_by_side(pieces, [&](db::Connection& reader_conn, std::size_t p) {
                const std::int64_t from = first_row + static_cast<std::int64_t>(p) * kRowsPerPiece;
                const std::int64_t to = std::min(last_row, from + kRowsPerPiece - 1);
                auto stored = keep_tracks ? catalogue_repo::get_track_details_in_rows(reader_conn, run.library_id, from, to)
                                          : catalogue_repo::get_track_sizes_in_rows(reader_conn, run.library_id, from, to);
                for (auto& track : stored) {
                    const auto it = unchanged_of.find(track.path);
                    if (it != unchanged_of.end()) keep(it->second, track);
                }
            });
        } else {
            constexpr std::size_t kStoredChunk = 500;
            read_side_by_side((count + kStoredChunk - 1) / kStoredChunk, [&](db::Connection& reader_conn,
                                                                               std::size_t c) {
                const std::size_t first = c * kStoredChunk;
                const std::size_t last = std::min(count, first + kStoredChunk);
                const std::vector<std::string> ids(unchanged_ids.begin() + static_cast<std::ptrdiff_t>(first),
                                                   unchanged_ids.begin() + static_cast<std::ptrdiff_t>(last));
                auto stored = keep_tracks ? catalogue_repo::get_track_details_by_files(reader_conn, ids)
                                          : catalogue_repo::get_track_sizes_by_files(reader_conn, ids);
                // Only the chunk's own slots: no two readers fill the same one.
                std::unordered_map<std::string_view, std::size_t> of_chunk;
                of_chunk.reserve(last - first);
                for (std::size_t k = first; k < last; ++k) of_chunk.emplace(files[unchanged_slots[k]], k);
                for (auto& track : stored) {
                    const auto it = of_chunk.find(track.path);
                    if (it != of_chunk.end()) keep(it->second, track);
                }
            });
        }
        std::vector<std::pair<std::size_t, ScannedTrack>> again;
        auto write_again = [&] {
            for (auto& [slot, track] : again) write_one(slot, std::move(track));
            commit();
            again.clear();
        };
        for (const std::size_t slot : unchanged_slots) {
            if (filled[slot]) continue;
            auto outcome = scan_file(files[slot], covers_dir, covers);
            if (auto* track = std::get_if<ScannedTrack>(&outcome)) again.emplace_back(slot, std::move(*track));
            else if (auto* failed = std::get_if<FailedFile>(&outcome)) skip(slot, failed->error);
            if (again.size() == kBatchSize) write_again();
        }
        if (!again.empty()) write_again();
        release_writer();
    }
    std::size_t kept = 0;
    std::int64_t total_size = 0;
    for (std::size_t slot = 0; slot < filled.size(); ++slot) {
        if (!filled[slot]) continue;
        if (keep_tracks) {
            total_size += slots[slot].size;
            if (kept != slot) slots[kept] = std::move(slots[slot]);
        } else {
            total_size += sizes[slot];
        }
        ++kept;
    }
    if (keep_tracks) slots.resize(kept);
    filled.clear();
    filled.shrink_to_fit();
    sizes.clear();
    sizes.shrink_to_fit();
    std::vector<entity::TrackDetails> results = std::move(slots);

    if (regrouped) tidy_after_retagging(pool, run.library_id, regrouped_albums);
    // The readers' decoders and tag parsers freed their buffers in the
    // allocator's arena of each thread, which keeps them: given back here,
    // before the answer is built beside the tracks.
    ::malloc_trim(0);

    const auto now = task::monotonic_now();
    const auto elapsed = now > started ? now - started : task::MonotonicTime::duration::zero();
    const auto elapsed_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    if (log::enabled(log::Level::Info)) {
        const double seconds = static_cast<double>(elapsed_ns) / 1e9;
        std::string line = fmt::format("✅ Import terminé : {} fichiers en {:.2f}s ({:.0f} fichiers/sec)",
                                       kept, seconds, static_cast<double>(kept) / std::max(seconds, 0.001));
        if (!errors.empty()) line += fmt::format(" — {} fichier(s) ignoré(s)", errors.size());
        LOG_INFO(kLogTarget, "{}", line);
    }
    try {
        auto conn = pool.acquire();
        repo_lib::update_dir_scan_stats(*conn, dir.id, static_cast<std::int64_t>(kept), total_size,
                                        cancelled ? "cancelled" : "completed", std::nullopt);
    } catch (const db::DatabaseError& e) {
        LOG_WARN(kLogTarget, "Statistiques d'analyse du dossier non enregistrées : {}", e.what());
    }
    // The imported names reach the search index in the import's own time,
    // rather than in the first search after it: here for a few files, after
    // the answer for many (a search meanwhile folds what is still queued
    // before it reads, so its hits are complete).
    if (files_taken >= g_refresh_behind_from_files.load()) {
        refresh_search_index_behind(run.app, run.state.db, run.library_id, run.directory, indexes_behind);
        if (indexes_behind) aside->hand_over();
    } else {
        try {
            repository::library::refresh_search_index(pool);
        } catch (const std::exception& e) {
            LOG_WARN(kLogTarget, "Index de recherche non rafraîchi : {}", e.what());
        }
    }
    entity::ImportCompleteEvent complete{run.library_id, run.directory, kept, cancelled,
                                         static_cast<std::uint64_t>(elapsed_ns / 1'000'000), errors.size()};
    for (std::size_t i = 0; i < errors.size() && i < entity::kSkippedFilesShown; ++i)
        complete.skipped_files.push_back({errors[i].first, errors[i].second});
    emit_record(run.app, "import-complete", complete);
    if (run.counts) {
        run.counts->tracks += kept;
        run.counts->added += added;
        run.counts->skipped += errors.size();
    }
    return results;
}

}  // namespace

void run_on_import_readers(std::size_t n, const std::function<void(std::size_t)>& job) {
    ImportScanWorkers::shared().run(n, job);
}

std::future<std::optional<repo_lib::KnownFiles>> read_known_files_beside(std::shared_ptr<db::Pool> pool,
                                                                       std::int64_t library_id) {
    auto promise = std::make_shared<std::promise<std::optional<repo_lib::KnownFiles>>>();
    auto read = promise->get_future();
    auto work = [promise, pool = std::move(pool), library_id] {
        try {
            auto conn = pool->acquire();
            promise->set_value(repo_lib::list_known_files(*conn, library_id));
        } catch (const db::DatabaseError&) {
            promise->set_value(std::nullopt);  // each step reads them itself
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    };
    if (auto* runtime = task::current_runtime()) runtime->post_blocking(std::move(work));
    else work();
    return read;
}

boost::asio::awaitable<std::vector<entity::TrackDetails>> index_new_files(
    const AppHandle& app, std::string directory, std::vector<std::string> files, const state::AppState& state,
    const task::BackgroundTaskFlags& flags, std::int64_t library_id, entity::RescanProgress* rescan,
    const repo_lib::IndexedFileMap* indexed, RunCounts* counts) {
    IndexRun run{app, directory, state, flags, library_id, rescan, indexed, counts};
    auto work = task::on_blocking_pool([&run, files = std::move(files)]() mutable {
        return run_indexing(run, std::move(files));
    });
    co_return co_await std::move(work);
}

boost::asio::awaitable<std::vector<entity::TrackDetails>> import_directory(const AppHandle& app,
                                                                           const state::AppState& state,
                                                                           std::int64_t library_id,
                                                                           std::string directory,
                                                                           const task::BackgroundTaskFlags& flags,
                                                                           RunCounts* counts) {
    db::Pool& pool = *state.db;
    auto record_job = task::on_blocking_pool([&] { return get_or_create_library_dir(pool, library_id, directory); });
    const entity::LibraryDir dir = co_await std::move(record_job);
    emit_record(app, "import-start", entity::ImportStartEvent{library_id, directory});

    // The library's file rows are read once for the run, while the folder
    // is listed: the moves, the unchanged test and the removal of vanished
    // files all start from them (read again only after moves were followed).
    auto known_read = read_known_files_beside(state.db, library_id);
    auto listing_job = list_import_files(app, directory, library_id, flags);
    std::optional<ListedFiles> listed = co_await std::move(listing_job);
    if (!listed) {
        auto stats_job = task::on_blocking_pool([&] {
            known_read.wait();  // nothing of the run reads the pool after it
            try {
                auto conn = pool.acquire();
                repo_lib::update_dir_scan_stats(*conn, dir.id, 0, 0, "cancelled", std::nullopt);
            } catch (const db::DatabaseError& e) {
                LOG_WARN(kLogTarget, "Statistiques d'analyse du dossier non enregistrées : {}", e.what());
            }
        });
        co_await std::move(stats_job);
        emit_record(app, "import-complete", entity::ImportCompleteEvent{library_id, directory, 0, true, 0, 0});
        co_return std::vector<entity::TrackDetails>{};
    }

    std::optional<repo_lib::KnownFiles> known;
    {
        auto diff_job = task::on_blocking_pool([&] {
            auto read_known = [&] {
                try {
                    auto conn = pool.acquire();
                    known = repo_lib::list_known_files(*conn, library_id);
                } catch (const db::DatabaseError&) {
                    known.reset();  // each step reads them itself
                }
            };
            known = known_read.get();
            std::uint64_t followed = 0;
            try {
                followed = diff_library_files(pool, library_id, {directory}, listed->files, listed->unreadable,
                                              known ? &*known : nullptr);
            } catch (const IndexError& e) {
                LOG_WARN(kLogTarget, "📁 Renommages de {} non suivis : {}", directory, e.what());
            }
            if (followed > 0) read_known();
        });
        co_await std::move(diff_job);
    }

    std::vector<std::string> found = listed->files;
    auto index_job = index_new_files(app, directory, std::move(listed->files), state, flags, library_id, nullptr,
                                     known ? &known->indexed : nullptr, counts);
    std::vector<entity::TrackDetails> tracks = co_await std::move(index_job);
    if (flags.cancel_requested.load()) co_return tracks;

    auto missing_job = task::on_blocking_pool([&] {
        try {
            validate_missing_files(directory, found, listed->unreadable, library_id, pool, known ? &*known : nullptr);
        } catch (const IndexError& e) {
            LOG_WARN(kLogTarget, "📁 Fichiers disparus de {} non retirés : {}", directory, e.what());
        }
    });
    co_await std::move(missing_job);
    // The pages the run's connections cached and what its threads freed go
    // back before the caller writes the answer beside the tracks.
    pool.release_idle_memory();
    ::malloc_trim(0);
    co_return tracks;
}

}  // namespace tavrelo::service::library
