#include "helper/database/sqlite.hpp"
#include "helper/database/integer_rows.hpp"
#include "helper/database/transaction_state.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace db = tavrelo::helper::database;
using tavrelo::test::TempDir;

namespace {

std::shared_ptr<db::Pool> open_pool(const TempDir& dir, std::size_t max = 10,
                                    std::chrono::milliseconds timeout = std::chrono::milliseconds(30'000)) {
    db::PoolOptions o;
    o.path = (dir / "t.db").string();
    o.max_connections = max;
    o.acquire_timeout = timeout;
    return db::Pool::open(o);
}

}  // namespace

TEST(SqlitePool, EveryConnectionCarriesThePragmas) {
    TempDir dir;
    auto pool = open_pool(dir);
    // Hold three connections at once so that three distinct ones are opened.
    auto a = pool->acquire();
    auto b = pool->acquire();
    auto c = pool->acquire();
    for (auto* conn : {&a, &b, &c}) {
        auto& x = **conn;
        EXPECT_EQ(x.fetch_one("PRAGMA journal_mode").get_text("journal_mode"), "wal");
        EXPECT_EQ(x.fetch_one("PRAGMA synchronous").get_int("synchronous"), 1);
        EXPECT_EQ(x.fetch_one("PRAGMA cache_size").get_int("cache_size"), -64000);
        EXPECT_EQ(x.fetch_one("PRAGMA temp_store").get_int("temp_store"), 2);
        EXPECT_EQ(x.fetch_one("PRAGMA foreign_keys").get_int("foreign_keys"), 1);
        EXPECT_EQ(x.fetch_one("PRAGMA recursive_triggers").get_int("recursive_triggers"), 0);
    }
    EXPECT_EQ(pool->open_connections(), 3u);
}

TEST(SqlitePool, RowsAreReadByNameWithTheirStorageClass) {
    TempDir dir;
    auto pool = open_pool(dir);
    pool->execute("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, n TEXT)");
    pool->execute("INSERT INTO t VALUES (?, ?, ?, ?, ?)",
                  db::params(42, 0.5, "it's", db::Blob{1, 2, 3}, std::optional<std::string>{}));
    auto row = pool->fetch_one("SELECT * FROM t");
    EXPECT_EQ(row.get_int("i"), 42);
    EXPECT_DOUBLE_EQ(row.get_real("r"), 0.5);
    EXPECT_EQ(row.get_text("s"), "it's");
    EXPECT_EQ(row.get_blob("b"), (db::Blob{1, 2, 3}));
    EXPECT_FALSE(row.get_opt_text("n").has_value());
    // An integer is not a real, and a missing column is named.
    EXPECT_THROW(row.get_real("i"), db::DatabaseError);
    try {
        row.get_int("nope");
        FAIL();
    } catch (const db::DatabaseError& e) {
        EXPECT_STREQ(e.what(), "no column found for name: nope");
    }
    try {
        row.get_int("n");
        FAIL();
    } catch (const db::DatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("\"n\""), std::string::npos);
    }
    // A name the statement yields twice reads its last column: a listing
    // takes "t.*" and then a computed value under a stored column's name.
    auto twice = pool->fetch_one("SELECT t.*, i + 1 AS i FROM t");
    EXPECT_EQ(twice.get_int("i"), 43);
}

TEST(SqlitePool, EmptyOneRowFetchHasTheAccessLayerText) {
    TempDir dir;
    auto pool = open_pool(dir);
    pool->execute("CREATE TABLE t (x)");
    try {
        pool->fetch_one("SELECT x FROM t");
        FAIL();
    } catch (const db::DatabaseError& e) {
        EXPECT_EQ(std::string(e.what()), db::kRowNotFound);
    }
    EXPECT_FALSE(pool->fetch_optional("SELECT x FROM t").has_value());
}

TEST(SqlitePool, AStatementTextHoldsOneStatement) {
    TempDir dir;
    auto pool = open_pool(dir);
    pool->execute("CREATE TABLE t (x INTEGER);  \n");
    pool->execute("INSERT INTO t VALUES (1)");
    for (const char* sql : {"INSERT INTO t VALUES (2); DELETE FROM t", "INSERT INTO t VALUES (2);;",
                            "INSERT INTO t VALUES (2); -- note"}) {
        SCOPED_TRACE(sql);
        try {
            pool->execute(sql);
            FAIL() << "accepted";
        } catch (const db::DatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find("more than one statement"), std::string::npos) << e.what();
        }
    }
    // Neither the first statement nor the second ran.
    EXPECT_EQ(pool->fetch_one("SELECT count(*) AS n, max(x) AS m FROM t").get_int("n"), 1);
    EXPECT_EQ(pool->fetch_one("SELECT x FROM t").get_int("x"), 1);
}

