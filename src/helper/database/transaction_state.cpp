/*
 * Reads both answers from SQLite's own state for the connection and stores nothing, so ask about a
 * failure before any further call on that connection replaces its code.
 */
#include "helper/database/transaction_state.hpp"

#include <sqlite3.h>

#include "helper/database/sqlite.hpp"

namespace tavrelo::helper::database {

bool in_transaction(const Connection& conn) noexcept { return sqlite3_get_autocommit(conn.raw()) == 0; }

bool last_failure_is_database_wide(const Connection& conn) noexcept {
    // The mask drops an extended code's upper bits: SQLITE_IOERR_WRITE, 778, becomes 10,
    // SQLITE_IOERR, and matches below.
    switch (sqlite3_errcode(conn.raw()) & 0xff) {
        case SQLITE_FULL:
        case SQLITE_READONLY:
        case SQLITE_IOERR:
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_NOMEM:
        case SQLITE_CANTOPEN: return true;
        default: return false;
    }
}

}  // namespace tavrelo::helper::database
