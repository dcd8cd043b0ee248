#pragma once
// One transaction on one connection, ended exactly once: `commit()` ends it
// well, and a guard that goes out of scope without a commit rolls back. The
// roll-back never throws and is skipped when SQLite already ended the
// transaction by itself (after a full database or an I/O error: see
// transaction_state.hpp), so a failure keeps its own message. Blocking callers
// only, like the rest of the layer.

namespace tavrelo::helper::database {

class Connection;

class Transaction {
public:
    enum class Mode { deferred, immediate };

    // BEGIN (or BEGIN IMMEDIATE, which takes the write lock at once).
    // Throws DatabaseError when the transaction cannot start.
    explicit Transaction(Connection& conn, Mode mode = Mode::deferred);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    // COMMIT. Throws DatabaseError when it fails; the guard then rolls back
    // what is left when it goes.
    void commit();
    // ROLLBACK now; the guard is done.
    void rollback() noexcept;

    Connection& connection() const noexcept { return conn_; }

private:
    Connection& conn_;
    bool open_ = true;
};

}  // namespace tavrelo::helper::database
