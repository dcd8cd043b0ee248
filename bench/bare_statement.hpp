#pragma once
// The reference side of the database benchmarks: a statement prepared once
// on a raw sqlite3 handle and stepped to its end with every column read, as
// the repository's rows are, and nothing else done with the values.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "helper/database/sqlite.hpp"

namespace tavrelo::bench {

class BareStatement {
public:
    BareStatement(sqlite3* raw, const std::string& sql) {
        if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &st_, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sqlite3_errmsg(raw)) + " in " + sql.substr(0, 160));
    }
    ~BareStatement() { sqlite3_finalize(st_); }
    BareStatement(const BareStatement&) = delete;
    BareStatement& operator=(const BareStatement&) = delete;

    // Binds `values` to ?1… and steps every row; answers a figure drawn
    // from the values (rows plus text bytes) so no read can be left out.
    std::size_t run(const std::vector<helper::database::Value>& values) {
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const int at = static_cast<int>(i + 1);
            const auto& v = values[i];
            if (auto* n = std::get_if<std::int64_t>(&v)) sqlite3_bind_int64(st_, at, *n);
            else if (auto* d = std::get_if<double>(&v)) sqlite3_bind_double(st_, at, *d);
            else if (auto* t = std::get_if<std::string>(&v))
                sqlite3_bind_text(st_, at, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
            else if (auto* b = std::get_if<helper::database::Blob>(&v))
                sqlite3_bind_blob(st_, at, b->data(), static_cast<int>(b->size()), SQLITE_TRANSIENT);
            else sqlite3_bind_null(st_, at);
        }
        std::size_t rows = 0, bytes = 0;
        int rc;
        while ((rc = sqlite3_step(st_)) == SQLITE_ROW) {
            ++rows;
            for (int c = 0; c < sqlite3_column_count(st_); ++c) {
                switch (sqlite3_column_type(st_, c)) {
                    case SQLITE_INTEGER: bytes += static_cast<std::size_t>(sqlite3_column_int64(st_, c) & 1); break;
                    case SQLITE_FLOAT: bytes += sqlite3_column_double(st_, c) > 0 ? 1 : 0; break;
                    case SQLITE_TEXT:
                        (void)sqlite3_column_text(st_, c);
                        bytes += static_cast<std::size_t>(sqlite3_column_bytes(st_, c));
                        break;
                    case SQLITE_BLOB:
                        (void)sqlite3_column_blob(st_, c);
                        bytes += static_cast<std::size_t>(sqlite3_column_bytes(st_, c));
                        break;
                    default: break;
                }
            }
        }
        if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(sqlite3_db_handle(st_)));
        return rows + bytes;
    }

private:
    sqlite3_stmt* st_ = nullptr;
};

}  // namespace tavrelo::bench
