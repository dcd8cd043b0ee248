/*
 * Gives each test database its own copy of an already migrated file, so a test can write to it
 * without affecting the others, and pipes JSON text through a Python process for an independent
 * reading.
 */
#include "entity/entity_support.hpp"

#include <gtest/gtest.h>

namespace tavrelo::test {

namespace db = helper::database;

MigratedDb::MigratedDb() {
    // The copy must exist before the pool opens its path.
    const auto file = dir_ / "tavrelo.db";
    std::filesystem::copy_file(migrated_database_template(), file);
    db::PoolOptions options;
    options.path = file.string();
    options.max_connections = 2;
    pool_ = db::Pool::open(options);
}

void MigratedDb::exec(const std::string& sql) { pool_->acquire()->execute_script(sql); }
db::Row MigratedDb::one(const std::string& sql) { return pool_->fetch_one(sql); }
std::vector<db::Row> MigratedDb::all(const std::string& sql) { return pool_->fetch_all(sql); }

std::string python(const std::string& script, const std::string& input) {
    auto r = run_process({"/usr/bin/python3", "-c", script}, {}, input);
    // A failed expectation does not stop the test, so the output is still returned.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
}

std::string python_keys(const std::string& json_object) {
    // The hook keeps the pairs as a list, so order and repeated keys survive; print adds the final
    // newline that callers expect.
    return python(
        "import json,sys; print(','.join(k for k, v in json.load(sys.stdin, object_pairs_hook=lambda p: p)))",
        json_object);
}

}  // namespace tavrelo::test
