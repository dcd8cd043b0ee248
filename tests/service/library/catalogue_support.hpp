#pragma once
// A real catalogue database for the library service tests: every migration
// and the start-up indexes (`idx_la_compat_0_2_4` among them), copied from
// one migrated file per process, with a library 1 (folder 'dir-1') and a library 2, read
// back by the sqlite3 program.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "helper/database/sqlite.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {

class CatalogueDatabase {
public:
    CatalogueDatabase();
    ~CatalogueDatabase();

    const std::filesystem::path& file() const noexcept { return file_; }
    const std::shared_ptr<helper::database::Pool>& pool() { return pool_; }
    // One connection kept for the test's own statements and writes.
    helper::database::Connection& db() { return **conn_; }
    const TempDir& dir() const noexcept { return dir_; }

    // Output of `sqlite3 -batch -noheader -separator '|' <file> <sql>`;
    // stderr follows after "ERR:".
    std::string cli(std::string_view sql) const;

private:
    TempDir dir_;
    std::filesystem::path file_;
    std::shared_ptr<helper::database::Pool> pool_;
    std::unique_ptr<helper::database::PooledConnection> conn_;
};

}  // namespace tavrelo::test
