// The layer that gathers a transaction's writes into the write-ahead log:
// every commit is whole in the file for the other connections, a commit is
// written in a few calls, and frames gathered by a transaction rolled back
// never land over another connection's commit.

#include "helper/database/wal_write_batching.hpp"

#include <gtest/gtest.h>

#include <string>

#include "helper/database/sqlite.hpp"
#include "support/test_support.hpp"

namespace db = tavrelo::helper::database;
using tavrelo::test::TempDir;

namespace {

std::int64_t count_of(db::Connection& conn, const std::string& sql) { return conn.fetch_one(sql).get_int("n"); }

TEST(BatchedWal, CommitsReachTheOtherConnectionsWholeAndRolledBackFramesNeverLandOverThem) {
    ASSERT_NE(db::batched_wal_vfs_name(), nullptr);
    TempDir dir;
    const std::string path = (dir / "t.db").string();
    auto a = db::Connection::open(path, true, 10);
    auto b = db::Connection::open(path, true, 10);
    a->execute_script("CREATE TABLE t (k INTEGER PRIMARY KEY, who TEXT, body BLOB); CREATE INDEX t_who ON t (who)");
    // A small cache: the large transactions below spill frames into the log
    // before their end.
    a->execute_script("PRAGMA cache_size = 20");

    // One commit of about 70 pages is handed to the system in a few calls,
    // and another connection reads it whole.
    const auto before = db::testing::batched_wal_flushes();
    a->execute_script(
        "BEGIN IMMEDIATE; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 70) "
        "INSERT INTO t (who, body) SELECT 'a', randomblob(3000) FROM n; COMMIT");
    EXPECT_LE(db::testing::batched_wal_flushes() - before, 4u);
    EXPECT_EQ(count_of(*b, "SELECT COUNT(*) AS n FROM t WHERE who = 'a' AND length(body) = 3000"), 70);

    // A transaction spilling hundreds of pages, rolled back; the other
    // connection then commits in the same place of the log; the first
    // commits after it.
    a->execute_script(
        "BEGIN IMMEDIATE; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
        "INSERT INTO t (who, body) SELECT 'gone', randomblob(3000) FROM n; ROLLBACK");
    b->execute_script(
        "BEGIN IMMEDIATE; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
        "INSERT INTO t (who, body) SELECT 'b', randomblob(3000) FROM n; COMMIT");
    a->execute_script("INSERT INTO t (who, body) VALUES ('a2', randomblob(10))");

    auto fresh = db::Connection::open(path, false, 10);
    EXPECT_EQ(fresh->fetch_one("PRAGMA integrity_check").get_text("integrity_check"), "ok");
    EXPECT_EQ(count_of(*fresh, "SELECT COUNT(*) AS n FROM t WHERE who = 'b' AND length(body) = 3000"), 300);
    EXPECT_EQ(count_of(*fresh, "SELECT COUNT(*) AS n FROM t WHERE who = 'gone'"), 0);
    EXPECT_EQ(count_of(*fresh, "SELECT COUNT(*) AS n FROM t"), 371);
    // The log copied back into the database holds the same.
    fresh->execute_script("PRAGMA wal_checkpoint(TRUNCATE)");
    a.reset();
    b.reset();
    fresh.reset();
    auto reopened = db::Connection::open(path, false, 10);
    EXPECT_EQ(reopened->fetch_one("PRAGMA integrity_check").get_text("integrity_check"), "ok");
    EXPECT_EQ(count_of(*reopened, "SELECT COUNT(*) AS n FROM t"), 371);
}

}  // namespace
