#include "service/library/import_writer.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "helper/log/log.hpp"
#include "helper/database/transaction_state.hpp"
#include "repository/library/import_index_repository.hpp"

namespace tavrelo::service::library::import {

namespace db = helper::database;
namespace repo_lib = repository::library;

namespace {

// From how many connections in the pool the run keeps its writing
// connection, with the settings below, from its first batch to its last:
// taking it again for each batch ran six statements of settings a batch
// (each setting read, changed and put back) besides the acquisition. A
// smaller pool gets the connection back between batches: the checkpoint
// thread and the program's other callers need one.
constexpr std::size_t kHoldWriterFromConnections = 3;

}  // namespace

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

ImportIndexesAside::ImportIndexesAside(db::Pool& pool, std::size_t files_to_write, std::size_t set_aside_from_files)
    : pool_(pool) {
    if (files_to_write < set_aside_from_files) return;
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

void ImportIndexesAside::restore() noexcept {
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

ImportBatchWriter::ImportBatchWriter(db::Pool& pool, std::string library_dir_id, std::int64_t library_id)
    : pool_(pool),
      library_dir_id_(std::move(library_dir_id)),
      library_id_(library_id),
      hold_writer_(pool.max_connections() >= kHoldWriterFromConnections),
      checkpointer_(std::make_unique<ImportCheckpointer>(pool)) {}

ImportBatchWriter::~ImportBatchWriter() = default;

void ImportBatchWriter::do_trigger_work() {
    trigger_work_.emplace();
    written_rows_.trigger_work = &*trigger_work_;
}

void ImportBatchWriter::begin() {
    written_rows_.clear();
    try {
        if (!conn_) {
            conn_.emplace(pool_.acquire());
            tuning_ = std::make_unique<ImportConnectionTuning>(**conn_, trigger_work_.has_value());
            if (trigger_work_ && !tuning_->triggers_are_off()) {
                // The triggers stayed on: they do their work.
                written_rows_.trigger_work = nullptr;
                trigger_work_.reset();
            }
        }
        batch_.emplace(**conn_, db::Transaction::Mode::immediate);
    } catch (const db::DatabaseError& e) {
        batch_.reset();
        tuning_.reset();
        conn_.reset();
        throw IndexError(std::string("Début de l'écriture du catalogue impossible : ") + e.what());
    }
}

std::optional<entity::TrackDetails> ImportBatchWriter::write(ScannedTrack track, std::string& failure) {
    if (!batch_) begin();
    try {
        auto imported = import_files(**conn_, std::move(track), library_dir_id_, library_id_, &written_rows_);
        if (imported.added) ++added_;
        if (imported.regrouped) {
            regrouped_ = true;
            regrouped_albums_.insert(imported.regrouped_albums.begin(), imported.regrouped_albums.end());
        }
        return std::move(imported.track);
    } catch (const std::exception& e) {
        // A full or read-only database fails every file alike, and after
        // some failures SQLite has already rolled the batch back: going on
        // would commit the next files one statement at a time. The batch is
        // abandoned whole instead.
        if (!db::in_transaction(**conn_) || db::last_failure_is_database_wide(**conn_)) {
            batch_->rollback();
            if (trigger_work_) trigger_work_->clear();
            throw IndexError(std::string("Enregistrement du catalogue impossible : ") + e.what());
        }
        failure = e.what();
        return std::nullopt;
    }
}

void ImportBatchWriter::commit() {
    if (!batch_) return;  // nothing was written: no lock was taken
    try {
        if (trigger_work_) trigger_work_->write(**conn_);
        batch_->commit();
    } catch (const db::DatabaseError& e) {
        batch_->rollback();
        if (trigger_work_) trigger_work_->clear();
        throw IndexError(std::string("Enregistrement du catalogue impossible : ") + e.what());
    }
    checkpointer_->committed(**conn_);
    written_rows_.clear();
    batch_.reset();
    if (!hold_writer_) release();
    // The next batch is often read already: without this a short write
    // waiting meanwhile would find the lock taken again at each try.
    db::give_way_to_lock_waiters(pool_, std::chrono::milliseconds(20));
}

void ImportBatchWriter::release() {
    tuning_.reset();
    conn_.reset();
}

}  // namespace tavrelo::service::library::import
