#pragma once
// Databases of the repository tests: a real file holding the full schema,
// copied from one migrated file per test process (migrating takes longer
// than the tests themselves), and read back by the sqlite3 program.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "helper/database/sqlite.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {

class SchemaDatabase {
public:
    SchemaDatabase();
    ~SchemaDatabase();

    const std::filesystem::path& file() const noexcept { return file_; }
    helper::database::Pool& pool() { return *pool_; }
    // One connection kept for the test's statements.
    helper::database::Connection& db() { return **conn_; }

    void exec(std::string_view script) { (*conn_)->execute_script(script); }

    // Output of `sqlite3 -batch -noheader -separator '|' <file> <sql>`; stderr
    // is appended after "ERR:".
    std::string cli(std::string_view sql) const;

private:
    TempDir dir_;
    std::filesystem::path file_;
    std::shared_ptr<helper::database::Pool> pool_;
    std::unique_ptr<helper::database::PooledConnection> conn_;
};

}  // namespace tavrelo::test
