#include "service/library/catalogue_support.hpp"

#include <cstdlib>

#include "repository/schema/migrations.hpp"

namespace tavrelo::test {

namespace fs = std::filesystem;
namespace db = helper::database;

namespace {

// The shared schema with the start-up indexes and two libraries, made once.
const fs::path& catalogue_template() {
    static const fs::path file = [] {
        static TempDir dir;  // removed when the process ends
        fs::path path = dir / "catalogue.db";
        fs::copy_file(migrated_database_template(), path);
        auto pool = open_test_pool(path);
        repository::schema::create_startup_indexes(*pool);
        pool->execute("INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'Musique'), (2, 1, 'Autre')");
        pool->execute("INSERT INTO library_dirs (id, library_id, path, name) VALUES ('dir-1', 1, '/m', 'm')");
        pool->close();
        return path;
    }();
    return file;
}

}  // namespace

CatalogueDatabase::CatalogueDatabase() : file_(dir_ / "tavrelo.db") {
    // The application's folders (offline copies, caches) are the test's own,
    // never the account's: a synchronisation cleans its server's folder.
    ::setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
    fs::copy_file(catalogue_template(), file_);
    pool_ = open_test_pool(file_);
    conn_ = std::make_unique<db::PooledConnection>(pool_->acquire());
}

CatalogueDatabase::~CatalogueDatabase() {
    conn_.reset();
    pool_->close();
}

std::string CatalogueDatabase::cli(std::string_view sql) const { return sqlite_cli(file_, sql); }

}  // namespace tavrelo::test
