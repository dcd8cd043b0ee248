/*
 * Runs the cover migration on a temporary covers folder and a copy of the migrated template
 * database, and checks files, stored paths and progress events against one another. SetUp writes
 * the pictures and opens the pool; each test then adds its rows through the SQLite command line
 * and calls migrate_cover_paths for a kind of picture. One test follows a complete move and its
 * repetition, the other a refused UPDATE, after which the file and its row must still agree.
 */
#include "service/cover_migration_service.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/app_handle.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/task/runtime.hpp"
#include "support/event_lines.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using tavrelo::test::TempDir;

namespace {

using Events = tavrelo::test::EventLines;

class CoverMigration : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(tavrelo::test::migrated_database_template(), dir / "t.db");
        pool = tavrelo::test::open_test_pool(dir / "t.db");
        // Three pictures lie outside albums/full (a.jpg, b.jpg and full/c.jpg) and one portrait
        // outside artists/full. The one in flou must stay where it is.
        for (const auto* f : {"a.jpg", "b.jpg", "full/c.jpg", "artists/artist_x.jpg", "flou/f.jpg"}) {
            fs::create_directories((root / f).parent_path());
            std::ofstream(root / f) << f;
        }
        fs::create_directories(root / "podcasts" / "full");
    }
    std::string sql(const std::string& s) { return tavrelo::test::sqlite_cli(dir / "t.db", s); }

    // Members are destroyed in reverse order, so the pool goes before the folder that holds its
    // database, and `app` before the runtime it points to.
    TempDir dir;
    fs::path root = dir / "covers";
    std::shared_ptr<tavrelo::helper::database::Pool> pool;
    tavrelo::helper::task::Runtime rt{1, 1};
    std::shared_ptr<Events> events = std::make_shared<Events>();
    tavrelo::AppHandle app{events, &rt};
};

TEST_F(CoverMigration, MovesStraysAndRewritesTheirPaths) {
    const auto a = (root / "a.jpg").string();
    // The album 'other' has the same file name in another folder. Its row must not change, which
    // shows that paths are compared whole and not by name.
    ASSERT_EQ(sql("INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'M');"
                  "INSERT INTO artists (id, name, name_normalized, sort_name, image_url) VALUES "
                  "('ar', 'A', 'a', 'A', '" + (root / "artists" / "artist_x.jpg").string() + "');"
                  "INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized, cover_url) VALUES "
                  "('al', 1, 'ar', 'T', 't', '" + a + "'), ('other', 1, 'ar', 'O', 'o', '/elsewhere/a.jpg');"),
              "");
    // An empty optional means success; a failure comes back as text rather than as an exception.
    EXPECT_EQ(tavrelo::service::migrate_cover_paths(app, root, *pool, "covers"), std::nullopt);
    for (const auto* f : {"a.jpg", "b.jpg", "c.jpg"}) {
        EXPECT_TRUE(fs::exists(root / "albums" / "full" / f)) << f;
        EXPECT_FALSE(fs::exists(root / f)) << f;
    }
    EXPECT_TRUE(fs::exists(root / "flou" / "f.jpg"));
    EXPECT_TRUE(fs::is_directory(root / "podcasts" / "full"));
    EXPECT_EQ(sql("SELECT cover_url FROM library_albums ORDER BY id"),
              (root / "albums" / "full" / "a.jpg").string() + "\n/elsewhere/a.jpg\n");
    const auto lines = events->lines();
    // One event per moved file, with the percentage rounded down: 1 of 3 gives 33 and 2 of 3 gives
    // 66. The checks stop before the file name or leave it out, so they do not depend on the order
    // in which the folder is read.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with(R"(migration-progress {"current":1,"total":3,"percent":33,"file_name":)")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with(R"(migration-progress {"current":2,"total":3,"percent":66,)")) << lines[1];
    EXPECT_TRUE(lines[2].starts_with(R"(migration-progress {"current":3,"total":3,"percent":100,)")) << lines[2];

    // The portrait is moved by a separate call and has its path rewritten in artists.image_url.
    EXPECT_EQ(tavrelo::service::migrate_cover_paths(app, root, *pool, "artists"), std::nullopt);
    EXPECT_TRUE(fs::exists(root / "artists" / "full" / "artist_x.jpg"));
    EXPECT_EQ(sql("SELECT image_url FROM artists"), (root / "artists" / "full" / "artist_x.jpg").string() + "\n");

    // A second run finds everything in place.
    EXPECT_EQ(tavrelo::service::migrate_cover_paths(app, root, *pool, "covers"), std::nullopt);
    EXPECT_EQ(tavrelo::service::migrate_cover_paths(app, root, *pool, "artists"), std::nullopt);
    // Three covers and one portrait make four events; the repeated calls add none.
    EXPECT_EQ(events->lines().size(), 4u);
}

// The file is moved before its rows are rewritten, so when the database refuses, the move has to
// be reversed or the row would name a file that is gone.
TEST_F(CoverMigration, AFailedRewriteMovesTheFileBack) {
    // A trigger stands for a database that refuses the rewrite.
    ASSERT_EQ(sql("INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'M');"
                  "INSERT INTO artists (id, name, name_normalized, sort_name) VALUES ('ar', 'A', 'a', 'A');"
                  "INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized, cover_url) VALUES "
                  "('al', 1, 'ar', 'T', 't', '" + (root / "a.jpg").string() + "');"
                  "CREATE TRIGGER refuse BEFORE UPDATE ON library_albums BEGIN SELECT RAISE(ABORT, 'refusé'); END;"),
              "");
    // The trigger fires for each updated row, and a.jpg is the only file a row refers to, so the
    // error can only come from that one.
    const auto error = tavrelo::service::migrate_cover_paths(app, root, *pool, "covers");
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->starts_with("Erreur de la base de données (library_albums) pour ")) << *error;
    // The file whose rows could not follow is back in its place, named as before.
    EXPECT_EQ(sql("SELECT cover_url FROM library_albums"), (root / "a.jpg").string() + "\n");
    EXPECT_TRUE(fs::exists(root / "a.jpg"));
}

}  // namespace
