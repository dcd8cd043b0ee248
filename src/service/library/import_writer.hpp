#pragma once
// The writing side of a folder import: the batches' transactions on one
// tuned connection with the log copied behind them, and the browsing
// indexes a first import sets aside.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "entity/catalogue_row.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/database/transaction.hpp"
#include "repository/library/trigger_work_aside.hpp"
#include "service/library/library_service.hpp"

namespace tavrelo::service::library::import {

// The page cache of a connection that reads the stored tracks or rebuilds
// an index, in KiB. Eight of them read side by side, each touching pages
// all over the catalogue: at the pool's 64 MB each they held hundreds of
// megabytes after a large rescan. What they read is in the system's file
// cache anyway.
inline constexpr std::int64_t kStoredReadCacheKib = 4'000;

// The indexes a first import sets aside, built again by restore() once the
// batches are written or, should the run end early, when the guard goes
// (after the batch's connection: it must hold no transaction then).
// Nothing is set aside below `set_aside_from_files` files to write.
class ImportIndexesAside {
public:
    ImportIndexesAside(helper::database::Pool& pool, std::size_t files_to_write, std::size_t set_aside_from_files);
    ~ImportIndexesAside() { restore(); }
    bool active() const { return active_; }
    // The search-index refresh that follows the answer builds them first
    // (search_refresh_behind.hpp): the guard no longer does.
    void hand_over() noexcept { active_ = false; }
    ImportIndexesAside(const ImportIndexesAside&) = delete;
    ImportIndexesAside& operator=(const ImportIndexesAside&) = delete;

    void restore() noexcept;

private:
    helper::database::Pool& pool_;
    bool active_ = false;
};

class ImportCheckpointer;
struct ImportConnectionTuning;

// Writes the analysed files of a run: the files of one batch in one
// immediate transaction, begun at the batch's first file to write (no file
// is opened while it is held). The connection stays from batch to batch
// when the pool has enough of them; each commit wakes the run's checkpoint
// thread.
class ImportBatchWriter {
public:
    ImportBatchWriter(helper::database::Pool& pool, std::string library_dir_id, std::int64_t library_id);
    ~ImportBatchWriter();
    ImportBatchWriter(const ImportBatchWriter&) = delete;
    ImportBatchWriter& operator=(const ImportBatchWriter&) = delete;

    // True when the connection stays from batch to batch.
    bool holds_connection() const { return hold_writer_; }
    // From the next batch on, the writer does the triggers' work itself
    // (repository/library/trigger_work_aside.hpp).
    void do_trigger_work();

    // Writes one file into the open batch (begun here when none is). Its
    // track, or nothing with `failure` set when that file alone was not
    // written. Throws IndexError when the batch could not begin or was
    // abandoned whole (rolled back).
    std::optional<entity::TrackDetails> write(ScannedTrack track, std::string& failure);
    // Commits the open batch, if any; throws IndexError (rolled back).
    void commit();
    // The connection's settings back and the connection to the pool,
    // between transactions.
    void release();

    std::uint64_t added() const { return added_; }
    bool regrouped() const { return regrouped_; }
    const std::set<std::string>& regrouped_albums() const { return regrouped_albums_; }

private:
    void begin();

    helper::database::Pool& pool_;
    const std::string library_dir_id_;
    const std::int64_t library_id_;
    const bool hold_writer_;
    std::optional<helper::database::PooledConnection> conn_;
    std::unique_ptr<ImportConnectionTuning> tuning_;
    std::optional<helper::database::Transaction> batch_;  // goes before its connection
    CatalogueWriteCache written_rows_;  // of the open transaction only
    // A first import's writer does the triggers' work itself, once a batch.
    std::optional<repository::library::TriggerWorkAside> trigger_work_;
    std::unique_ptr<ImportCheckpointer> checkpointer_;
    std::uint64_t added_ = 0;
    bool regrouped_ = false;
    std::set<std::string> regrouped_albums_;
};

}  // namespace tavrelo::service::library::import
