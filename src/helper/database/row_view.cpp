/*
 * Reads a statement's rows in place by column index and runs single statements repeatedly. A
 * RowView only borrows its handle, while PreparedView and RepeatedWrite own theirs, outside the
 * connection's statement cache, and finalize them. Both step through step_counted, which also ends
 * this thread's count as a lock waiter. PreparedView adds to a process-wide counter before it
 * finalizes, and RowView::key() puts that counter into its keys; RepeatedWrite hands out no rows
 * and leaves it alone.
 */
#include "helper/database/row_view.hpp"

#include "helper/database/commit_watch.hpp"
#include "helper/database/transaction_state.hpp"

#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace tavrelo::helper::database {

namespace {

struct Finalize {
    void operator()(sqlite3_stmt* st) const noexcept { sqlite3_finalize(st); }
};

// Reads the message from the connection's last error, so it must run before another SQLite call on
// `db` replaces it.
[[noreturn]] void fail_on(sqlite3* db, int rc) {
    throw DatabaseError(std::string("error returned from database: (") + std::to_string(rc) + ") " +
                        sqlite3_errmsg(db));
}

// SQLITE_TRANSIENT has SQLite copy texts and blobs at once, so `value` may die before the
// statement is stepped. `index` counts from 1.
void bind(sqlite3* db, sqlite3_stmt* st, int index, const Value& value) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(value)) {
        rc = sqlite3_bind_null(st, index);
    } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
        rc = sqlite3_bind_int64(st, index, *i);
    } else if (const auto* d = std::get_if<double>(&value)) {
        rc = sqlite3_bind_double(st, index, *d);
    } else if (const auto* s = std::get_if<std::string>(&value)) {
        rc = sqlite3_bind_text64(st, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
        const auto& b = std::get<Blob>(value);
        rc = sqlite3_bind_blob64(st, index, b.data(), b.size(), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) fail_on(db, rc);
}

}  // namespace

namespace {
// A generation counter for the process: a statement's address may be
// reused by the allocator for any other connection's statement, of any
// pool, so a key must change with every finalize anywhere.
std::atomic<std::uint64_t> statements_finalized{0};
}  // namespace

// Relaxed order is enough: the count guards no other data, it only has to differ after each call.
void detail::note_statement_finalized() noexcept { statements_finalized.fetch_add(1, std::memory_order_relaxed); }

int RowView::column_count() const noexcept { return sqlite3_column_count(st_); }

// The last argument 0 reads the recompile count without resetting it, which would make an older
// key match again. If a handle is finalized at count 7 and its address comes back, the new key
// carries at least 8. A finalize elsewhere changes this key too, which costs a needless mismatch
// but never a false match.
StatementKey RowView::key() const noexcept {
    return {st_, statements_finalized.load(std::memory_order_relaxed),
            sqlite3_stmt_status(st_, SQLITE_STMTSTATUS_REPREPARE, 0)};
}

std::string_view RowView::name(int column) const noexcept {
    const char* name = sqlite3_column_name(st_, column);
    return name ? std::string_view(name) : std::string_view{};
}

// The plain cast needs StorageClass's enumerators to have the numbers of SQLite's type codes.
StorageClass RowView::storage(int column) const noexcept {
    return static_cast<StorageClass>(sqlite3_column_type(st_, column));
}

Column RowView::column(int column) const {
    Column c;
    c.name = std::string(name(column));
    switch (sqlite3_column_type(st_, column)) {
        case SQLITE_INTEGER: c.value = static_cast<std::int64_t>(sqlite3_column_int64(st_, column)); break;
        case SQLITE_FLOAT: c.value = sqlite3_column_double(st_, column); break;
        case SQLITE_TEXT: {
            // The text is asked for before its length, since sqlite3_column_text may convert the
            // value and the byte count must be that of the UTF-8 form. Taking the length from
            // SQLite keeps embedded NULs.
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, column));
            c.value = std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st_, column)));
            break;
        }
        case SQLITE_BLOB: {
            const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st_, column));
            // A zero-length blob comes as a null pointer with 0 bytes, which makes an empty range
            // and so an empty Blob, distinct from NULL.
            c.value = Blob(p, p + sqlite3_column_bytes(st_, column));
            break;
        }
        default: c.value = nullptr;
    }
    return c;
}

// The type is checked first because SQLite would otherwise convert: an integer 42 gives an empty
// view here, not "42". An empty text looks the same as a NULL; storage() tells them apart.
std::string_view RowView::text(int column) const noexcept {
    if (sqlite3_column_type(st_, column) != SQLITE_TEXT) return {};
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, column));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(st_, column))) : std::string_view{};
}

// Without the type check a number would be converted to text inside the row, after which its
// reported type can no longer be relied on.
std::string_view RowView::known_text(int column) const noexcept {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, column));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(st_, column))) : std::string_view{};
}

// On other types SQLite converts silently: NULL reads as 0 and the text "12abc" as 12.
std::int64_t RowView::known_integer(int column) const noexcept {
    return static_cast<std::int64_t>(sqlite3_column_int64(st_, column));
}

double RowView::known_real(int column) const noexcept { return sqlite3_column_double(st_, column); }

