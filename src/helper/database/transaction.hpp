#pragma once
// One transaction on one connection, ended exactly once: `commit()` ends it
// well, and a guard that goes out of scope without a commit rolls back. The
// roll-back never throws and is skipped when SQLite already ended the
// transaction by itself (after a full database or an I/O error: see
// transaction_state.hpp), so a failure keeps its own message. Blocking callers
// only, like the rest of the layer.

#include <string>
#include <string_view>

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

// A savepoint: writes of one step inside a transaction (or alone, when it
// opens one itself). `release()` keeps them; a guard that goes without a
// release undoes them (ROLLBACK TO and RELEASE), never throwing, and does
// nothing when SQLite already rolled the whole transaction back. The name is
// the caller's constant (letters and '_').
class Savepoint {
public:
    // SAVEPOINT `name`. Throws DatabaseError when it cannot be set.
    Savepoint(Connection& conn, std::string_view name);
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;
    ~Savepoint();

    // RELEASE. Throws DatabaseError when it fails; the guard then undoes
    // what is left when it goes.
    void release();
    // ROLLBACK TO and RELEASE now; the guard is done.
    void rollback() noexcept;

private:
    Connection& conn_;
    std::string name_;
    bool open_ = true;
};

}  // namespace tavrelo::helper::database
