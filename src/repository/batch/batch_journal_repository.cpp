/*
 * Keeps a journal of file batches so that they can be undone, or settled after an interruption.
 * One table has a row per batch, the other a row per file with its paths, earlier tags and status.
 * A batch starts with finished = 0, gains items, and is closed with its totals. The undo lists
 * read only 'done' items, while the recovery queries look for unfinished batches and for items
 * still 'pending' or 'undoing'.
 */
#include "repository/batch/batch_journal_repository.hpp"

#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::batch {

namespace db = helper::database;

namespace {

// SQLite takes OFFSET only after a LIMIT, and -1 means no limit. With 5 batches and an offset of
// 2, the newest two are skipped and the three older ones come back.
constexpr std::string_view kOldBatches =
    "SELECT id FROM batch_journal ORDER BY created_at DESC LIMIT -1 OFFSET ?";

db::Value opt_text(std::optional<std::string_view> text) {
    return text ? db::Value{std::string(*text)} : db::Value{nullptr};
}

}  // namespace

std::string create_batch(Pool& pool, std::optional<std::int64_t> library_id, std::string_view kind,
                         std::optional<std::string_view> pattern, std::int64_t total) {
    // The insert gives no id, so the database supplies it and RETURNING hands it back in the same
    // statement.
    const auto row = pool.fetch_one(
        "INSERT INTO batch_journal (library_id, kind, pattern, total, finished) VALUES (?, ?, ?, ?, 0) RETURNING id",
        {db::to_value(library_id), db::Value{std::string(kind)}, opt_text(pattern), db::Value{total}});
    return row.get_text("id");
}

void insert_done_item(Pool& pool, std::string_view batch_id, std::string_view before_path,
                      std::string_view after_path, std::optional<std::int64_t> modified_at) {
    // A missing modified_at is stored as NULL and comes back as none from list_undoable_moves.
    pool.execute("INSERT INTO batch_journal_items (batch_id, before_path, after_path, modified_at, status) "
                 "VALUES (?, ?, ?, ?, 'done')",
                 db::params(batch_id, before_path, after_path, modified_at));
}

void insert_failed_item(Pool& pool, std::string_view batch_id, std::string_view before_path,
                        std::string_view after_path, std::string_view error) {
    pool.execute("INSERT INTO batch_journal_items (batch_id, before_path, after_path, status, error) "
                 "VALUES (?, ?, ?, 'failed', ?)",
                 db::params(batch_id, before_path, after_path, error));
}

void insert_tag_item(Pool& pool, std::string_view batch_id, std::string_view before_path,
                     std::string_view after_path, std::string_view tags_before) {
    // The tags_before value is what makes this row visible to list_undoable_tag_items, which skips
    // rows where it is NULL.
    pool.execute("INSERT INTO batch_journal_items (batch_id, before_path, after_path, tags_before, status) "
                 "VALUES (?, ?, ?, ?, 'done')",
                 db::params(batch_id, before_path, after_path, tags_before));
}

std::size_t insert_tag_items(Pool& pool, std::string_view batch_id,
                             const std::vector<std::pair<std::string, std::string>>& items) {
    // One transaction covers the whole list, so the rows share a single commit instead of one
    // each. Immediate mode takes the write lock at the start rather than at the first insert.
    auto conn = pool.acquire();
    return conn->transaction(
        [&](db::Connection& c) {
            std::size_t written = 0;
            for (const auto& [path, snapshot] : items) {
                try {
                    // The path fills both columns because a tag edit leaves the file where it is.
                    c.execute("INSERT INTO batch_journal_items (batch_id, before_path, after_path, tags_before, status) "
                              "VALUES (?, ?, ?, ?, 'done')",
                              db::params(batch_id, path, path, snapshot));
                    ++written;
                } catch (const db::DatabaseError&) {
                    // this file goes without an undo; the others keep theirs
                }
            }
            // A result below items.size() tells the caller that some files have no journal row.
            return written;
        },
        /*immediate=*/true);
}