std::optional<std::int64_t> RowView::integer(int column) const noexcept {
    if (sqlite3_column_type(st_, column) != SQLITE_INTEGER) return std::nullopt;
    return static_cast<std::int64_t>(sqlite3_column_int64(st_, column));
}

// An integer 3 is answered as 3.0; beyond 2^53 an integer may be rounded.
std::optional<double> RowView::real(int column) const noexcept {
    const int type = sqlite3_column_type(st_, column);
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::nullopt;
    return sqlite3_column_double(st_, column);
}

RepeatedWrite::RepeatedWrite(Connection& conn, std::string_view sql) : db_(conn.raw()) {
    const int prepared =
        sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st_, nullptr);
    if (prepared != SQLITE_OK) {
        // The destructor does not run when a constructor throws. After a failed prepare st_ is
        // null, and finalizing null does nothing.
        sqlite3_finalize(st_);
        fail_on(db_, prepared);
    }
}

RepeatedWrite::~RepeatedWrite() { sqlite3_finalize(st_); }

void RepeatedWrite::bind_text(int index, std::string_view text) {
    // SQLITE_STATIC keeps only the pointer, which run() drops again when it clears the bindings. A
    // view whose data() is null is bound as NULL, not as an empty text.
    const int rc = sqlite3_bind_text64(st_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (rc != SQLITE_OK) fail_on(db_, rc);
}

void RepeatedWrite::bind_integer(int index, std::int64_t value) {
    const int rc = sqlite3_bind_int64(st_, index, value);
    if (rc != SQLITE_OK) fail_on(db_, rc);
}

void RepeatedWrite::bind_real(int index, double value) {
    const int rc = sqlite3_bind_double(st_, index, value);
    if (rc != SQLITE_OK) fail_on(db_, rc);
}

void RepeatedWrite::bind_null(int index) {
    const int rc = sqlite3_bind_null(st_, index);
    if (rc != SQLITE_OK) fail_on(db_, rc);
}

// Steps past any rows the statement returns, dropping them. All bindings are cleared afterwards,
// so each run must bind every index again; one left out is NULL.
std::int64_t RepeatedWrite::run() {
    int rc;
    while ((rc = step_counted(st_)) == SQLITE_ROW) {
    }
    // The failure is worded as Connection::execute words it, before the
    // reset.
    std::optional<DatabaseError> failure;
    if (rc != SQLITE_DONE) {
        const int code = sqlite3_extended_errcode(db_);
        failure.emplace(std::string("error returned from database: (") + std::to_string(code) + ") " +
                            sqlite3_errmsg(db_),
                        code);
    }
    sqlite3_reset(st_);
    detail::after_statement();
    // Nothing of this run's texts stays bound once it is over.
    sqlite3_clear_bindings(st_);
    // Thrown only after the reset and the clearing, so the statement can be bound and run again
    // after a failure.
    if (failure) throw *failure;
    return sqlite3_changes64(db_);
}

PreparedView::~PreparedView() {
    detail::note_statement_finalized();
    sqlite3_finalize(st_);
}

// `on_row` must not call for_each on this same object: the statement is in mid-step, and a nested
// run would rebind it or, on another connection, finalize it.
void PreparedView::for_each(Connection& conn, const std::vector<Value>& params,
                            const std::function<bool(const RowView&)>& on_row) {
    sqlite3* db = conn.raw();
    // A statement of a connection the pool has since closed keeps that
    // connection's handle alive until it is finalized, so no new
    // connection can share its address.
    if (st_ == nullptr || sqlite3_db_handle(st_) != db) {
        detail::note_statement_finalized();
        sqlite3_finalize(st_);
        // Cleared before the prepare, which may throw: the destructor would otherwise finalize the
        // old handle a second time.
        st_ = nullptr;
        sqlite3_stmt* raw = nullptr;
        const int prepared = sqlite3_prepare_v3(db, sql_.data(), static_cast<int>(sql_.size()),
                                                SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
        if (prepared != SQLITE_OK) fail_on(db, prepared);
        st_ = raw;
    }
    // Made before the binding, so that a failed bind, an early stop and an exception from `on_row`
    // all leave the statement reset. Left stepped, it would hold its read open and refuse the next
    // bindings.
    struct Reset {
        sqlite3_stmt* st;
        ~Reset() {
            sqlite3_reset(st);
            sqlite3_clear_bindings(st);
            detail::after_statement();  // a write left before its end commits at the reset
        }
    } reset{st_};
    // params[0] goes to parameter 1. Too many values fail with SQLite's range error; with too few,
    // the remaining parameters are NULL, as the last reset cleared them.
    for (std::size_t i = 0; i < params.size(); ++i) bind(db, st_, static_cast<int>(i + 1), params[i]);
    for (;;) {
        const int rc = step_counted(st_);
        if (rc == SQLITE_DONE) return;
        if (rc != SQLITE_ROW) fail_on(db, rc);
        if (!on_row(RowView(st_))) return;
    }
}

void for_each_view(Connection& conn, std::string_view sql, const std::vector<Value>& params,
                   const std::function<bool(const RowView&)>& on_row) {
    // Here the number of `params` must match the statement's parameters exactly, or bind_all
    // throws, unlike in PreparedView::for_each.
    conn.for_each_view(sql, params, on_row);
}

}  // namespace tavrelo::helper::database