TEST(SqlitePool, TransactionRollsBackWhenTheBodyThrows) {
    TempDir dir;
    auto pool = open_pool(dir);
    pool->execute("CREATE TABLE t (x INTEGER)");
    auto conn = pool->acquire();
    EXPECT_THROW(conn->transaction(
                     [](db::Connection& c) {
                         c.execute("INSERT INTO t VALUES (1)");
                         throw std::runtime_error("boom");
                     },
                     true),
                 std::runtime_error);
    EXPECT_EQ(conn->fetch_one("SELECT count(*) AS n FROM t").get_int("n"), 0);
    conn->transaction([](db::Connection& c) { c.execute("INSERT INTO t VALUES (2)"); });
    EXPECT_EQ(conn->fetch_one("SELECT count(*) AS n FROM t").get_int("n"), 1);
}

// The guard: a commit keeps the rows, a guard left without one rolls back,
// and one whose transaction SQLite (or the body) already ended leaves the
// connection as it found it instead of failing or ending another's.
TEST(SqliteTransaction, CommitKeepsLeavingRollsBackAndAnEndedOneIsLeftAlone) {
    TempDir dir;
    auto pool = open_pool(dir);
    pool->execute("CREATE TABLE t (x INTEGER)");
    auto conn = pool->acquire();
    auto count = [&] { return conn->fetch_one("SELECT count(*) AS n FROM t").get_int("n"); };
    {
        db::Transaction tx(*conn, db::Transaction::Mode::immediate);
        conn->execute("INSERT INTO t VALUES (1)");
        tx.commit();
    }
    EXPECT_EQ(count(), 1);
    {
        db::Transaction tx(*conn);
        conn->execute("INSERT INTO t VALUES (2)");
    }
    EXPECT_EQ(count(), 1);
    EXPECT_FALSE(db::in_transaction(*conn));
    {
        db::Transaction tx(*conn);
        conn->execute("INSERT INTO t VALUES (3)");
        conn->execute_script("ROLLBACK");
        conn->execute("INSERT INTO t VALUES (4)");  // commits alone
    }
    EXPECT_EQ(count(), 2);
    // A failed COMMIT (here: a deferred constraint) leaves the guard to roll back.
    pool->execute("CREATE TABLE p (id INTEGER PRIMARY KEY)");
    pool->execute("CREATE TABLE c (p INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)");
    conn->execute_script("PRAGMA foreign_keys = ON");
    {
        db::Transaction tx(*conn);
        conn->execute("INSERT INTO c VALUES (7)");
        EXPECT_THROW(tx.commit(), db::DatabaseError);
    }
    EXPECT_FALSE(db::in_transaction(*conn));
    EXPECT_EQ(conn->fetch_one("SELECT count(*) AS n FROM c").get_int("n"), 0);
}

// A savepoint inside a transaction: released, its rows stay; left, only its
// own rows go; after SQLite rolled the whole transaction back (here by hand)
// it neither fails nor touches what follows.
TEST(SqliteTransaction, ASavepointKeepsOrUndoesItsOwnStepOnly) {
    TempDir dir;
    auto pool = open_pool(dir);
    pool->execute("CREATE TABLE t (x INTEGER)");
    auto conn = pool->acquire();
    auto count = [&] { return conn->fetch_one("SELECT count(*) AS n FROM t").get_int("n"); };
    {
        db::Transaction tx(*conn, db::Transaction::Mode::immediate);
        conn->execute("INSERT INTO t VALUES (1)");
        {
            db::Savepoint step(*conn, "kept_step");
            conn->execute("INSERT INTO t VALUES (2)");
            step.release();
        }
        {
            db::Savepoint step(*conn, "left_step");
            conn->execute("INSERT INTO t VALUES (3)");
        }
        EXPECT_TRUE(db::in_transaction(*conn));
        tx.commit();
    }
    EXPECT_EQ(count(), 2);
    {
        db::Transaction tx(*conn);
        db::Savepoint step(*conn, "ended_step");
        conn->execute("INSERT INTO t VALUES (4)");
        conn->execute_script("ROLLBACK");
    }
    EXPECT_FALSE(db::in_transaction(*conn));
    EXPECT_EQ(count(), 2);
    // Alone, a savepoint is a transaction of its own.
    {
        db::Savepoint step(*conn, "alone_step");
        conn->execute("INSERT INTO t VALUES (5)");
        step.release();
    }
    EXPECT_FALSE(db::in_transaction(*conn));
    EXPECT_EQ(count(), 3);
}

