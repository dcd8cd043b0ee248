#pragma once
// The batch journal: one `batch_journal` row per batch of moves or of tag
// writes, one `batch_journal_items` row per file operation, so that a batch
// that stops half way still says which file went where, and can be undone.
// Each operation is one statement on the pool, outside any transaction of
// the caller. Blocking; errors are the database layer's DatabaseError.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entity/batch.hpp"

namespace tavrelo::helper::database {
class Connection;
class Pool;
}

namespace tavrelo::repository::batch {

using helper::database::Pool;

// The journal keeps this many newest batches.
inline constexpr std::int64_t kKeptBatches = 50;

// Opens a batch row and answers its generated id (32 hexadecimal digits);
// its counters are final once finish_batch (or count_stopped_batch) ran.
std::string create_batch(Pool& pool, std::optional<std::int64_t> library_id, std::string_view kind,
                         std::optional<std::string_view> pattern, std::int64_t total);
void insert_done_item(Pool& pool, std::string_view batch_id, std::string_view before_path,
                      std::string_view after_path, std::optional<std::int64_t> modified_at);
void insert_failed_item(Pool& pool, std::string_view batch_id, std::string_view before_path,
                        std::string_view after_path, std::string_view error);
// A tag rewrite with the file's fields before it (the snapshot's JSON).
void insert_tag_item(Pool& pool, std::string_view batch_id, std::string_view before_path,
                     std::string_view after_path, std::string_view tags_before);
// Several tag items (path, snapshot) in one transaction: one commit for the
// whole journal of a batch instead of one per file. An item that fails is
// skipped; answers how many were written.
std::size_t insert_tag_items(Pool& pool, std::string_view batch_id,
                             const std::vector<std::pair<std::string, std::string>>& items);
void finish_batch(Pool& pool, std::string_view batch_id, std::int64_t succeeded, std::int64_t failed);
// The counts so far of a batch still running: what a kill leaves in the
// history is what was written, never what was planned.
void count_batch(Pool& pool, std::string_view batch_id, std::int64_t succeeded, std::int64_t failed);
// One 'done' tag item of `path` (the oldest) becomes 'failed' with `error`:
// its write did not happen, so there is nothing to undo.
void fail_tag_item(Pool& pool, std::string_view batch_id, std::string_view path, std::string_view error);

// A move journalled before it is made: a 'pending' item, completed ('done')
// in the transaction that rewrites the file's stored paths, so a kill at any
// point leaves either a pending item or a completed move, never a moved file
// the journal does not know. Answers the item's id.
// A `companion` (a file moved along with a track) is undone with the batch
// but not counted in it.
std::int64_t insert_pending_item(Pool& pool, std::string_view batch_id, std::string_view before_path,
                                 std::string_view after_path, bool companion = false);
// Sets an item's status: 'done' (with the moved file's time), 'failed' (with
// the error), 'undoing' (its undo is about to move the file back), 'undone'.
void set_item_status(helper::database::Connection& db, std::int64_t item_id, std::string_view status,
                     std::optional<std::int64_t> modified_at = std::nullopt);
void fail_item(Pool& pool, std::int64_t item_id, std::string_view error);
void delete_item(Pool& pool, std::int64_t item_id);

struct InterruptedItem {
    std::int64_t id = 0;
    std::string batch_id;
    std::string before_path;
    std::string after_path;
    bool undoing = false;  // else pending
};
// The items a stopped batch or undo left 'pending' or 'undoing', oldest first.
std::vector<InterruptedItem> list_interrupted_items(Pool& pool);
// The batches of moves (renames, restructures) that never finished: a kill
// stopped them.
std::vector<std::string> list_stopped_move_batches(Pool& pool);
// Counts a stopped batch's succeeded and failed moves from its items (the
// companions left out) and marks it finished.
void count_stopped_batch(Pool& pool, std::string_view batch_id);
// Deletes every batch (items first) older than the `keep` newest.
void prune_batches(Pool& pool, std::int64_t keep = kKeptBatches);
// Newest first; the limit is bound as given (negative: every row).
std::vector<entity::BatchJournal> list_batches(Pool& pool, std::int64_t limit);

struct BatchState {
    std::string kind;
    bool undone = false;
};
std::optional<BatchState> get_batch_state(Pool& pool, std::string_view batch_id);

struct UndoableMove {
    std::int64_t id = 0;
    std::string before_path;
    std::string after_path;
    std::optional<std::int64_t> modified_at;
};
// The 'done' items of a batch, newest first.
std::vector<UndoableMove> list_undoable_moves(Pool& pool, std::string_view batch_id);

struct UndoableTagItem {
    std::int64_t id = 0;
    std::string before_path;
    std::string tags_before;
};
// The 'done' items with a snapshot, in insertion order.
std::vector<UndoableTagItem> list_undoable_tag_items(Pool& pool, std::string_view batch_id);

void mark_item_undone(Pool& pool, std::int64_t item_id);
void mark_batch_undone(Pool& pool, std::string_view batch_id);

}  // namespace tavrelo::repository::batch
