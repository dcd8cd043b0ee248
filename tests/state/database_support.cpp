/*
 * Gives the state tests a SQLite file in a temporary folder, a pool on it that opens at first use,
 * and the part of the program's log written after a given moment. migrate() and exec() reach the
 * database through pool(), so they also work right after close(). cli() goes around the pool and
 * starts sqlite3 on the same file, so it sees only what has been committed.
 */
#include "state/database_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "helper/files/app_dirs.hpp"
#include "helper/log/log.hpp"
#include "repository/schema/migrations.hpp"

namespace tavrelo::test {

namespace fs = std::filesystem;

std::vector<std::int64_t> migration_versions() {
    std::vector<std::int64_t> out;
    for (const auto& m : repository::schema::embedded_migrations()) out.push_back(m.version);
    return out;
}

TestDatabase::TestDatabase(std::string_view folder_name) : folder_(dir_ / folder_name) {
    fs::create_directories(folder_);
    file_ = folder_ / "tavrelo.db";
}

TestDatabase::~TestDatabase() { close(); }

helper::database::Pool& TestDatabase::pool() {
    if (!pool_) {
        helper::database::PoolOptions options;
        options.path = file_.string();
        pool_ = helper::database::Pool::open(options);
    }
    return *pool_;
}

void TestDatabase::migrate(std::optional<std::int64_t> stop_after) {
    auto failure = repository::schema::run_migrations(pool(), repository::schema::embedded_migrations(), stop_after);
    // A fatal assertion returns from this method only; the calling test goes on after it.
    ASSERT_FALSE(failure) << repository::schema::describe(*failure);
}

void TestDatabase::exec(std::string_view script) {
    auto conn = pool().acquire();
    conn->execute_script(script);
}

void TestDatabase::close() {
    // References handed out by pool() before this must not be used afterwards, as the object may
    // go with the last shared pointer.
    if (pool_) pool_->close();
    pool_.reset();
}

std::string TestDatabase::cli(std::string_view sql) const {
    auto result = run_process({"sqlite3", "-batch", "-noheader", "-separator", "|", "-cmd",
                               "PRAGMA foreign_keys = ON", file_.string(), std::string(sql)});
    std::string out = result.out;
    if (!result.err.empty()) out += "ERR:" + result.err;
    return out;
}

const fs::path& test_log_file() {
    static const fs::path file = [] {
        // Never the user's own log: unless another test has set logging up
        // already, it goes to a data folder of this process.
        if (!log::enabled(log::Level::Error)) {
            static TempDir data_home;  // removed when the process ends, after the logger
            setenv("XDG_DATA_HOME", data_home.path().c_str(), 1);
            log::init_logging();
        }
        return helper::files::app_data_dir() / "logs" / "tavrelo.log";
    }();
    return file;
}

LogWatch::LogWatch() {
    std::error_code ec;
    offset_ = fs::file_size(test_log_file(), ec);
    // On an error file_size() returns the largest value, not zero; a log that does not exist yet
    // is read from its start.
    if (ec) offset_ = 0;
}

std::string LogWatch::since() const {
    std::ifstream in(test_log_file(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset_));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace tavrelo::test
