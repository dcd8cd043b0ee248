// The synchronisation pass against real peers (supysonic through the test's
// token adapter, minidlna) and a Jellyfin reply server of the test's own on
// 127.0.0.1: a first pass writes every track under its remote path, a
// second writes no catalogue row, a file removed on the peer goes on the
// next pass, and favourites and covers follow the server.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <string>

#include "helper/http/http_client.hpp"
#include "helper/string/md5.hpp"
#include "service/external_server/sync_service.hpp"
#include "service/library/catalogue_support.hpp"
#include "support/media_server_peers.hpp"
#include "support/minidlna_server.hpp"
#include "support/pictures.hpp"
#include "support/supysonic_server.hpp"

namespace json = boost::json;
namespace ext = tavrelo::service::external_server;
using tavrelo::test::CatalogueDatabase;
using tavrelo::test::JellyfinRecorder;
using tavrelo::test::SupysonicServer;

namespace {

// Counts every row written to the catalogue tables of a file, so that "a
// pass wrote nothing" is a number.
void count_catalogue_writes(CatalogueDatabase& db) {
    std::string sql = "CREATE TABLE peer_writes (n INTEGER NOT NULL); INSERT INTO peer_writes VALUES (0);";
    for (const char* table : {"library_files", "library_tracks", "library_cache", "library_albums", "track_liked"})
        for (const char* event : {"INSERT", "UPDATE", "DELETE"})
            sql += std::string("CREATE TRIGGER peer_") + table + "_" + event + " AFTER " + event + " ON " + table +
                   " BEGIN UPDATE peer_writes SET n = n + 1; END;";
    db.db().execute_script(sql);
}

// Records every row written to any table of the file, as "table|event"
// lines, so that "a pass wrote only its stamp" can be read back whole.
void log_every_write(CatalogueDatabase& db) {
    const std::string tables = db.cli(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
        "AND sql NOT LIKE 'CREATE VIRTUAL%' ORDER BY name");
    std::string sql = "CREATE TABLE peer_write_log (entry TEXT NOT NULL);";
    std::size_t begin = 0;
    for (std::size_t end; (end = tables.find('\n', begin)) != std::string::npos; begin = end + 1) {
        const std::string table = tables.substr(begin, end - begin);
        for (const char* event : {"INSERT", "UPDATE", "DELETE"})
            sql += std::string("CREATE TRIGGER peer_log_") + table + "_" + event + " AFTER " + event + " ON \"" +
                   table + "\" BEGIN INSERT INTO peer_write_log VALUES ('" + table + "|" + event + "'); END;";
    }
    db.db().execute_script(sql);
}

// Server 3 (API key "jf-key") with library 5 on its view "v1".
void add_jellyfin_account(CatalogueDatabase& db, const JellyfinRecorder& jellyfin, const std::string& user) {
    db.db().execute("INSERT INTO media_servers (id, profil_id, kind, name, url, username, api_key, user_id) "
                    "VALUES (3, 1, 'jellyfin', 'Salon', ?, 'ann', 'jf-key', ?)",
                    tavrelo::helper::database::params(jellyfin.base(), user));
    db.db().execute_script(
        "INSERT INTO library (id, profil_id, name, server_id, remote_folder_id) VALUES (5, 1, 'Salon', 3, 'v1')");
}

void pass(CatalogueDatabase& db) {
    ext::SyncPassInput input;
    input.pool = db.pool();
    input.library_id = 5;
    input.covers_dir = db.dir() / "covers";
    ext::run_sync_pass(input);
}

constexpr const char* kTracks = "SELECT lf.path FROM library_files lf WHERE lf.library_id = 5 ORDER BY lf.path";

json::object jellyfin_item(const std::string& id, const std::string& album, bool favourite, bool picture) {
    json::object item{{"Id", id},
                      {"Name", "Song " + id},
                      {"AlbumId", album},
                      {"Album", "Album " + album},
                      {"AlbumArtist", "Artist"},
                      {"Artists", json::array{"Artist"}},
                      {"IndexNumber", id.back() - '0'},
                      {"ProductionYear", 2004},
                      {"RunTimeTicks", 1'810'000'000},
                      {"Container", "flac"},
                      {"UserData", json::object{{"IsFavorite", favourite}}}};
    if (picture) item["AlbumPrimaryImageTag"] = "tag1";
    return item;
}

TEST(PeerSync, JellyfinRepliesFollowTheServerPassAfterPass) {
    CatalogueDatabase db;
    JellyfinRecorder jellyfin;
    add_jellyfin_account(db, jellyfin, "u/1");
    count_catalogue_writes(db);
    const auto picture = db.dir() / "cover.png";
    ASSERT_TRUE(tavrelo::test::make_picture(picture, 64, 64));
    const auto bytes = tavrelo::test::file_bytes(picture);
    jellyfin.reply("/Items/al1/Images/Primary", std::string(bytes.begin(), bytes.end()));
    jellyfin.reply_when("/Users/u%2F1/Items", "IncludeItemTypes=Playlist", R"({"Items":[]})");
    const auto items = [&](json::array list) {
        const auto total = list.size();
        jellyfin.reply("/Users/u%2F1/Items", json::serialize(json::object{{"Items", std::move(list)},
                                                                          {"TotalRecordCount", total}}));
    };
    const auto image_requests = [&] {
        std::size_t n = 0;
        for (const auto& r : jellyfin.requests()) n += r.path.ends_with("/Images/Primary") ? 1 : 0;
        return n;
    };

    items({jellyfin_item("i1", "al1", true, true), jellyfin_item("i2", "al1", false, true),
           jellyfin_item("i3", "al2", false, false)});
    pass(db);
    EXPECT_EQ(db.cli(kTracks), "remote://3/al1/i1\nremote://3/al1/i2\nremote://3/al2/i3\n");
    EXPECT_EQ(db.cli("SELECT path, source_id FROM track_liked WHERE profil_id = 1"), "remote://3/al1/i1|3\n");
    // One picture request for the album's two tracks, stored by content.
    EXPECT_EQ(image_requests(), 1u);
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_albums WHERE cover_url LIKE '%" +
                     tavrelo::helper::string::md5_hex(std::string(bytes.begin(), bytes.end())) + "%'"),
              "1\n");
    // The walk carried the key and asked for the library's folder.
    bool walked = false;
    for (const auto& r : jellyfin.requests())
        if (r.path == "/Users/u%2F1/Items" && r.query.find("IncludeItemTypes=Audio") != std::string::npos) {
            walked = true;
            EXPECT_NE(r.authorization.find("jf-key"), std::string::npos);
            EXPECT_NE(r.query.find("ParentId=v1"), std::string::npos) << r.query;
        }
    EXPECT_TRUE(walked);

