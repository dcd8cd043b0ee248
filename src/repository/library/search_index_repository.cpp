#include "repository/library/search_index_repository.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "entity/browse.hpp"
#include "entity/record/json_writer.hpp"
#include "entity/record/row_stream.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/database/transaction_state.hpp"
#include "helper/string/name_key.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;

namespace {

enum SearchKind : std::int64_t { kSearchTrack = 1, kSearchAlbum = 2, kSearchArtist = 3 };

// The longest a refresh holds the write lock for one transaction, and how
// many rows it folds between two looks at the clock and at the writers
// waiting (a row costs tens of microseconds).
constexpr std::chrono::milliseconds kRefreshSlice{40};
constexpr std::size_t kRefreshLookEvery = 16;

std::function<void()>& refresh_row_hook() {
    static std::function<void()> hook;
    return hook;
}

// Clears the index rows of (kind, ref) from `tables`; answers the document
// to write them again under (kept, or made), or nullopt when the source row
// is gone (its document then goes too).
std::optional<std::int64_t> clear_search_doc(db::Connection& conn, std::int64_t kind, const std::string& ref,
                                             bool source_exists, std::initializer_list<std::string_view> tables) {
    std::optional<std::int64_t> doc;
    if (auto row = conn.fetch_optional("SELECT doc FROM search_docs WHERE kind = ? AND ref = ?", db::params(kind, ref)))
        doc = row->get_int("doc");
    if (doc)
        for (std::string_view table : tables)
            conn.execute("DELETE FROM " + std::string(table) + " WHERE rowid = ?", db::params(*doc));
    if (!source_exists) {
        if (doc) conn.execute("DELETE FROM search_docs WHERE doc = ?", db::params(*doc));
        return std::nullopt;
    }
    if (!doc) {
        conn.execute("INSERT INTO search_docs (kind, ref) VALUES (?, ?)", db::params(kind, ref));
        doc = conn.last_insert_rowid();
    }
    return doc;
}

std::string folded_or_empty(const std::optional<std::string>& text) {
    return text ? helper::string::fold_for_search(*text) : std::string();
}

void refold_track(db::Connection& conn, const std::string& ref) {
    auto row = conn.fetch_optional(
        "SELECT lt.library_id AS library_id, lt.title AS title, lc.artist AS artist,\n"
        "  CASE WHEN json_valid(lt.tags) THEN TRIM(json_extract(lt.tags, '$.composer')) END AS composer\n"
        "FROM library_tracks lt LEFT JOIN library_cache lc ON lc.id = lt.cache_id WHERE lt.id = ?",
        db::params(ref));
    const auto doc =
        clear_search_doc(conn, kSearchTrack, ref, row.has_value(), {"search_track_text", "search_composer_tracks"});
    if (!doc) return;
    const std::int64_t library_id = row->get_int("library_id");
    conn.execute("INSERT INTO search_track_text (rowid, ref, library_id, title, artist) VALUES (?, ?, ?, ?, ?)",
                 db::params(*doc, ref, library_id, folded_or_empty(row->get_opt_text("title")),
                            folded_or_empty(row->get_opt_text("artist"))));
    // Its triggers keep the distinct texts the search reads.
    if (auto composer = row->get_opt_text("composer"); composer && !composer->empty())
        conn.execute("INSERT INTO search_composer_tracks (doc, library_id, composer, folded) VALUES (?, ?, ?, ?)",
                     db::params(*doc, library_id, *composer, helper::string::fold_for_search(*composer)));
}

void refold_album(db::Connection& conn, const std::string& ref) {
    auto row = conn.fetch_optional("SELECT library_id, title FROM library_albums WHERE id = ?", db::params(ref));
    const auto doc = clear_search_doc(conn, kSearchAlbum, ref, row.has_value(), {"search_album_text"});
    if (!doc) return;
    conn.execute("INSERT INTO search_album_text (rowid, ref, library_id, title) VALUES (?, ?, ?, ?)",
                 db::params(*doc, ref, row->get_int("library_id"), folded_or_empty(row->get_opt_text("title"))));
}

void refold_artist(db::Connection& conn, const std::string& ref) {
    auto row = conn.fetch_optional("SELECT name FROM artists WHERE id = ?", db::params(ref));
    const auto doc = clear_search_doc(conn, kSearchArtist, ref, row.has_value(), {"search_artist_text"});
    if (!doc) return;
    conn.execute("INSERT INTO search_artist_text (rowid, ref, name) VALUES (?, ?, ?)",
                 db::params(*doc, ref, folded_or_empty(row->get_opt_text("name"))));
}

}  // namespace

namespace testing {
void set_refresh_row_hook(std::function<void()> hook) { refresh_row_hook() = std::move(hook); }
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
    for (;;) {
        // Read and cleared under the write lock: a row that changes again
        // meanwhile is queued anew after this transaction. The transaction
        // ends early once another connection waits for the lock or it has
        // held it for kRefreshSlice: after a large import the pass takes
        // seconds, and a rating or a play written meanwhile must not wait
        // for a whole batch of rows.
        const std::int64_t n = conn->transaction(
            [&](db::Connection& c) {
                auto rows = c.fetch_all("SELECT seq, kind, ref FROM search_stale ORDER BY seq LIMIT ?",
                                        db::params(static_cast<std::int64_t>(batch)));
                if (rows.empty()) return std::int64_t{0};
                const auto until = std::chrono::steady_clock::now() + kRefreshSlice;
                std::size_t folded = 0;
                for (const auto& row : rows) {
                    const std::string ref = row.get_text("ref");
                    switch (row.get_int("kind")) {
                        case kSearchTrack: refold_track(c, ref); break;
                        case kSearchAlbum: refold_album(c, ref); break;
                        case kSearchArtist: refold_artist(c, ref); break;
                        default: break;
                    }
                    if (const auto& hook = refresh_row_hook()) hook();
                    if (++folded % kRefreshLookEvery == 0 &&
                        (db::lock_waiter_seen() || std::chrono::steady_clock::now() >= until))
                        break;
                }
                c.execute("DELETE FROM search_stale WHERE seq <= ?", db::params(rows[folded - 1].get_int("seq")));
                return static_cast<std::int64_t>(folded);
            },
            true);
        if (n == 0) return done;
        done += n;
        db::give_way_to_lock_waiters(std::chrono::milliseconds(20));
        // Copied after the waiting write added its pages (a copy at the
        // commit would miss them), the whole log is in the database when
        // the next transaction begins, which then starts the log again
        // instead of growing it for the whole pass.
        try {
            db::checkpoint_passive(*conn);
        } catch (const db::DatabaseError&) {
            // Only the log's size depends on it.
        }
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
