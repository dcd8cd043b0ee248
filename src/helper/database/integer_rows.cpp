/*
 * Lets SQL read a program's in-memory list of integers as a table, through a SQLite virtual table
 * module. A list registers itself under a unique token in a map of its own thread, and a statement
 * names that token through the hidden column. Planning insists on the token, the filter step turns
 * it into a list pointer, and the cursor then walks the rows by index. Nothing is copied, so the
 * list must stay alive, on the thread that steps the statement, until the reading ends.
 */
#include "helper/database/integer_rows.hpp"

#include <algorithm>
#include <atomic>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace tavrelo::helper::database {

namespace {

// Tokens are never given twice, so a token kept past its list names nothing.
// A counter for the process: a list is made before any connection is
// chosen to read it (of whichever pool), so no pool can own its token.
std::atomic<std::int64_t> integer_rows_next_token{1};

// One map per thread, hence no lock. A list has to be destroyed on the thread that made it, since
// the erase only reaches the calling thread's map.
std::unordered_map<std::int64_t, const IntegerRows*>& integer_rows_registry() {
    thread_local std::unordered_map<std::int64_t, const IntegerRows*> lists;
    return lists;
}

// The table's columns: c0 … c3, place, then the hidden token argument.
constexpr int kIntegerRowsPlace = static_cast<int>(IntegerRows::kMostColumns);
constexpr int kIntegerRowsToken = kIntegerRowsPlace + 1;

// SQLite only sees `base`; the callbacks cast its address back to the whole cursor, so it must
// stay the first member. `list` is borrowed.
struct IntegerRowsCursor {
    sqlite3_vtab_cursor base{};
    const IntegerRows* list = nullptr;
    std::size_t row = 0;
};

int integer_rows_connect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** out, char**) {
    const int rc = sqlite3_declare_vtab(db, "CREATE TABLE x(c0, c1, c2, c3, place, token HIDDEN)");
    if (rc != SQLITE_OK) return rc;
    auto* table = static_cast<sqlite3_vtab*>(sqlite3_malloc(sizeof(sqlite3_vtab)));
    if (!table) return SQLITE_NOMEM;
    *table = sqlite3_vtab{};
    *out = table;
    // A list is the program's own: no view or trigger of the file may read one.
    sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY);
    return SQLITE_OK;
}

int integer_rows_disconnect(sqlite3_vtab* table) {
    sqlite3_free(table);
    return SQLITE_OK;
}

// Only a plan with the token given can run: without it there is no list.
int integer_rows_best_index(sqlite3_vtab*, sqlite3_index_info* info) {
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        if (c.iColumn != kIntegerRowsToken || c.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
        // The token comes from a table not yet read in this join order; refusing the plan makes
        // SQLite try another order.
        if (!c.usable) return SQLITE_CONSTRAINT;
        // The token's value arrives as argv[0] of the filter. `omit` asks SQLite not to test the
        // equality again: the token column reads as NULL, which would match no row.
        info->aConstraintUsage[i].argvIndex = 1;
        info->aConstraintUsage[i].omit = 1;
        info->idxNum = 1;
        info->estimatedCost = 10;
        info->estimatedRows = 1000;
        return SQLITE_OK;
    }
    return SQLITE_CONSTRAINT;
}

int integer_rows_open(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
    // No exception may cross SQLite's C frames, so a failed allocation becomes a result code.
    auto* cursor = new (std::nothrow) IntegerRowsCursor;
    if (!cursor) return SQLITE_NOMEM;
    *out = &cursor->base;
    return SQLITE_OK;
}

int integer_rows_close(sqlite3_vtab_cursor* cursor) {
    delete reinterpret_cast<IntegerRowsCursor*>(cursor);
    return SQLITE_OK;
}