void finish_batch(Pool& pool, std::string_view batch_id, std::int64_t succeeded, std::int64_t failed) {
    // Setting finished to 1 also takes the batch out of list_stopped_move_batches.
    pool.execute("UPDATE batch_journal SET succeeded = ?, failed = ?, finished = 1 WHERE id = ?",
                 db::params(succeeded, failed, batch_id));
}

void count_batch(Pool& pool, std::string_view batch_id, std::int64_t succeeded, std::int64_t failed) {
    // Updates the totals but leaves finished alone, so a batch that is still running goes on
    // counting as unfinished.
    pool.execute("UPDATE batch_journal SET succeeded = ?, failed = ? WHERE id = ?", db::params(succeeded, failed, batch_id));
}

void fail_tag_item(Pool& pool, std::string_view batch_id, std::string_view path, std::string_view error) {
    // The same path may appear twice in a batch, so one call changes only the lowest id still
    // 'done': with rows 4 and 7, the first call fails 4 and the second 7. When none matches, the
    // subquery gives NULL and no row changes.
    pool.execute("UPDATE batch_journal_items SET status = 'failed', error = ? WHERE id = (SELECT id FROM "
                 "batch_journal_items WHERE batch_id = ? AND before_path = ? AND status = 'done' ORDER BY id LIMIT 1)",
                 db::params(error, batch_id, path));
}

// Records a move as 'pending' and returns the row's id, by which set_item_status, fail_item or
// delete_item can settle it later. A row that stays 'pending' is found by list_interrupted_items.
// The companion flag is stored as 0 or 1 and keeps the row out of the totals of
// count_stopped_batch.
std::int64_t insert_pending_item(Pool& pool, std::string_view batch_id, std::string_view before_path,
                                 std::string_view after_path, bool companion) {
    return pool
        .fetch_one("INSERT INTO batch_journal_items (batch_id, before_path, after_path, status, companion) "
                   "VALUES (?, ?, ?, 'pending', ?) RETURNING id",
                   db::params(batch_id, before_path, after_path, static_cast<std::int64_t>(companion)))
        .get_int("id");
}

std::vector<std::string> list_stopped_move_batches(Pool& pool) {
    std::vector<std::string> ids;
    // Only the two move kinds are listed, oldest batch first; an unfinished batch of another kind
    // is left out.
    for (const auto& row : pool.fetch_all("SELECT id FROM batch_journal WHERE finished = 0 AND kind IN ('rename', "
                                          "'restructure') ORDER BY created_at"))
        ids.push_back(row.get_text("id"));
    return ids;
}

// Rebuilds the totals from the item rows and closes the batch. Items 'done', 'undone' and 'failed'
// plus a 'done' companion give succeeded 2 and failed 1. A row still 'pending' counts in neither
// total, so items have to be settled before this call to be counted.
void count_stopped_batch(Pool& pool, std::string_view batch_id) {
    // A move later undone succeeded all the same.
    pool.execute("UPDATE batch_journal SET "
                 "succeeded = (SELECT count(*) FROM batch_journal_items WHERE batch_id = ?1 AND companion = 0 "
                 "AND status IN ('done', 'undoing', 'undone')), "
                 "failed = (SELECT count(*) FROM batch_journal_items WHERE batch_id = ?1 AND companion = 0 "
                 "AND status = 'failed'), finished = 1 WHERE id = ?1",
                 db::params(batch_id));
}

void set_item_status(db::Connection& conn, std::int64_t item_id, std::string_view status,
                     std::optional<std::int64_t> modified_at) {
    // Without a time the stored modified_at is kept, not cleared. Taking a connection instead of
    // the pool lets the update join a transaction the caller has open.
    if (modified_at)
        conn.execute("UPDATE batch_journal_items SET status = ?, modified_at = ? WHERE id = ?",
                     db::params(status, *modified_at, item_id));
    else
        conn.execute("UPDATE batch_journal_items SET status = ? WHERE id = ?", db::params(status, item_id));
}

void fail_item(Pool& pool, std::int64_t item_id, std::string_view error) {
    pool.execute("UPDATE batch_journal_items SET status = 'failed', error = ? WHERE id = ?", db::params(error, item_id));
}

