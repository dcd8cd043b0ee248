/*
 * Checks what the deletions take along and what they leave: albums without tracks, a file with its
 * track and links, and the rows of given paths across several tables. The first two work on a
 * small seeded catalogue whose albums differ in which library their tracks belong to. The purge
 * brings its own rows and is also made to fail halfway, which shows the order it goes through the
 * tables.
 */
#include <gtest/gtest.h>

#include "helper/database/sqlite.hpp"
#include "repository/library/library_album_repository.hpp"
#include "repository/library/library_files_repository.hpp"
#include "repository/repository_support.hpp"
#include "repository/server/server_repository.hpp"

namespace repo_lib = tavrelo::repository::library;
namespace repo_server = tavrelo::repository::server;
using tavrelo::test::SchemaDatabase;

namespace {

class Cleanup : public ::testing::Test {
protected:
    // Album used has a track of its own library, empty has none, and foreign is in library 1 but
    // its only track is in library 2. The third track has no album: in SQL a NULL inside a NOT IN
    // list would keep the condition from ever being true, and no album would be deleted.
    void SetUp() override {
        db.exec(
            "INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'Musique'), (2, 1, 'Autre');"
            "INSERT INTO artists (id, name, name_normalized, sort_name) VALUES ('ar', 'A', 'a', 'A');"
            "INSERT INTO library_artists (id, library_id, artist_id) VALUES ('la1', 1, 'ar'), ('la2', 2, 'ar');"
            "INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized, album_dir) VALUES "
            "('used', 1, 'ar', 'U', 'u', '/u'), ('empty', 1, 'ar', 'E', 'e', '/e'),"
            "('foreign', 1, 'ar', 'F', 'f', '/f'), ('other', 2, 'ar', 'O', 'o', '/o');"
            "INSERT INTO library_files (id, library_id, path, filename) VALUES "
            "('f1', 1, '/u/1.flac', '1.flac'), ('f2', 2, '/f/2.flac', '2.flac'), ('f3', 1, '/x/3.flac', '3.flac');"
            "INSERT INTO library_tracks (id, library_id, file_id, artist_id, library_album_id, title, "
            "title_normalized) VALUES ('t1', 1, 'f1', 'ar', 'used', '1', '1'), ('t2', 2, 'f2', 'ar', 'foreign', '2', "
            "'2'), ('t3', 1, 'f3', 'ar', NULL, '3', '3');"
            "INSERT INTO library_track_artists (library_id, library_track_id, artist_id) VALUES (1, 't1', 'ar');");
    }
    SchemaDatabase db;
};

TEST_F(Cleanup, EmptyAlbumsAreThoseNoTrackOfTheSameLibraryUses) {
    // The two are empty and foreign. Album other has no track either, but belongs to library 2,
    // which this call does not touch.
    EXPECT_EQ(repo_lib::delete_empty_albums(db.db(), 1), 2);
    EXPECT_EQ(db.cli("SELECT id FROM library_albums ORDER BY id"), "other\nused\n");
}

TEST_F(Cleanup, DeletingAFileTakesItsTrackAndLinksAlong) {
    EXPECT_EQ(repo_lib::delete_library_file(db.db(), "nope"), 0);
    // Only the file is counted, not the track and link that go with it.
    EXPECT_EQ(repo_lib::delete_library_file(db.db(), "f1"), 1);
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_tracks WHERE id = 't1'"), "0\n");
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_track_artists"), "0\n");
    // With its one track gone, used is now empty as well, so library 1 loses its three albums.
    repo_lib::delete_empty_albums(db.db(), 1);
    EXPECT_EQ(db.cli("SELECT id FROM library_albums WHERE library_id = 1"), "");
}

TEST_F(Cleanup, PurgeRemovesThePathRowsOfEachTable) {
    db.exec(
        "INSERT INTO media_servers (id, profil_id, name, url, username) VALUES (1, 1, 's', 'http://127.0.0.1', 'u');"
        "INSERT INTO queue_tracks (queue_id, position, path, title) VALUES ('q1', 0, 'remote://1/a', 'a'),"
        "('q2', 1, 'remote://1/b', 'b'), ('q3', 2, 'remote://1/keep', 'k');"
        "INSERT INTO track_liked (profil_id, path) VALUES (1, 'remote://1/a'), (1, 'remote://1/keep');"
        "INSERT INTO offline_tracks (path, server_id) VALUES ('remote://1/b', 1);"
        "INSERT INTO library_cache (path) VALUES ('remote://1/a'), ('remote://1/cache-only'), ('remote://1/keep');");
    // The paths cover one held by several tables, one found in the cache alone and one found
    // nowhere, which is no error.
    repo_server::purge_server_paths(db.db(), {"remote://1/a", "remote://1/b", "remote://1/cache-only", "nowhere"});
    // Three rows for four tables: offline_tracks held no path to keep and is now empty.
    EXPECT_EQ(db.cli("SELECT path FROM queue_tracks UNION ALL SELECT path FROM track_liked UNION ALL "
                     "SELECT path FROM offline_tracks UNION ALL SELECT path FROM library_cache"),
              "remote://1/keep\nremote://1/keep\nremote://1/keep\n");
    // An empty list of paths is accepted and must not throw.
    repo_server::purge_server_paths(db.db(), {});

    // The first failing statement stops the purge: later tables keep their rows.
    db.exec("CREATE TRIGGER refuse BEFORE DELETE ON offline_tracks BEGIN SELECT RAISE(ABORT, 'refusé'); END;"
            "INSERT INTO offline_tracks (path, server_id) VALUES ('remote://1/keep', 1);");
    EXPECT_THROW(repo_server::purge_server_paths(db.db(), {"remote://1/keep"}), tavrelo::helper::database::DatabaseError);
    // The queue row was deleted before the failure and stays deleted, while the cache, which comes
    // later, still has its row. A caller that needs all or nothing has to put the call in a
    // transaction.
    EXPECT_EQ(db.cli("SELECT (SELECT COUNT(*) FROM queue_tracks), (SELECT COUNT(*) FROM library_cache)"), "0|1\n");
}

}  // namespace
