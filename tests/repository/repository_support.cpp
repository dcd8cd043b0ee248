/*
 * Gives each test its own copy of the migrated file, a pool on it and one connection held until
 * the end.
 */
#include "repository/repository_support.hpp"

namespace tavrelo::test {

namespace fs = std::filesystem;
namespace db = helper::database;

SchemaDatabase::SchemaDatabase() : file_(dir_ / "tavrelo.db") {
    fs::copy_file(migrated_database_template(), file_);
    pool_ = open_test_pool(file_);
    conn_ = std::make_unique<db::PooledConnection>(pool_->acquire());
}

// The connection is released before its pool is closed.
SchemaDatabase::~SchemaDatabase() {
    conn_.reset();
    pool_->close();
}

std::string SchemaDatabase::cli(std::string_view sql) const { return sqlite_cli(file_, sql); }

}  // namespace tavrelo::test
