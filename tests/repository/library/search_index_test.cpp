// The search index's refresh against the other writers of the catalogue.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "helper/database/sqlite.hpp"
#include "helper/database/transaction_state.hpp"
#include "helper/string/name_key.hpp"
#include "repository/library/search_index_repository.hpp"
#include "repository/repository_support.hpp"

namespace repo_lib = tavrelo::repository::library;
namespace db = tavrelo::helper::database;
using tavrelo::test::SchemaDatabase;

namespace {

// The index as the refresh wrote it row by row through the program before
// it folded by statements: each queued row in turn, its document found or
// made, its old rows removed and its folded texts written. The oracle of
// the statements' refresh below.
void refold_row_by_row(db::Connection& conn) {
    conn.transaction(
        [](db::Connection& c) {
            const auto fold = [](const std::optional<std::string>& text) {
                return text ? tavrelo::helper::string::fold_for_search(*text) : std::string();
            };
            for (const auto& queued : c.fetch_all("SELECT seq, kind, ref FROM search_stale ORDER BY seq")) {
                const std::int64_t kind = queued.get_int("kind");
                const std::string ref = queued.get_text("ref");
                std::optional<db::Row> row;
                std::vector<std::string> tables;
                if (kind == 1) {
                    row = c.fetch_optional(
                        "SELECT lt.library_id AS library_id, lt.title AS title, lc.artist AS artist,\n"
                        "  CASE WHEN json_valid(lt.tags) THEN TRIM(json_extract(lt.tags, '$.composer')) END AS composer\n"
                        "FROM library_tracks lt LEFT JOIN library_cache lc ON lc.id = lt.cache_id WHERE lt.id = ?",
                        db::params(ref));
                    tables = {"search_track_text", "search_composer_tracks"};
                } else if (kind == 2) {
                    row = c.fetch_optional("SELECT library_id, title FROM library_albums WHERE id = ?", db::params(ref));
                    tables = {"search_album_text"};
                } else if (kind == 3) {
                    row = c.fetch_optional("SELECT name FROM artists WHERE id = ?", db::params(ref));
                    tables = {"search_artist_text"};
                } else {
                    continue;
                }
                std::optional<std::int64_t> doc;
                if (auto found = c.fetch_optional("SELECT doc FROM search_docs WHERE kind = ? AND ref = ?",
                                                  db::params(kind, ref)))
                    doc = found->get_int("doc");
                if (doc)
                    for (const auto& table : tables)
                        c.execute((table == "search_composer_tracks" ? "DELETE FROM " + table + " WHERE doc = ?"
                                                                     : "DELETE FROM " + table + " WHERE rowid = ?"),
                                  db::params(*doc));
                if (!row) {
                    if (doc) c.execute("DELETE FROM search_docs WHERE doc = ?", db::params(*doc));
                    continue;
                }
                if (!doc) {
                    c.execute("INSERT INTO search_docs (kind, ref) VALUES (?, ?)", db::params(kind, ref));
                    doc = c.last_insert_rowid();
                }
                if (kind == 1) {
                    const std::int64_t library_id = row->get_int("library_id");
                    c.execute("INSERT INTO search_track_text (rowid, ref, library_id, title, artist) VALUES (?, ?, ?, ?, ?)",
                              db::params(*doc, ref, library_id, fold(row->get_opt_text("title")),
                                         fold(row->get_opt_text("artist"))));
                    if (auto composer = row->get_opt_text("composer"); composer && !composer->empty())
                        c.execute(
                            "INSERT INTO search_composer_tracks (doc, library_id, composer, folded) VALUES (?, ?, ?, ?)",
                            db::params(*doc, library_id, *composer, fold(composer)));
                } else if (kind == 2) {
                    c.execute("INSERT INTO search_album_text (rowid, ref, library_id, title) VALUES (?, ?, ?, ?)",
                              db::params(*doc, ref, row->get_int("library_id"), fold(row->get_opt_text("title"))));
                } else {
                    c.execute("INSERT INTO search_artist_text (rowid, ref, name) VALUES (?, ?, ?)",
                              db::params(*doc, ref, fold(row->get_opt_text("name"))));
                }
            }
            c.execute("DELETE FROM search_stale");
        },
        true);
}

// Every table of the index, each value with its type and its bytes, and
// the full-text tables' own check of their index against their rows.
std::string search_index_dump(const SchemaDatabase& base) {
    return base.cli(
        "SELECT 'docs', doc, kind, hex(ref) FROM search_docs ORDER BY doc;"
        "SELECT 'stale', COUNT(*) FROM search_stale;"
        "SELECT 'track', rowid, hex(ref), typeof(library_id), library_id, typeof(title), hex(title), typeof(artist),"
        " hex(artist) FROM search_track_text ORDER BY rowid;"
        "SELECT 'album', rowid, hex(ref), typeof(library_id), library_id, typeof(title), hex(title)"
        " FROM search_album_text ORDER BY rowid;"
        "SELECT 'artist', rowid, hex(ref), typeof(name), hex(name) FROM search_artist_text ORDER BY rowid;"
        "SELECT 'composer', doc, library_id, typeof(composer), hex(composer), hex(folded)"
        " FROM search_composer_tracks ORDER BY doc;"
        "SELECT 'name', id, library_id, hex(composer), hex(folded), first_doc FROM search_composer_names ORDER BY id;"
        "SELECT 'name text', rowid, hex(folded) FROM search_composer_name_text ORDER BY rowid;"
        "INSERT INTO search_track_text (search_track_text) VALUES ('integrity-check');"
        "INSERT INTO search_album_text (search_album_text) VALUES ('integrity-check');"
        "INSERT INTO search_artist_text (search_artist_text) VALUES ('integrity-check');"
        "INSERT INTO search_composer_name_text (search_composer_name_text) VALUES ('integrity-check');"
        "SELECT 'hits', rowid FROM search_track_text WHERE search_track_text MATCH '\"edi\"' ORDER BY rowid;");
}

// Any bytes as an SQL text literal.
std::string search_sql_bytes(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out = "CAST(X'";
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out + "' AS TEXT)";
}

// A catalogue of two libraries whose names hold accents, cases,
// separators, other scripts, blanks and ill-formed bytes, and whose tags
// hold composers as texts, blanks, numbers, lists or nothing, some tags not
// being JSON at all; then the same changes on it (renamed, retitled and
// removed rows, new ones, a row of a kind the index does not know).
struct SearchOracleCatalogue {
    std::string first;
    std::string changes;
};

SearchOracleCatalogue search_oracle_catalogue() {
    const std::vector<std::string> names = {
        "\xC3\x89" "dith Piaf", "\xC3\x89" "DITH PIAF", "edith piaf", "Bj\xC3\xB6rk", "AC/DC", "Sigur R\xC3\xB3s",
        "M\xC3\xB6tley Cr\xC3\xBC" "e", "Guns N' Roses", "  ", "", "Stra\xC3\x9F" "e", "\xC4\xB0stanbul",
        "\xCE\xA9mega", "\xE6\x9D\xB1\xE4\xBA\xAC", "A; B", "X feat. Y", "\xEF\xAC\x81nal", "bad \xC3 byte",
        "tail \xFF\xFE", "Ch\xC3\xA2teau   d'\xC3\x89t\xC3\xA9", "Dvo\xC5\x99\xC3\xA1k / Smetana", "\t tab \n"};
    const std::vector<std::string> tags = {
        R"({"composer":"Edith Piaf"})", R"({"composer":"  Jean-Sébastien Bach  "})", R"({"composer":"BACH"})",
        R"({"composer":"   "})", R"({"composer":""})", R"({"composer":42})", R"({"composer":["A","B"]})",
        R"({"composer":null})", R"({"title":"x"})", "not json", "", R"({"composer":"Dvořák; Smetana"})",
        R"({"composer":"Edith Piaf"})"};
    std::mt19937 random(76);
    const auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    const auto name_at = [&](int i) { return pick(names) + (i % 3 == 0 ? "" : " " + std::to_string(i % 7)); };

    std::string first =
        "INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'Musique'), (2, 1, 'Autre');";
    for (int i = 1; i <= 30; ++i)
        first += "INSERT INTO artists (id, name, name_normalized, sort_name) VALUES ('a" + std::to_string(i) + "', " +
                 search_sql_bytes(name_at(i)) + ", 'n" + std::to_string(i) + "', 's');";
    for (int i = 1; i <= 25; ++i)
        first += "INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized) VALUES ('b" +
                 std::to_string(i) + "', " + std::to_string(1 + i % 2) + ", 'a" + std::to_string(1 + i % 30) + "', " +
                 search_sql_bytes(name_at(i + 100)) + ", 'n" + std::to_string(i) + "');";
    for (int i = 1; i <= 160; ++i) {
        const std::string n = std::to_string(i);
        const std::string library = std::to_string(1 + i % 2);
        const std::string artist = i % 11 == 0 ? "NULL" : search_sql_bytes(name_at(i + 200));
        first += "INSERT INTO library_cache (id, path, artist) VALUES (" + n + ", '/m/" + n + ".flac', " + artist + ");";
        first += "INSERT INTO library_files (id, library_id, path, filename) VALUES ('f" + n + "', " + library +
                 ", '/m/" + n + ".flac', '" + n + ".flac');";
        // Some tracks have no file-cache row at all.
        first += "INSERT INTO library_tracks (id, library_id, file_id, cache_id, library_album_id, title, "
                 "title_normalized, tags) VALUES ('t" + n + "', " + library + ", 'f" + n + "', " +
                 (i % 13 == 0 ? "NULL" : n) + ", 'b" + std::to_string(1 + i % 25) + "', " + search_sql_bytes(name_at(i + 300)) +
                 ", 'n" + n + "', " + (i % 17 == 0 ? "NULL" : search_sql_bytes(pick(tags))) + ");";
    }

    std::string changes;
    for (int i = 1; i <= 160; i += 3)
        changes += "UPDATE library_tracks SET title = " + search_sql_bytes(name_at(i + 400)) + ", tags = " +
                   search_sql_bytes(pick(tags)) + " WHERE id = 't" + std::to_string(i) + "';";
    for (int i = 2; i <= 160; i += 9)
        changes += "UPDATE library_cache SET artist = " + search_sql_bytes(name_at(i + 500)) + " WHERE id = " +
                   std::to_string(i) + ";";
    changes += "DELETE FROM library_tracks WHERE id IN ('t5', 't40', 't41', 't160');"
               "DELETE FROM library_albums WHERE id IN ('b3', 'b25');"
               "UPDATE library_albums SET title = " + search_sql_bytes("\xC3\x89t\xC3\xA9 Indien") + " WHERE id = 'b7';"
               "UPDATE artists SET name = " + search_sql_bytes("NOUVEAU N\xC3\x94M") + " WHERE id = 'a4';"
               "INSERT INTO artists (id, name, name_normalized, sort_name) VALUES ('a31', " +
               search_sql_bytes("Zo\xC3\xA9 \xC3\x89" "dith") + ", 'n31', 's');"
               "INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized) VALUES ('b26', 1, "
               "'a31', " + search_sql_bytes("D\xC3\xA9" "but") + ", 'n26');"
               "INSERT INTO library_files (id, library_id, path, filename) VALUES ('f161', 1, '/m/161.flac', "
               "'161.flac');"
               "INSERT INTO library_tracks (id, library_id, file_id, library_album_id, title, title_normalized, tags) "
               "VALUES ('t161', 1, 'f161', 'b26', " + search_sql_bytes("\xC3\x89" "DITH encore") + ", 'n161', " +
               search_sql_bytes(R"({"composer":"Edith Piaf"})") + ");"
               "INSERT INTO search_stale (kind, ref) VALUES (9, 'unknown');";
    return {first, changes};
}

// The statements' refresh writes the very index the row-by-row fold wrote,
// on a first fill and after changes, whatever the size of its transactions
// (small ones cut the queue between kinds and inside each chunk).
TEST(SearchIndexRefresh, StatementsWriteTheIndexTheRowByRowFoldWrote) {
    const SearchOracleCatalogue catalogue = search_oracle_catalogue();
    for (const std::size_t batch : {std::size_t{2000}, std::size_t{7}}) {
        SCOPED_TRACE(batch);
        SchemaDatabase oracle;
        SchemaDatabase folded;
        oracle.exec(catalogue.first);
        folded.exec(catalogue.first);
        ASSERT_EQ(oracle.cli("SELECT COUNT(*) FROM search_stale"), "215\n");

        refold_row_by_row(oracle.db());
        EXPECT_EQ(repo_lib::refresh_search_index(folded.pool(), batch), 215);
        const std::string filled = search_index_dump(oracle);
        EXPECT_EQ(search_index_dump(folded), filled);
        // The fold reached the tables: folded names, composers, hits.
        EXPECT_NE(filled.find("track|"), std::string::npos);
        EXPECT_NE(filled.find("composer|"), std::string::npos);
        EXPECT_NE(filled.find("hits|"), std::string::npos);
        EXPECT_EQ(filled.find("ERR:"), std::string::npos) << filled;

        oracle.exec(catalogue.changes);
        folded.exec(catalogue.changes);
        refold_row_by_row(oracle.db());
        repo_lib::refresh_search_index(folded.pool(), batch);
        const std::string changed = search_index_dump(oracle);
        EXPECT_EQ(search_index_dump(folded), changed);
        EXPECT_NE(changed, filled);
        EXPECT_EQ(changed.find("ERR:"), std::string::npos) << changed;
    }
}

// Each statement of a chunk starts from the chunk's range of the queue and
// finds the rows it folds from there. A plan that walks the documents or
// the tracks first reads the whole index for every chunk: the refresh after
// a 200,000-file import took tens of minutes so. SQLite chooses the same
// plans without the table statistics whatever the tables hold, so an empty
// catalogue shows them.
TEST(SearchIndexRefresh, EveryChunkStatementWalksTheQueueFirst) {
    SchemaDatabase base;
    const std::vector<std::string> aliases{"s", "d", "lt", "la", "a", "lc"};
    const auto& statements = repo_lib::testing::refresh_chunk_statements();
    ASSERT_FALSE(statements.empty());
    for (const std::string& sql : statements) {
        SCOPED_TRACE(sql);
        std::vector<std::string> loops;  // the aliased tables, outermost first
        std::string plan;
        for (const auto& row : base.db().fetch_all("EXPLAIN QUERY PLAN " + sql, db::params(std::int64_t{100}))) {
            const std::string detail = row.get_text("detail");
            plan += detail + "\n";
            if (!detail.starts_with("SCAN ") && !detail.starts_with("SEARCH ")) continue;
            const auto name_at = detail.find(' ') + 1;
            const std::string name = detail.substr(name_at, detail.find(' ', name_at) - name_at);
            if (std::find(aliases.begin(), aliases.end(), name) == aliases.end()) continue;
            loops.push_back(name);
            // Every table of the chunk's rows is searched by a key, none read whole.
            EXPECT_TRUE(detail.starts_with("SEARCH ")) << plan;
        }
        ASSERT_FALSE(loops.empty()) << plan;
        EXPECT_EQ(loops.front(), "s") << plan;
    }
}

// Tracks t1... of one library, each queued for the index.
void add_queued_tracks(SchemaDatabase& base, int tracks) {
    base.exec(
        "INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'Musique');"
        "CREATE TEMP TABLE n AS WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
        std::to_string(tracks) +
        ") SELECT i FROM c;"
        "INSERT INTO library_files (id, library_id, path, filename) "
        "SELECT 'f' || i, 1, '/m/' || i || '.flac', i || '.flac' FROM n;"
        "INSERT INTO library_tracks (id, library_id, file_id, title, title_normalized, tags) "
        "SELECT 't' || i, 1, 'f' || i, 'Chanson ' || i, 'chanson ' || i, "
        "json_object('composer', 'Compositeur ' || (i % 97)) FROM n;"
        "DROP TABLE n;");
    ASSERT_EQ(base.cli("SELECT COUNT(*) FROM search_stale"), std::to_string(tracks) + "\n");
}

// A refresh after a large import folds thousands of rows; a rating written
// meanwhile waits for the transaction in progress only, which ends once the
// rating waits, not after its whole batch of rows.
TEST(SearchIndexRefresh, AWriteWaitingForTheLockGetsInBeforeTheBatchOfRowsIsFolded) {
    SchemaDatabase base;
    constexpr int kTracks = 3000;
    add_queued_tracks(base, kTracks);

    std::atomic<std::int64_t> queued_when_written{-1};
    // Joined on every way out, and its own error reported: a refresh or a
    // write that throws (a full disk) then fails the test instead of
    // ending the process.
    std::jthread writer;
    int folded = 0;
    repo_lib::testing::set_refresh_row_hook([&] {
        if (++folded != 1) return;
        writer = std::jthread([&] {
            try {
                auto conn = base.pool().acquire();
                conn->transaction(
                    [&](db::Connection& c) {
                        c.execute("UPDATE library_tracks SET rating = 4 WHERE id = 't1'");
                        queued_when_written = c.fetch_one("SELECT COUNT(*) AS n FROM search_stale").get_int("n");
                    },
                    true);
            } catch (const std::exception& error) {
                ADD_FAILURE() << "the rating's write: " << error.what();
            }
        });
        // The refresh holds the lock: the writer waits for it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!db::lock_waiter_seen(base.pool()) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    });
    const auto done = repo_lib::refresh_search_index(base.pool());
    repo_lib::testing::set_refresh_row_hook({});
    writer.join();

    EXPECT_EQ(done, kTracks);
    // At most a few rows were folded before the writer had its turn (a
    // whole batch is every one of them).
    EXPECT_GT(queued_when_written.load(), kTracks - 100);
    EXPECT_EQ(base.cli("SELECT (SELECT COUNT(*) FROM search_stale), (SELECT COUNT(*) FROM search_track_text), "
                       "(SELECT rating FROM library_tracks WHERE id = 't1')"),
              "0|3000|4.0\n");
}

// Between two transactions the log is copied back, with what the write let
// in between them added, so that each transaction starts the log again: a
// pass of many transactions, a write waiting at the end of each, leaves a
// log of about one transaction's pages. Had the write's pages been left in
// it, no transaction could start it again, and the log would hold every
// page the pass wrote.
TEST(SearchIndexRefresh, TheLogStartsAgainAfterEachTransactionTheWriteLetInIncluded) {
    SchemaDatabase base;
    add_queued_tracks(base, 3000);
    const auto pages = [&] { return std::stoll(base.cli("PRAGMA page_count")); };
    base.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    const auto pages_before = pages();

    std::thread writer;
    int transactions = 0;
    repo_lib::testing::set_refresh_row_hook([&] {
        if (writer.joinable()) writer.join();
        ++transactions;
        writer = std::thread([&] {
            base.pool().execute("UPDATE library_tracks SET rating = 4 WHERE id = 't1'");
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!db::lock_waiter_seen(base.pool()) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    });
    EXPECT_EQ(repo_lib::refresh_search_index(base.pool()), 3000);
    repo_lib::testing::set_refresh_row_hook({});
    if (writer.joinable()) writer.join();

    base.exec("PRAGMA wal_checkpoint(PASSIVE)");
    const auto written = pages() - pages_before;
    const auto log_pages = static_cast<std::int64_t>(std::filesystem::file_size(base.file().string() + "-wal")) /
                           std::stoll(base.cli("PRAGMA page_size"));
    EXPECT_GT(transactions, 20);
    ASSERT_GT(written, 40);
    // Every page the pass added was in the log at least once, and most
    // several times (about twelve times as many pages in all here).
    EXPECT_LT(log_pages, written) << transactions << " transactions";
}

}  // namespace
