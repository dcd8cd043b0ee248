#pragma once
// Databases of the state tests: a real file in a temporary folder, migrated
// by our runner, read back by the independent sqlite3 program.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "helper/database/sqlite.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {

// The versions of the compiled-in migrations, ascending.
std::vector<std::int64_t> migration_versions();

class TestDatabase {
public:
    // `folder_name`: a sub-folder of the temporary folder that holds the file.
    explicit TestDatabase(std::string_view folder_name = "data");
    ~TestDatabase();

    const std::filesystem::path& file() const noexcept { return file_; }
    const std::filesystem::path& folder() const noexcept { return folder_; }
    std::string url() const { return "sqlite:" + file_.string() + "?mode=rwc"; }
    helper::database::Pool& pool();

    // Runs the compiled-in migrations up to `stop_after`; fails the test on
    // a migration failure.
    void migrate(std::optional<std::int64_t> stop_after = std::nullopt);
    // Runs a script on a pooled connection (foreign keys on).
    void exec(std::string_view script);
    // Closes the pool so that the next call opens a fresh one.
    void close();

    // Output of `sqlite3 -batch -noheader -separator '|' <file> <sql>`, with
    // foreign keys on; stderr is appended after "ERR:" when not empty.
    std::string cli(std::string_view sql) const;

private:
    TempDir dir_;
    std::filesystem::path folder_;
    std::filesystem::path file_;
    std::shared_ptr<helper::database::Pool> pool_;
};

// The program's log file, set up once per test process in a temporary data
// folder (unless logging was set up before).
const std::filesystem::path& test_log_file();

// The log file's records written since the watch was made.
class LogWatch {
public:
    LogWatch();
    std::string since() const;

private:
    std::uintmax_t offset_ = 0;
};

}  // namespace tavrelo::test
