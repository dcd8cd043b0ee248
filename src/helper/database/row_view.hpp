#pragma once
// Streaming a statement's rows read in place by column index, for reads of
// many rows where building a Row per row (column names, copied values)
// would cost more than the query itself. Blocking, like the rest of the
// layer; errors are DatabaseError.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helper/database/sqlite.hpp"

namespace tavrelo::helper::database {

// What tells one prepared statement from every other for as long as it
// lives: its handle, how often SQLite compiled it again (a schema change
// may change its columns) and how many statements of ours had been
// finalized when it was read (a finalized handle's address may come back
// for a statement of other columns). Equal keys mean the same columns.
struct StatementKey {
    const void* statement = nullptr;
    std::uint64_t finalized = 0;
    int recompiled = 0;
    bool operator==(const StatementKey&) const = default;
};

namespace detail {
// Called before each sqlite3_finalize of a statement that rows were read
// from, so that no StatementKey of it is taken for a later statement's.
void note_statement_finalized() noexcept;
}  // namespace detail

// The current row; texts are valid only during the callback.
class RowView {
public:
    explicit RowView(sqlite3_stmt* st) noexcept : st_(st) {}
    int column_count() const noexcept;
    StatementKey key() const noexcept;
    // The column's name as the statement gives it ("" when it has none).
    std::string_view name(int column) const noexcept;
    StorageClass storage(int column) const noexcept;
    // The column detached, as Row holds it (name and value copied).
    Column column(int column) const;
    // Empty unless the column holds text.
    std::string_view text(int column) const noexcept;
    // Only a value stored as an integer.
    std::optional<std::int64_t> integer(int column) const noexcept;
    // A value stored as a real or an integer.
    std::optional<double> real(int column) const noexcept;
    // The same for a column whose storage() was just seen to be Text,
    // Integer or Real, without asking SQLite for it again (a one-row
    // answer of forty columns asked twice for each).
    std::string_view known_text(int column) const noexcept;
    std::int64_t known_integer(int column) const noexcept;
    double known_real(int column) const noexcept;

private:
    sqlite3_stmt* st_;
};

// One statement run again and again, each time on the connection at hand:
// prepared at its first run and again only when the connection changes,
// for repeated small reads where compiling the statement would cost as much
// as running it. The statement is reset after each run, so it holds no read
// open between runs.
class PreparedView {
public:
    explicit PreparedView(std::string sql) : sql_(std::move(sql)) {}
    ~PreparedView();
    PreparedView(const PreparedView&) = delete;
    PreparedView& operator=(const PreparedView&) = delete;

    // Runs the statement on `conn` with `params` and hands each row to
    // `on_row`, which returns false to stop.
    void for_each(Connection& conn, const std::vector<Value>& params, const std::function<bool(const RowView&)>& on_row);

private:
    std::string sql_;
    sqlite3_stmt* st_ = nullptr;
};

// Runs `sql` with `params` on `conn` and hands each row to `on_row`, which
// returns false to stop. The statement is the connection's cached one, as
// for every other read: `on_row` must not run the same text on `conn`.
void for_each_view(Connection& conn, std::string_view sql, const std::vector<Value>& params,
                   const std::function<bool(const RowView&)>& on_row);

// One write run once per item of a loop on one connection (inside the
// loop's transaction): prepared once, and its texts bound where they lie
// rather than copied into parameters, for loops of thousands of rows. A
// bound text must outlive the next run(); indexes count from 1.
class RepeatedWrite {
public:
    RepeatedWrite(Connection& conn, std::string_view sql);
    ~RepeatedWrite();
    RepeatedWrite(const RepeatedWrite&) = delete;
    RepeatedWrite& operator=(const RepeatedWrite&) = delete;

    void bind_text(int index, std::string_view text);
    void bind_text(int index, const std::string& text) { bind_text(index, std::string_view(text)); }
    void bind_integer(int index, std::int64_t value);
    void bind_real(int index, double value);
    void bind_null(int index);
    void bind_text(int index, const std::optional<std::string>& text) {
        if (text) bind_text(index, std::string_view(*text));
        else bind_null(index);
    }
    void bind_real(int index, const std::optional<double>& value) {
        if (value) bind_real(index, *value);
        else bind_null(index);
    }
    // Steps the statement to its end and makes it ready for the next
    // bindings; answers the rows it changed.
    std::int64_t run();

private:
    sqlite3* db_;
    sqlite3_stmt* st_ = nullptr;
};

}  // namespace tavrelo::helper::database