    const std::string written = db.cli("SELECT n FROM peer_writes");
    pass(db);
    EXPECT_EQ(db.cli("SELECT n FROM peer_writes"), written);
    EXPECT_EQ(image_requests(), 1u);

    // i2 is gone from the server; the favourite moved from i1 to i3.
    items({jellyfin_item("i1", "al1", false, true), jellyfin_item("i3", "al2", true, false)});
    pass(db);
    EXPECT_EQ(db.cli(kTracks), "remote://3/al1/i1\nremote://3/al2/i3\n");
    EXPECT_EQ(db.cli("SELECT path FROM track_liked WHERE profil_id = 1"), "remote://3/al2/i3\n");
}

TEST(PeerSync, APageAboveTheBodyCapIsDroppedWhileReading) {
    CatalogueDatabase db;
    JellyfinRecorder jellyfin;
    add_jellyfin_account(db, jellyfin, "u1");
    // A valid page, padded past the 50 MiB every body is held to.
    std::string page = json::serialize(json::object{{"Items", json::array{jellyfin_item("i1", "al1", false, false)}},
                                                    {"TotalRecordCount", 1}});
    page.insert(page.size() - 1, std::string(51u * 1024 * 1024, ' '));
    jellyfin.reply("/Users/u1/Items", std::move(page));
    try {
        pass(db);
        ADD_FAILURE() << "the pass went through";
    } catch (const ext::SyncError& e) {
        EXPECT_STREQ(e.what(), "serveur injoignable : réponse trop volumineuse");
    }
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_files"), "0\n");
}

