#include "helper/database/transaction.hpp"

#include "helper/database/sqlite.hpp"
#include "helper/database/transaction_state.hpp"

namespace tavrelo::helper::database {

Transaction::Transaction(Connection& conn, Mode mode) : conn_(conn) {
    conn_.execute_script(mode == Mode::immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() { rollback(); }

void Transaction::commit() {
    conn_.execute_script("COMMIT");
    open_ = false;
}

void Transaction::rollback() noexcept {
    if (!open_) return;
    open_ = false;
    if (!in_transaction(conn_)) return;
    try {
        conn_.execute_script("ROLLBACK");
    } catch (...) {
        // A roll-back that fails leaves nothing to save: SQLite ends the
        // transaction when the connection is next used or closed.
    }
}

Savepoint::Savepoint(Connection& conn, std::string_view name) : conn_(conn), name_(name) {
    conn_.execute_script("SAVEPOINT " + name_);
}

Savepoint::~Savepoint() { rollback(); }

void Savepoint::release() {
    conn_.execute_script("RELEASE " + name_);
    open_ = false;
}

void Savepoint::rollback() noexcept {
    if (!open_) return;
    open_ = false;
    if (!in_transaction(conn_)) return;
    try {
        conn_.execute_script("ROLLBACK TO " + name_ + "; RELEASE " + name_);
    } catch (...) {
        // As for a transaction: what a failed roll-back leaves, SQLite ends
        // with the transaction around it.
    }
}

}  // namespace tavrelo::helper::database