TEST(SqlitePool, EleventhCallerTimesOutWhileTenAreHeld) {
    TempDir dir;
    auto pool = open_pool(dir, 10, std::chrono::milliseconds(300));
    std::vector<db::PooledConnection> held;
    for (int i = 0; i < 10; ++i) held.push_back(pool->acquire());
    EXPECT_THROW(pool->acquire(), db::DatabaseError);
    held.pop_back();
    EXPECT_NO_THROW(pool->acquire());
}

// Counts the pool's tries ("SELECT 1") that one connection runs.
static int count_pool_tries(unsigned, void* counter, void* statement, void*) {
    if (std::string_view(sqlite3_sql(static_cast<sqlite3_stmt*>(statement))) == "SELECT 1")
        ++*static_cast<int*>(counter);
    return 0;
}

TEST(SqlitePool, AConnectionHandedBackHealthyIsLentAgainUntriedAndAFailedOneIsTried) {
    struct Case {
        const char* what;
        std::chrono::milliseconds untried_reuse;
        bool last_call_fails;
        int tries;
    };
    for (const Case& c : {Case{"handed back a moment ago", std::chrono::hours(1), false, 0},
                          Case{"its last call failed", std::chrono::hours(1), true, 1},
                          Case{"handed back longer ago", std::chrono::milliseconds(0), false, 1}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        db::PoolOptions o;
        o.path = (dir / "t.db").string();
        o.untried_reuse = c.untried_reuse;
        auto pool = db::Pool::open(o);
        int tries = 0;
        {
            auto conn = pool->acquire();
            conn->execute("CREATE TABLE t (x INTEGER)");
            sqlite3_trace_v2(conn->raw(), SQLITE_TRACE_STMT, count_pool_tries, &tries);
            if (c.last_call_fails) EXPECT_THROW(conn->execute("INSERT INTO missing VALUES (1)"), db::DatabaseError);
        }
        auto again = pool->acquire();
        EXPECT_EQ(pool->open_connections(), 1u);  // the same connection, lent again
        EXPECT_EQ(tries, c.tries);
        EXPECT_EQ(again->fetch_one("SELECT COUNT(*) AS n FROM t").get_int("n"), 0);
    }
}

TEST(SqlitePool, WaitersAreServedInArrivalOrder) {
    TempDir dir;
    auto pool = open_pool(dir, 1);
    auto first = std::make_unique<db::PooledConnection>(pool->acquire());
    std::mutex m;
    std::vector<int> order;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            auto c = pool->acquire();
            std::lock_guard lock(m);
            order.push_back(i);
        });
        // Each waiter queues up before the next one arrives.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pool->waiting() < static_cast<std::size_t>(i + 1) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    first.reset();
    for (auto& t : threads) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(SqlitePool, CloseWaitsForBorrowedConnectionsAndRefusesNewOnes) {
    TempDir dir;
    auto pool = open_pool(dir, 1);
    auto borrowed = std::make_unique<db::PooledConnection>(pool->acquire());
    // A waiter queued behind the borrowed connection is woken by close.
    auto waiter = std::async(std::launch::async, [&] {
        try {
            pool->acquire();
            return std::string("acquired");
        } catch (const db::DatabaseError& e) {
            return std::string(e.what());
        }
    });
    ASSERT_TRUE(tavrelo::test::eventually([&] { return pool->waiting() == 1; }));
    auto closer = std::async(std::launch::async, [&] { pool->close(); });
    EXPECT_EQ(waiter.get(), db::kPoolClosed);
    EXPECT_EQ(closer.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    borrowed.reset();
    closer.get();
    EXPECT_TRUE(pool->is_closed());
    EXPECT_EQ(pool->open_connections(), 0u);
    EXPECT_THROW(pool->acquire(), db::DatabaseError);
}

TEST(SqlitePool, NonDatabaseFileFailsAtOpen) {
    TempDir dir;
    {
        std::FILE* f = std::fopen((dir / "t.db").c_str(), "w");
        std::fputs("this is not a database, just some text that is long enough to look like a header......", f);
        std::fclose(f);
    }
    EXPECT_THROW(open_pool(dir), db::DatabaseError);
}

// A writer that takes the lock again right after each commit must let a
// waiting write in first: the waiter tries only every few milliseconds and
// would otherwise lose every race for the free lock.
TEST(SqlitePool, AWriterGivingWayLetsTheWaitingWriteInBeforeItsNextTransaction) {
    TempDir dir;
    auto pool = open_pool(dir);
    pool->execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER)");
    pool->execute("INSERT INTO t (id, v) VALUES (1, 0)");
    auto writer = pool->acquire();
    writer->execute_script("BEGIN IMMEDIATE");
    auto waiting = std::async(std::launch::async, [&] { pool->execute("UPDATE t SET v = 7 WHERE id = 1"); });
    while (!db::lock_waiter_seen(*pool)) std::this_thread::yield();
    writer->execute_script("COMMIT");
    db::give_way_to_lock_waiters(*writer, std::chrono::milliseconds(4'000));
    writer->execute_script("BEGIN IMMEDIATE");
    EXPECT_EQ(writer->fetch_one("SELECT v FROM t WHERE id = 1").get_int("v"), 7);
    writer->execute_script("COMMIT");
    waiting.get();
}

// A list held in memory joins as a table while it lives, on its own thread
// only: any other integer names nothing and fails the statement.
TEST(SqliteIntegerRows, AListIsReadInOrderWhileItLivesAndOnItsThreadOnly) {
    TempDir dir;
    auto pool = open_pool(dir);
    auto conn = pool->acquire();
    conn->execute("CREATE TABLE t (v TEXT)");
    conn->execute("INSERT INTO t (rowid, v) VALUES (5, 'cinq'), (9, 'neuf')");
    constexpr const char* kWalk =
        "SELECT r.place, r.c0, r.c1, r.c2, t.v FROM integer_rows(?) r LEFT JOIN t ON t.rowid = r.c0";
    const auto read = [&](std::int64_t token) {
        std::string out;
        for (const auto& row : conn->fetch_all(kWalk, db::params(token))) {
            for (const char* c : {"place", "c0", "c1", "c2"})
                out += row.get_opt_int(c) ? std::to_string(*row.get_opt_int(c)) + " " : std::string("- ");
            out += row.get_opt_text("v").value_or("-") + ";";
        }
        return out;
    };
    std::int64_t gone = 0;
    {
        // Rows two values wide, the last one short; list order, not rowid order.
        const db::IntegerRows rows({9, -1, 5, 1LL << 40, 7}, 2);
        gone = rows.token();
        EXPECT_EQ(read(rows.token()), "0 9 -1 - neuf;1 5 1099511627776 - cinq;2 7 - - -;");
        const db::IntegerRows empty({}, 1);
        EXPECT_EQ(read(empty.token()), "");
        // Another thread holds no list of this one's.
        std::string elsewhere = std::async(std::launch::async, [&] {
            auto other = pool->acquire();
            try {
                other->fetch_all(kWalk, db::params(rows.token()));
                return std::string("read");
            } catch (const db::DatabaseError& e) {
                return std::string(e.what());
            }
        }).get();
        EXPECT_NE(elsewhere.find("liste inconnue"), std::string::npos) << elsewhere;
    }
    for (std::int64_t token : {gone, std::int64_t{0}, std::int64_t{-3}}) {
        try {
            read(token);
            ADD_FAILURE() << "token " << token << " was read";
        } catch (const db::DatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find("liste inconnue"), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(conn->fetch_all("SELECT * FROM integer_rows(?)", db::params("1")), db::DatabaseError);
    EXPECT_THROW(conn->fetch_all("SELECT * FROM integer_rows"), db::DatabaseError);
    // No view or trigger of the file may read a list.
    conn->execute("CREATE VIEW v AS SELECT c0 FROM integer_rows(1)");
    EXPECT_THROW(conn->fetch_all("SELECT * FROM v"), db::DatabaseError);
}

// A watch is called once per commit that changed one of its tables, rows
// changed by a trigger included, after the commit (what it wakes reads the
// rows on another connection), never for a rolled-back transaction, another
// table or once the watch is gone; the rows of a transaction count once.
TEST(CommitWatchTest, CallsAfterEachCommitThatChangedItsTablesOnly) {
    TempDir dir;
    auto pool = open_pool(dir);
    pool->execute("CREATE TABLE counted (id INTEGER PRIMARY KEY, n INTEGER)");
    pool->execute("CREATE TABLE other (x TEXT)");
    pool->execute("CREATE TABLE moved (x TEXT)");
    pool->execute("CREATE TRIGGER moved_counts AFTER INSERT ON moved BEGIN "
                  "UPDATE counted SET n = n + 1 WHERE id = 1; END");
    pool->execute("INSERT INTO counted VALUES (1, 0)");
    int calls = 0;
    std::vector<std::int64_t> seen_by_reader;
    auto reader = pool->acquire();  // another connection than the writer's
    std::optional<db::CommitWatch> watch;
    watch.emplace(*pool, std::vector<std::string>{"counted", "absent"}, [&] {
        ++calls;
        seen_by_reader.push_back(reader->fetch_one("SELECT n FROM counted WHERE id = 1").get_int("n"));
    });
    pool->execute("UPDATE counted SET n = 5 WHERE id = 1");
    EXPECT_EQ(calls, 1);
    pool->execute("INSERT INTO other VALUES ('a')");
    EXPECT_EQ(calls, 1);
    pool->execute("INSERT INTO moved VALUES ('b')");  // through its trigger
    EXPECT_EQ(calls, 2);
    {
        auto conn = pool->acquire();
        conn->execute_script("BEGIN");
        conn->execute("UPDATE counted SET n = 100 WHERE id = 1");
        conn->execute_script("ROLLBACK");
        EXPECT_EQ(calls, 2);
        conn->transaction([](db::Connection& c) {
            for (int i = 0; i < 3; ++i) c.execute("UPDATE counted SET n = n + 1 WHERE id = 1");
        });
        EXPECT_EQ(calls, 3);
        conn->execute_script("BEGIN; UPDATE counted SET n = n + 1 WHERE id = 1; COMMIT");
        EXPECT_EQ(calls, 4);
    }
    // A write read back by its first row commits when the statement is
    // reset, before its end.
    EXPECT_EQ(pool->fetch_one("UPDATE counted SET n = n + 1 WHERE id = 1 RETURNING n").get_int("n"), 11);
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(seen_by_reader, (std::vector<std::int64_t>{5, 6, 9, 10, 11}));
    watch.reset();
    pool->execute("UPDATE counted SET n = 0 WHERE id = 1");
    EXPECT_EQ(calls, 5);
}

// A thread's own reader: only where the thread allows local reads and once
// it is opened; it sees what others committed, refuses a write, lends no
// second connection, and the pool's close waits for a read running on it.
TEST(SqliteLocalRead, AReaderOfItsThreadReadsOnlyAndTheCloseWaitsForItsRead) {
    TempDir dir;
    auto pool = open_pool(dir);
    pool->execute("CREATE TABLE t (x INTEGER)");
    pool->execute("INSERT INTO t VALUES (1)");
    struct Reset {
        db::Pool& pool;
        ~Reset() { db::forbid_local_reads(pool); }
    } reset{*pool};
    const auto count = [&] { return pool->fetch_one("SELECT COUNT(*) AS n FROM t").get_int("n"); };
    int ran = 0;
    const auto read = [&](const std::function<void()>& body) {
        return db::read_locally(*pool, [&] {
            ++ran;
            body();
        });
    };
    EXPECT_FALSE(read([] {}));  // not allowed on this thread
    db::allow_local_reads(*pool, std::chrono::seconds(10));
    EXPECT_FALSE(read([] {}));  // no reader yet
    EXPECT_EQ(ran, 0);
    db::open_local_reader(*pool, std::this_thread::get_id());
    const std::size_t open = pool->open_connections();
    pool->execute("INSERT INTO t VALUES (2)");
    std::int64_t seen = 0;
    EXPECT_TRUE(read([&] {
        EXPECT_TRUE(db::reading_locally());
        seen = count();
    }));
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(pool->open_connections(), open);  // the reader is none of the pool's
    EXPECT_FALSE(db::reading_locally());

    // The refused write fails as any failure would (a command's body turns
    // it into its answer), and the read is declined all the same.
    EXPECT_FALSE(read([&] { EXPECT_THROW(pool->execute("INSERT INTO t VALUES (3)"), db::DatabaseError); }));
    EXPECT_FALSE(read([&] {
        auto first = pool->acquire();
        auto second = pool->acquire();
    }));
    EXPECT_FALSE(read([] { db::decline_if_reading_locally(); }));
    EXPECT_EQ(count(), 2);
    EXPECT_TRUE(read([&] { seen = count(); }));  // each read begins afresh

    std::future<void> closing;
    EXPECT_TRUE(read([&] {
        closing = std::async(std::launch::async, [&] { pool->close(); });
        while (!pool->is_closed()) std::this_thread::yield();
        EXPECT_NE(closing.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        seen = count();
    }));
    closing.get();
    EXPECT_FALSE(read([] {}));
    EXPECT_EQ(ran, 6);
}