TEST(PeerSync, MiniDlnaTracksOnceThenNothing) {
    if (!tavrelo::test::MiniDlnaServer::installed()) GTEST_SKIP() << "minidlna is not installed (scripts/setup installs it)";
    tavrelo::test::MiniDlnaServer minidlna;
    ASSERT_TRUE(minidlna.start_with_albums(3, 4)) << "minidlna did not list the files";
    CatalogueDatabase db;
    db.db().execute("INSERT INTO media_servers (id, profil_id, kind, name, url, username) "
                    "VALUES (3, 1, 'dlna', 'Test DLNA', ?, '')",
                    tavrelo::helper::database::params(minidlna.description_url()));
    // The folder tree ("Browse Folders"): three albums in two artist folders.
    db.db().execute_script(
        "INSERT INTO library (id, profil_id, name, server_id, remote_folder_id) VALUES (5, 1, 'Dossiers', 3, '64')");
    count_catalogue_writes(db);

    pass(db);
    EXPECT_EQ(db.cli("SELECT COUNT(DISTINCT path) FROM library_files WHERE library_id = 5 AND path LIKE 'remote://3/%/%'"),
              "12\n");
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_cache WHERE path LIKE 'remote://3/%' AND title = 'Same'"),
              "12\n");
    const std::string written = db.cli("SELECT n FROM peer_writes");
    pass(db);
    EXPECT_EQ(db.cli("SELECT n FROM peer_writes"), written);
}

// A file moved to another folder on the server is a new remote path (its
// folder and its object id): the next pass lists it there and drops the
// old path, so the library still holds each file once.
TEST(PeerSync, MiniDlnaFileMovedToAnotherFolder) {
    if (!tavrelo::test::MiniDlnaServer::installed()) GTEST_SKIP() << "minidlna is not installed (scripts/setup installs it)";
    tavrelo::test::MiniDlnaServer minidlna;
    ASSERT_TRUE(minidlna.start_with_albums(3, 4)) << "minidlna did not list the files";
    CatalogueDatabase db;
    db.db().execute("INSERT INTO media_servers (id, profil_id, kind, name, url, username) "
                    "VALUES (3, 1, 'dlna', 'Test DLNA', ?, '')",
                    tavrelo::helper::database::params(minidlna.description_url()));
    db.db().execute_script(
        "INSERT INTO library (id, profil_id, name, server_id, remote_folder_id) VALUES (5, 1, 'Dossiers', 3, '64')");
    // Files per folder segment of their remote path, smallest count first.
    const auto per_folder = [&] {
        return db.cli("SELECT count(*) FROM library_files WHERE library_id = 5 "
                      "GROUP BY rtrim(path, replace(path, '/', '')) ORDER BY 1");
    };
    pass(db);
    ASSERT_EQ(per_folder(), "4\n4\n4\n");
    const std::string before = db.cli(kTracks);

    std::filesystem::rename(minidlna.media() / "Artist 0" / "Album 0" / "track 0.mp3",
                            minidlna.media() / "Artist 1" / "Album 1" / "track 9.mp3");
    ASSERT_TRUE(minidlna.restart_rebuilt([&] { return minidlna.lists_files(12); })) << "minidlna did not come back";
    pass(db);
    EXPECT_EQ(per_folder(), "3\n4\n5\n");
    EXPECT_EQ(db.cli("SELECT count(*) FROM library_files WHERE library_id = 5"), "12\n");
    EXPECT_EQ(db.cli("SELECT count(*) FROM library_cache WHERE path LIKE 'remote://3/%'"), "12\n");
    EXPECT_NE(db.cli(kTracks), before);
}

