#pragma once
// The reference of benchmarks that compare a whole operation with "the same
// statements as a script": every statement one connection runs, with its
// bound values spliced in by SQLite itself, written out for the sqlite3
// program. Trigger bodies and the pool's check of a lent connection are left
// out (sqlite3 runs the triggers on its own).

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "helper/database/sqlite.hpp"

namespace tavrelo::bench {

class StatementScript {
public:
    // Records what `conn` runs from now until the recorder goes.
    explicit StatementScript(helper::database::Connection& conn) : raw_(conn.raw()) {
        // The connection settings of the program's own pool.
        script_ = "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;\n"
                  "PRAGMA cache_size = -64000; PRAGMA temp_store = MEMORY;\n";
        sqlite3_trace_v2(raw_, SQLITE_TRACE_STMT, &StatementScript::record, this);
    }
    ~StatementScript() { sqlite3_trace_v2(raw_, 0, nullptr, nullptr); }
    StatementScript(const StatementScript&) = delete;
    StatementScript& operator=(const StatementScript&) = delete;

    const std::string& script() const noexcept { return script_; }
    std::size_t statements() const noexcept { return count_; }

private:
    static int record(unsigned, void* self, void* statement, void* text) {
        auto* me = static_cast<StatementScript*>(self);
        const std::string_view sql = text ? static_cast<const char*>(text) : "";
        if (sql.starts_with("--") || sql == "SELECT 1") return 0;
        char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
        if (!expanded) return 0;
        me->script_ += expanded;
        me->script_ += ";\n";
        ++me->count_;
        sqlite3_free(expanded);
        return 0;
    }

    sqlite3* raw_;
    std::string script_;
    std::size_t count_ = 0;
};

}  // namespace tavrelo::bench
