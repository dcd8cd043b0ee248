// The search index's refresh against the other writers of the catalogue.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "helper/database/sqlite.hpp"
#include "helper/database/transaction_state.hpp"
#include "repository/library/search_index_repository.hpp"
#include "repository/repository_support.hpp"

namespace repo_lib = tavrelo::repository::library;
namespace db = tavrelo::helper::database;
using tavrelo::test::SchemaDatabase;

namespace {

// A refresh after a large import folds thousands of rows; a rating written
// meanwhile waits for the transaction in progress only, which ends once the
// rating waits, not after its whole batch of rows.
TEST(SearchIndexRefresh, AWriteWaitingForTheLockGetsInBeforeTheBatchOfRowsIsFolded) {
    SchemaDatabase base;
    constexpr int kTracks = 3000;
    base.exec(
        "INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'Musique');"
        "CREATE TEMP TABLE n AS WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 3000) "
        "SELECT i FROM c;"
        "INSERT INTO library_files (id, library_id, path, filename) "
        "SELECT 'f' || i, 1, '/m/' || i || '.flac', i || '.flac' FROM n;"
        "INSERT INTO library_tracks (id, library_id, file_id, title, title_normalized) "
        "SELECT 't' || i, 1, 'f' || i, 'Chanson ' || i, 'chanson ' || i FROM n;"
        "DROP TABLE n;");
    ASSERT_EQ(base.cli("SELECT COUNT(*) FROM search_stale"), std::to_string(kTracks) + "\n");

    std::atomic<std::int64_t> queued_when_written{-1};
    std::thread writer;
    int folded = 0;
    repo_lib::testing::set_refresh_row_hook([&] {
        if (++folded != 1) return;
        writer = std::thread([&] {
            auto conn = base.pool().acquire();
            conn->transaction(
                [&](db::Connection& c) {
                    c.execute("UPDATE library_tracks SET rating = 4 WHERE id = 't1'");
                    queued_when_written = c.fetch_one("SELECT COUNT(*) AS n FROM search_stale").get_int("n");
                },
                true);
        });
        // The refresh holds the lock: the writer waits for it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!db::lock_waiter_seen() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    });
    const auto done = repo_lib::refresh_search_index(base.pool());
    repo_lib::testing::set_refresh_row_hook({});
    writer.join();

    EXPECT_EQ(done, kTracks);
    // At most a few rows were folded before the writer had its turn (a
    // whole batch is 2,000 of them).
    EXPECT_GT(queued_when_written.load(), kTracks - 100);
    EXPECT_EQ(base.cli("SELECT (SELECT COUNT(*) FROM search_stale), (SELECT COUNT(*) FROM search_track_text), "
                       "(SELECT rating FROM library_tracks WHERE id = 't1')"),
              "0|3000|4.0\n");
}

}  // namespace
