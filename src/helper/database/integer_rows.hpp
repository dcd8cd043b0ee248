#pragma once
// A list of integer rows made in memory and read by a statement as a table:
// `FROM integer_rows(?) r` with the list's token bound gives the columns
// `c0` … `c3` (NULL beyond the list's width) and `place` (the row's index in
// the list), in list order. It drives a join from a list the program holds
// (a playlist's track rowids with their places) without writing the list
// out as text for json_each to parse again, and hands back per row what the
// program needs to put the row in its place.
//
// The token names the list only while the IntegerRows lives and only on the
// thread that made it (statements step on the thread that runs them); any
// other integer fails the statement instead of reading memory it does not
// name. Every connection opened by Connection::open has the table.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrelo::helper::database {

class IntegerRows {
public:
    static constexpr std::size_t kMostColumns = 4;

    // `values` holds the rows one after the other, `width` (1 to 4) values
    // each; a last row left short reads NULL for its missing values.
    IntegerRows(std::vector<std::int64_t> values, std::size_t width);
    ~IntegerRows();
    IntegerRows(const IntegerRows&) = delete;
    IntegerRows& operator=(const IntegerRows&) = delete;

    // What to bind to integer_rows' argument.
    std::int64_t token() const noexcept { return token_; }
    std::size_t width() const noexcept { return width_; }
    std::size_t size() const noexcept { return (values_.size() + width_ - 1) / width_; }
    const std::vector<std::int64_t>& values() const noexcept { return values_; }

    // The list a token names on this thread, null for none.
    static const IntegerRows* find(std::int64_t token) noexcept;

private:
    std::vector<std::int64_t> values_;
    std::size_t width_;
    std::int64_t token_;
};

// Adds integer_rows to `db`; answers SQLite's result code.
int register_integer_rows(sqlite3* db) noexcept;

}  // namespace tavrelo::helper::database
