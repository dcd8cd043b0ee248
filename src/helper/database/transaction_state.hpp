#pragma once
// What a connection's transaction has become after a failed statement.
// SQLite ends a transaction by itself after some failures (a full database,
// an I/O error); the statements that follow would then each commit alone.
// Also how a writer of many transactions lets a waiting one in between
// them. Blocking callers only, like the rest of the layer.

#include <chrono>

struct sqlite3_stmt;

namespace tavrelo::helper::database {

class Connection;
class Pool;

// Whether a transaction is open on `conn`.
bool in_transaction(const Connection& conn) noexcept;

// Whether the last failure on `conn` was one of the database as a whole
// (full, read-only, I/O error, corrupt, out of memory, cannot open) rather
// than of one statement's values: any further write fails alike.
bool last_failure_is_database_wide(const Connection& conn) noexcept;

// For a writer that holds the write lock for one transaction after
// another (the folder import's batches): called between two of them, waits
// while another connection of the pool of `conn` (or of `pool`) is waiting
// for a lock, at most `at_most`, so that a short write (a rating, a play)
// gets its turn instead of losing every race for the free lock. The pool
// holds the count of its waiters; a connection of no pool counts its own.
void give_way_to_lock_waiters(const Connection& conn, std::chrono::milliseconds at_most);
void give_way_to_lock_waiters(const Pool& pool, std::chrono::milliseconds at_most);

// Whether a connection of the pool of `conn` (or of `pool`) is waiting for
// a lock now (it tried within the last wait step and a margin).
bool lock_waiter_seen(const Connection& conn) noexcept;
bool lock_waiter_seen(const Pool& pool) noexcept;

// Ends the count of this thread as a lock waiter, if its last statement
// waited: called by the layer after every step and script.
void stepped_since_lock_wait() noexcept;

// sqlite3_step, counted out of the lock waiters once it returns.
int step_counted(sqlite3_stmt* st) noexcept;

}  // namespace tavrelo::helper::database