int integer_rows_filter(sqlite3_vtab_cursor* base, int index, const char*, int argc, sqlite3_value** argv) {
    auto* cursor = reinterpret_cast<IntegerRowsCursor*>(base);
    // SQLite may filter the same cursor again, for instance once per outer row of a join, so both
    // fields start afresh.
    cursor->row = 0;
    cursor->list = nullptr;
    if (index == 1 && argc == 1 && sqlite3_value_type(argv[0]) == SQLITE_INTEGER)
        cursor->list = IntegerRows::find(sqlite3_value_int64(argv[0]));
    if (!cursor->list) {
        // SQLite frees this message itself, so it must come from its own allocator; an earlier one
        // is released first.
        sqlite3_free(base->pVtab->zErrMsg);
        base->pVtab->zErrMsg = sqlite3_mprintf("integer_rows : liste inconnue");
        return SQLITE_ERROR;
    }
    return SQLITE_OK;
}

int integer_rows_next(sqlite3_vtab_cursor* base) {
    ++reinterpret_cast<IntegerRowsCursor*>(base)->row;
    return SQLITE_OK;
}

int integer_rows_eof(sqlite3_vtab_cursor* base) {
    const auto* cursor = reinterpret_cast<IntegerRowsCursor*>(base);
    // `list` is not null here: a filter that finds none fails, and the scan never starts.
    return cursor->row >= cursor->list->size();
}

int integer_rows_column(sqlite3_vtab_cursor* base, sqlite3_context* out, int column) {
    const auto* cursor = reinterpret_cast<IntegerRowsCursor*>(base);
    if (column == kIntegerRowsPlace) {
        sqlite3_result_int64(out, static_cast<sqlite3_int64>(cursor->row));
        return SQLITE_OK;
    }
    // With width 2, row 3 and column 1 give index 7. Column 2 would give 8, the next row's first
    // value, so the width test below returns NULL instead.
    const std::size_t at = cursor->row * cursor->list->width() + static_cast<std::size_t>(column);
    if (column < kIntegerRowsPlace && static_cast<std::size_t>(column) < cursor->list->width() &&
        at < cursor->list->values().size())
        sqlite3_result_int64(out, cursor->list->values()[at]);
    else
        sqlite3_result_null(out);
    return SQLITE_OK;
}

int integer_rows_rowid(sqlite3_vtab_cursor* base, sqlite3_int64* out) {
    *out = static_cast<sqlite3_int64>(reinterpret_cast<IntegerRowsCursor*>(base)->row);
    return SQLITE_OK;
}

sqlite3_module integer_rows_module() {
    sqlite3_module m{};
    m.iVersion = 0;
    m.xCreate = nullptr;  // eponymous only: no CREATE VIRTUAL TABLE
    m.xConnect = integer_rows_connect;
    m.xBestIndex = integer_rows_best_index;
    m.xDisconnect = integer_rows_disconnect;
    m.xDestroy = integer_rows_disconnect;
    m.xOpen = integer_rows_open;
    m.xClose = integer_rows_close;
    m.xFilter = integer_rows_filter;
    m.xNext = integer_rows_next;
    m.xEof = integer_rows_eof;
    m.xColumn = integer_rows_column;
    m.xRowid = integer_rows_rowid;
    return m;
}

}  // namespace

IntegerRows::IntegerRows(std::vector<std::int64_t> values, std::size_t width)
    : values_(std::move(values)), width_(width), token_(integer_rows_next_token.fetch_add(1)) {
    // Thrown before registration, so a refused list leaves no entry behind; its destructor will
    // not run.
    if (width_ == 0 || width_ > kMostColumns) throw std::invalid_argument("integer_rows: width of 1 to 4");
    integer_rows_registry().emplace(token_, this);
}

IntegerRows::~IntegerRows() { integer_rows_registry().erase(token_); }

const IntegerRows* IntegerRows::find(std::int64_t token) noexcept {
    const auto& lists = integer_rows_registry();
    const auto it = lists.find(token);
    return it == lists.end() ? nullptr : it->second;
}

int register_integer_rows(sqlite3* db) noexcept {
    // SQLite keeps the pointer, not a copy, so the module must outlive every connection that
    // registers it.
    static const sqlite3_module module = integer_rows_module();
    return sqlite3_create_module_v2(db, "integer_rows", &module, nullptr, nullptr);
}

}  // namespace tavrelo::helper::database