class SupysonicSync : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!SupysonicServer::installed()) return;
        server_ = new SupysonicServer();
        ASSERT_EQ(server_->prepare(), "");
        ready_ = server_->start();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        if (!SupysonicServer::installed()) GTEST_SKIP() << "supysonic is not installed (scripts/setup installs it)";
        ASSERT_TRUE(ready_) << "supysonic did not start";
        const std::string account = server_->account_script();
        ASSERT_FALSE(account.empty());
        db.db().execute_script(account);
        count_catalogue_writes(db);
    }

    CatalogueDatabase db;
    static inline SupysonicServer* server_ = nullptr;
    static inline bool ready_ = false;
};

TEST_F(SupysonicSync, EveryTrackOnceThenNothingThenARemovedFileGoes) {
    pass(db);
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_files WHERE library_id = 5 AND path LIKE 'remote://3/%/%'"),
              "12\n");
    EXPECT_EQ(db.cli("SELECT COUNT(DISTINCT lc.title) FROM library_cache lc WHERE lc.path LIKE 'remote://3/%'"),
              "12\n");
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_albums WHERE library_id = 5"), "3\n");

    // An unchanged pass writes one row: its server's stamp.
    log_every_write(db);
    db.db().execute_script("UPDATE media_servers SET last_sync_at = NULL WHERE id = 3; DELETE FROM peer_write_log");
    pass(db);
    EXPECT_EQ(db.cli("SELECT entry FROM peer_write_log"), "media_servers|UPDATE\n");
    EXPECT_EQ(db.cli("SELECT last_sync_at IS NOT NULL FROM media_servers WHERE id = 3"), "1\n");

    // A file removed on the server.
    std::filesystem::remove(server_->music_dir() / "Artist 0" / "Album 2" / "04.mp3");
    ASSERT_EQ(server_->rescan(), "");

    pass(db);
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_files WHERE library_id = 5"), "11\n");
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_cache WHERE title = 'Song 2-4'"), "0\n");
}

// A star and a rating set on the server reach the owner's likes and the
// track; taken back on the server, they go here too.
TEST_F(SupysonicSync, StarsAndRatingsFollowTheServer) {
    pass(db);
    const std::string songs = db.cli("SELECT lf.path FROM library_files lf WHERE lf.library_id = 5 ORDER BY lf.path");
    ASSERT_GE(songs.size(), 2u);
    const std::string first = songs.substr(0, songs.find('\n'));
    const std::string id = first.substr(first.rfind('/') + 1);
    const auto call = [&](const std::string& method, tavrelo::helper::http::FormPairs pairs) {
        const auto r = tavrelo::helper::http::shared_http_client().get(server_->direct_url(method, std::move(pairs)));
        ASSERT_TRUE(r.success());
        EXPECT_NE(r.response->body.find("\"ok\""), std::string::npos) << method << ": " << r.response->body;
    };
    call("star", {{"id", id}});
    call("setRating", {{"id", id}, {"rating", "4"}});
    pass(db);
    EXPECT_EQ(db.cli("SELECT path, profil_id, source_id FROM track_liked"), first + "|1|3\n");
    EXPECT_EQ(db.cli("SELECT lt.rating FROM library_tracks lt JOIN library_files lf ON lf.id = lt.file_id "
                     "WHERE lt.rating IS NOT NULL"),
              "4.0\n");

    call("unstar", {{"id", id}});
    call("setRating", {{"id", id}, {"rating", "0"}});
    pass(db);
    EXPECT_EQ(db.cli("SELECT count(*) FROM track_liked"), "0\n");
    EXPECT_EQ(db.cli("SELECT count(*) FROM library_tracks WHERE rating IS NOT NULL"), "0\n");
}

}  // namespace
