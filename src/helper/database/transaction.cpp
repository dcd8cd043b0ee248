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

}  // namespace tavrelo::helper::database
