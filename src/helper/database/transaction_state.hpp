#pragma once
// What a connection's transaction has become after a failed statement.
// SQLite ends a transaction by itself after some failures (a full database,
// an I/O error); the statements that follow would then each commit alone.
// Blocking callers only, like the rest of the layer.

namespace tavrelo::helper::database {

class Connection;

// Whether a transaction is open on `conn`.
bool in_transaction(const Connection& conn) noexcept;

// Whether the last failure on `conn` was one of the database as a whole
// (full, read-only, I/O error, corrupt, out of memory, cannot open) rather
// than of one statement's values: any further write fails alike.
bool last_failure_is_database_wide(const Connection& conn) noexcept;

}  // namespace tavrelo::helper::database
