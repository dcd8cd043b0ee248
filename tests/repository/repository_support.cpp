#include "repository/repository_support.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "state/migrations.hpp"

namespace tavrelo::test {

namespace fs = std::filesystem;
namespace db = helper::database;

namespace {

std::shared_ptr<db::Pool> open_pool(const fs::path& file) {
    db::PoolOptions options;
    options.path = file.string();
    return db::Pool::open(options);
}

// Migrated once; closing the pool checkpoints the WAL into the file, so the
// one file is a complete copy source.
const fs::path& migrated_template() {
    static const fs::path file = [] {
        static TempDir* dir = new TempDir();  // lives as long as the process
        fs::path path = *dir / "schema.db";
        auto pool = open_pool(path);
        if (auto failure = state::run_migrations(*pool, state::embedded_migrations()))
            throw std::runtime_error("migrations failed: " + state::describe(*failure));
        pool->close();
        return path;
    }();
    return file;
}

}  // namespace

SchemaDatabase::SchemaDatabase() : file_(dir_ / "tavrelo.db") {
    fs::copy_file(migrated_template(), file_);
    pool_ = open_pool(file_);
    conn_ = std::make_unique<db::PooledConnection>(pool_->acquire());
}

SchemaDatabase::~SchemaDatabase() {
    conn_.reset();
    pool_->close();
}

std::string SchemaDatabase::cli(std::string_view sql) const {
    auto result = run_process({"sqlite3", "-batch", "-noheader", "-separator", "|", file_.string(), std::string(sql)});
    std::string out = result.out;
    if (!result.err.empty())
        out += "ERR:" + result.err;
    return out;
}

}  // namespace tavrelo::test
