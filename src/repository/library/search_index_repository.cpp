#include "repository/library/search_index_repository.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "entity/browse.hpp"
#include "entity/record/json_writer.hpp"
#include "entity/record/row_stream.hpp"
#include "helper/database/connection_hooks.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/database/transaction_state.hpp"
#include "helper/string/name_key.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;

namespace {

// The longest a refresh holds the write lock for one transaction. Rows are
// folded in chunks, each a few statements over a range of the queue, and a
// write of this process waiting for the lock sits behind one chunk: the
// first chunk of a transaction is small, so that a write arriving as it
// begins waits little, and each next one twice as large up to the size
// found to take about kRefreshChunkAim (a row costs some tens of
// microseconds when it is new to the index, several times that when its old
// texts are taken out of a large one). The slice itself only bounds the
// wait of a writer this process cannot see (another program on the file)
// and the log's size: each transaction rewrote the same pages (the full-text
// index's newest segments and their merges, the composer rows' index, one
// page a composer) and had them copied back, so that 40 ms slices wrote
// 2.3 times the log pages of 250 ms ones after a 200,000-file import
// (about 130,000 against 55,000) and took a third longer, in waits on the
// disk more than in processor time.
constexpr std::chrono::milliseconds kRefreshSlice{250};
constexpr std::chrono::milliseconds kRefreshChunkAim{8};
constexpr std::size_t kRefreshFirstChunk = 64;
constexpr std::size_t kRefreshSmallestChunk = 16;
constexpr std::size_t kRefreshLargestChunk = 4096;

std::function<void()>& refresh_row_hook() {
    static std::function<void()> hook;
    return hook;
}

// The folding of the search, as an SQL function of every connection, so
// that the index is written by INSERT ... SELECT instead of row by row
// through the program. NULL folds to the empty text.
constexpr const char* kSearchFoldFunction = "tavrelo_search_fold";

void search_fold_sql(sqlite3_context* context, int /*argc*/, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_text(context, "", 0, SQLITE_STATIC);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const auto size = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
    const std::string folded = helper::string::fold_for_search(std::string_view(text == nullptr ? "" : text, size));
    sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

void register_search_fold(db::Connection& connection) {
    const int rc = sqlite3_create_function_v2(connection.raw(), kSearchFoldFunction, 1,
                                              SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                              search_fold_sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw db::DatabaseError(sqlite3_errmsg(connection.raw()), rc);
}

[[maybe_unused]] const bool kSearchFoldHooked = (db::add_connection_hook(register_search_fold), true);

// The statements that fold one chunk: the queued rows up to ?1 (every row
// before them was folded already). The kind's test is written `+s.kind` so
// that the queue is walked by its sequence, not by its (kind, ref) index.
// A row's old index rows go first; then the documents of rows gone, new
// documents in the queue's order (a document keeps its number when its row
// is folded again), and the folded texts. Each statement walks the chunk's
// range of the queue and finds its rows from there: without an order by
// the queue, SQLite's planner may walk every track document already folded
// and look for each in the queue instead, which made the refresh after a
// 200,000-file import take tens of minutes (the statements' plans are
// checked by the tests).
const std::vector<std::string>& search_chunk_statements() {
    static const std::vector<std::string> statements = [] {
        const std::string docs_of =
            "SELECT d.doc FROM search_stale s JOIN search_docs d ON d.kind = s.kind AND d.ref = s.ref "
            "WHERE s.seq <= ?1 AND +s.kind = ";
        // NULL for a kind the index does not know: its rows are left alone.
        const std::string source_exists =
            "CASE s.kind WHEN 1 THEN EXISTS (SELECT 1 FROM library_tracks WHERE id = s.ref)"
            " WHEN 2 THEN EXISTS (SELECT 1 FROM library_albums WHERE id = s.ref)"
            " WHEN 3 THEN EXISTS (SELECT 1 FROM artists WHERE id = s.ref) END";
        const std::string fold = kSearchFoldFunction;
        return std::vector<std::string>{
            "DELETE FROM search_track_text WHERE rowid IN (" + docs_of + "1)",
            "DELETE FROM search_track_rows WHERE doc IN (" + docs_of + "1)",
            // Its triggers keep the distinct texts the search reads.
            "DELETE FROM search_composer_tracks WHERE doc IN (" + docs_of + "1)",
            "DELETE FROM search_album_text WHERE rowid IN (" + docs_of + "2)",
            "DELETE FROM search_artist_text WHERE rowid IN (" + docs_of + "3)",
            "DELETE FROM search_docs WHERE doc IN (SELECT d.doc FROM search_stale s JOIN search_docs d "
            "ON d.kind = s.kind AND d.ref = s.ref WHERE s.seq <= ?1 AND NOT " + source_exists + ")",
            "INSERT INTO search_docs (kind, ref) SELECT s.kind, s.ref FROM search_stale s WHERE s.seq <= ?1 AND " +
                source_exists +
                " AND NOT EXISTS (SELECT 1 FROM search_docs d WHERE d.kind = s.kind AND d.ref = s.ref) ORDER BY s.seq",
            "INSERT INTO search_track_text (rowid, ref, library_id, title, artist)\n"
            "SELECT d.doc, s.ref, lt.library_id, " + fold + "(lt.title), " + fold + "(lc.artist)\n"
            "FROM search_stale s JOIN library_tracks lt ON lt.id = s.ref\n"
            "JOIN search_docs d ON d.kind = 1 AND d.ref = s.ref LEFT JOIN library_cache lc ON lc.id = lt.cache_id\n"
            "WHERE s.seq <= ?1 AND +s.kind = 1 ORDER BY s.seq",
            "INSERT OR REPLACE INTO search_track_rows (doc, track_rowid, library_id)\n"
            "SELECT d.doc, lt.rowid, lt.library_id\n"
            "FROM search_stale s JOIN library_tracks lt ON lt.id = s.ref JOIN search_docs d ON d.kind = 1 AND d.ref = s.ref\n"
            "WHERE s.seq <= ?1 AND +s.kind = 1 ORDER BY s.seq",
            "INSERT INTO search_composer_tracks (doc, library_id, composer, folded)\n"
            "SELECT doc, library_id, composer, " + fold + "(composer) FROM (\n"
            "  SELECT d.doc AS doc, lt.library_id AS library_id,\n"
            "    CASE WHEN json_valid(lt.tags) THEN TRIM(json_extract(lt.tags, '$.composer')) END AS composer\n"
            "  FROM search_stale s JOIN library_tracks lt ON lt.id = s.ref\n"
            "  JOIN search_docs d ON d.kind = 1 AND d.ref = s.ref\n"
            "  WHERE s.seq <= ?1 AND +s.kind = 1 ORDER BY s.seq)\n"
            "WHERE composer <> ''",
            "INSERT INTO search_album_text (rowid, ref, library_id, title)\n"
            "SELECT d.doc, s.ref, la.library_id, " + fold + "(la.title)\n"
            "FROM search_stale s JOIN library_albums la ON la.id = s.ref JOIN search_docs d ON d.kind = 2 AND d.ref = s.ref\n"
            "WHERE s.seq <= ?1 AND +s.kind = 2 ORDER BY s.seq",
            "INSERT INTO search_artist_text (rowid, ref, name)\n"
            "SELECT d.doc, s.ref, " + fold + "(a.name)\n"
            "FROM search_stale s JOIN artists a ON a.id = s.ref JOIN search_docs d ON d.kind = 3 AND d.ref = s.ref\n"
            "WHERE s.seq <= ?1 AND +s.kind = 3 ORDER BY s.seq",
        };
    }();
    return statements;
}

// Folds the next `rows` queued rows (fewer when the queue holds fewer);
// answers how many it folded.
std::int64_t fold_search_chunk(db::Connection& conn, std::size_t rows) {
    const auto last = conn.fetch_one(
                              "SELECT COALESCE((SELECT seq FROM search_stale ORDER BY seq LIMIT 1 OFFSET ?1),"
                              " (SELECT MAX(seq) FROM search_stale)) AS seq",
                              db::params(static_cast<std::int64_t>(rows) - 1))
                          .get_opt_int("seq");
    if (!last) return 0;
    const auto until = db::params(*last);
    for (const std::string& sql : search_chunk_statements()) conn.execute(sql, until);
    return conn.execute("DELETE FROM search_stale WHERE seq <= ?1", until);
}

}  // namespace

namespace testing {
void set_refresh_row_hook(std::function<void()> hook) { refresh_row_hook() = std::move(hook); }
const std::vector<std::string>& refresh_chunk_statements() { return search_chunk_statements(); }
}  // namespace testing

bool search_index_stale(db::Pool& pool) {
    return pool.fetch_one("SELECT EXISTS (SELECT 1 FROM search_stale) AS stale").get_int("stale") != 0;
}

std::int64_t count_stale_search_rows(db::Pool& pool, std::int64_t up_to) {
    return pool.fetch_one("SELECT COUNT(*) AS n FROM (SELECT 1 FROM search_stale LIMIT ?)", db::params(up_to))
        .get_int("n");
}

std::int64_t refresh_search_index(db::Pool& pool, std::size_t batch) {
    // After a large import every row is stale: the pass reads the whole
    // catalogue once, which a small cache serves as well as the pool's.
    constexpr std::int64_t kRefreshCacheKib = 8'000;
    auto conn = pool.acquire();
    const db::ScopedPageCache small_cache(*conn, kRefreshCacheKib);
    // The log is copied back once between two transactions (below), not
    // also at each commit.
    const db::ScopedAutoCheckpoint one_copy(*conn, 0);
    std::int64_t done = 0;
    // The chunk found to take about kRefreshChunkAim, learnt as the pass goes.
    std::size_t largest_chunk = 512;
    for (;;) {
        // Read and cleared under the write lock: a row that changes again
        // meanwhile is queued anew after this transaction. The transaction
        // ends early once another connection waits for the lock or it has
        // held it for kRefreshSlice: after a large import the pass takes
        // seconds, and a rating or a play written meanwhile must not wait
        // for a whole batch of rows.
        const std::int64_t n = conn->transaction(
            [&](db::Connection& c) {
                const auto until = std::chrono::steady_clock::now() + kRefreshSlice;
                std::size_t folded = 0;
                std::size_t chunk = std::min(kRefreshFirstChunk, largest_chunk);
                while (folded < batch) {
                    const auto began = std::chrono::steady_clock::now();
                    const auto n = fold_search_chunk(c, std::min(chunk, batch - folded));
                    if (n == 0) break;
                    folded += static_cast<std::size_t>(n);
                    const auto now = std::chrono::steady_clock::now();
                    if (now - began > kRefreshChunkAim)
                        largest_chunk = std::max(kRefreshSmallestChunk, static_cast<std::size_t>(n) / 2);
                    else if (now - began < kRefreshChunkAim / 2 && static_cast<std::size_t>(n) >= largest_chunk)
                        largest_chunk = std::min(largest_chunk * 2, kRefreshLargestChunk);
                    if (const auto& hook = refresh_row_hook()) hook();
                    if (db::lock_waiter_seen(c) || now >= until) break;
                    chunk = std::min(chunk * 2, largest_chunk);
                }
                return static_cast<std::int64_t>(folded);
            },
            true);
        if (n == 0) return done;
        done += n;
        // The transaction's pages are copied back at once, while the write
        // that waited for the lock commits beside the copy: that write's
        // own automatic checkpoint then finds the copy under way and leaves
        // it, where it otherwise copied the whole log before its commit
        // answered. Once it is in, what it added is copied too, so that the
        // whole log is in the database when the next transaction begins,
        // which then starts the log again instead of growing it for the
        // whole pass (a copy with nothing left to copy costs nothing).
        const auto copy_log = [&] {
            try {
                db::checkpoint_passive(*conn);
            } catch (const db::DatabaseError&) {
                // Only the log's size depends on it.
            }
        };
        copy_log();
        db::give_way_to_lock_waiters(*conn, std::chrono::milliseconds(20));
        copy_log();
    }
}

void write_search_hits(db::Connection& conn, std::string_view sql, const std::vector<db::Value>& params,
                       entity::record::JsonWriter& into) {
    entity::record::for_each_record_json<entity::SearchResult>(conn, sql, params,
                                                               [&](const db::RowView&, const auto& write) {
                                                                   write(into);
                                                                   return true;
                                                               });
}

std::string folded_query(std::string_view text) {
    std::string folded = helper::string::fold_for_search(text);
    if (folded.size() > kSearchedCharacters) {
        folded.resize(kSearchedCharacters);
        while (!folded.empty() && folded.back() == ' ') folded.pop_back();
    }
    return folded;
}

SearchMatch search_match(std::string_view folded) {
    // Three bytes are three characters here: the text is ASCII.
    if (folded.size() >= 3) return {true, "\"" + std::string(folded) + "\""};
    return {false, "%" + std::string(folded) + "%"};
}

std::string search_match_condition(const SearchMatch& match, std::string_view table, std::string_view alias,
                                   std::string_view columns) {
    if (match.phrase) return std::string(alias) + "." + std::string(table) + " MATCH ?1";
    std::string out = "(";
    std::size_t at = 0;
    while (at <= columns.size()) {
        const std::size_t end = std::min(columns.find(',', at), columns.size());
        if (out.size() > 1) out += " OR ";
        out += std::string(alias) + "." + std::string(columns.substr(at, end - at)) + " LIKE ?1";
        at = end + 1;
    }
    return out + ")";
}

}  // namespace tavrelo::repository::library