void delete_item(Pool& pool, std::int64_t item_id) {
    // A deleted item leaves no trace, so count_stopped_batch counts it neither as succeeded nor as
    // failed.
    pool.execute("DELETE FROM batch_journal_items WHERE id = ?", db::params(item_id));
}

std::vector<InterruptedItem> list_interrupted_items(Pool& pool) {
    std::vector<InterruptedItem> out;
    // Covers all batches, whatever their kind. The last field is true for a stopped undo and false
    // for a stopped move.
    for (const auto& row : pool.fetch_all("SELECT id, batch_id, before_path, after_path, status FROM batch_journal_items "
                                          "WHERE status IN ('pending', 'undoing') ORDER BY id"))
        out.push_back({row.get_int("id"), row.get_text("batch_id"), row.get_text("before_path"),
                       row.get_text("after_path"), row.get_text("status") == "undoing"});
    return out;
}

void prune_batches(Pool& pool, std::int64_t keep) {
    // Items go first because the subquery finds the old batches in batch_journal; once those rows
    // were gone, their items could no longer be matched.
    pool.execute("DELETE FROM batch_journal_items WHERE batch_id IN (" + std::string(kOldBatches) + ")",
                 db::params(keep));
    pool.execute("DELETE FROM batch_journal WHERE id IN (" + std::string(kOldBatches) + ")", db::params(keep));
}

std::vector<entity::BatchJournal> list_batches(Pool& pool, std::int64_t limit) {
    const auto rows = pool.fetch_all(
        "SELECT id, kind, pattern, CAST(created_at AS TEXT) AS created_at, total, succeeded, failed, "
        "CAST(undone_at AS TEXT) AS undone_at, finished FROM batch_journal ORDER BY created_at DESC LIMIT ?",
        db::params(limit));
    return entity::record::from_rows<entity::BatchJournal>(rows);
}

std::optional<BatchState> get_batch_state(Pool& pool, std::string_view batch_id) {
    const auto row = pool.fetch_optional(
        "SELECT kind, CAST(undone_at AS TEXT) AS undone_at FROM batch_journal WHERE id = ?", db::params(batch_id));
    // None means there is no such batch; a batch not yet undone comes back with a false flag.
    if (!row) return std::nullopt;
    return BatchState{row->get_text("kind"), row->get_opt_text("undone_at").has_value()};
}

std::vector<UndoableMove> list_undoable_moves(Pool& pool, std::string_view batch_id) {
    std::vector<UndoableMove> out;
    // Newest first, so that chained moves unwind: after a to b and then b to c, c must go back to
    // b before b can go back to a. Tag rows are not filtered out here.
    for (const auto& row : pool.fetch_all("SELECT id, before_path, after_path, modified_at FROM batch_journal_items "
                                          "WHERE batch_id = ? AND status = 'done' ORDER BY id DESC",
                                          db::params(batch_id)))
        out.push_back({row.get_int("id"), row.get_text("before_path"), row.get_text("after_path"),
                       row.get_opt_int("modified_at")});
    return out;
}

std::vector<UndoableTagItem> list_undoable_tag_items(Pool& pool, std::string_view batch_id) {
    std::vector<UndoableTagItem> out;
    for (const auto& row :
         pool.fetch_all("SELECT id, before_path, tags_before FROM batch_journal_items "
                        "WHERE batch_id = ? AND status = 'done' AND tags_before IS NOT NULL ORDER BY id",
                        db::params(batch_id)))
        out.push_back({row.get_int("id"), row.get_text("before_path"), row.get_text("tags_before")});
    return out;
}

void mark_item_undone(Pool& pool, std::int64_t item_id) {
    // Once 'undone', the item leaves both undo lists, so a repeated undo sees only what remains.
    pool.execute("UPDATE batch_journal_items SET status = 'undone' WHERE id = ?", db::params(item_id));
}

void mark_batch_undone(Pool& pool, std::string_view batch_id) {
    // Marks the batch alone and leaves its items as they are; get_batch_state reports it as undone
    // from then on.
    pool.execute("UPDATE batch_journal SET undone_at = CURRENT_TIMESTAMP WHERE id = ?", db::params(batch_id));
}

}  // namespace tavrelo::repository::batch
