/*
 * Checks how media server accounts, their libraries and their credentials are read from a real
 * database file with the full schema. Each test gets a fresh database filled by SetUp, calls the
 * repository functions on the connection kept for the test, and compares the records with the
 * inserted rows. Accounts, libraries and credentials come from three separate reads, and the tests
 * pin what each one leaves out. The last test goes below the repository and hands raw rows
 * straight to the entity decoders.
 */
#include "repository/media_server_repository.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "entity/record/record.hpp"
#include "helper/database/sqlite.hpp"
#include "repository/repository_support.hpp"

namespace repo = tavrelo::repository;
namespace entity = tavrelo::entity;
using tavrelo::helper::database::DatabaseError;
using tavrelo::test::SchemaDatabase;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

class MediaServerRepository : public ::testing::Test {
protected:
    // Account 4 belongs to profile 2, so a list for profile 1 that showed it would lack the
    // profile filter. The three libraries all hang on server 1; 10 and 12 share position 1, so
    // only their ids can order them.
    void SetUp() override {
        // Server 1 is inserted as an account of a version that had no kind
        // column: it takes the column default.
        db.exec(R"sql(
            INSERT INTO profil (id, name) VALUES (2, 'Autre');
            INSERT INTO media_servers (id, profil_id, name, url, username, token, salt, api_key, user_id) VALUES
              (1, 1, 'home', 'http://h', 'ann', 'tok', 'sel', NULL, NULL);
            INSERT INTO media_servers (id, profil_id, kind, name, url, username, enabled, open_subsonic,
                                       extensions, transcode_format, transcode_bitrate, device_id) VALUES
              (2, 1, 'Jellyfin', 'Home', 'http://j', 'bob', 0, 0, '', 'opus', 192, NULL),
              (3, 1, 'dlna', 'Attic', 'http://d', '', 1, 0, '', NULL, NULL, 'uuid:abc'),
              (4, 2, 'subsonic', 'Other', 'http://o', 'zed', 1, 1, 'songLyrics,transcodeOffset', NULL, NULL, NULL);
            INSERT INTO library (id, profil_id, name, server_id, remote_folder_id, position, total_tracks) VALUES
              (10, 1, 'h-b', 1, 'f2', 1, 5), (11, 1, 'h-a', 1, 'f1', 0, 7), (12, 1, 'h-c', 1, NULL, 1, 0);
        )sql");
    }

    SchemaDatabase db;
};

// A plain byte order would put "Home" before "home". With case folded the two names tie, and the
// ids 1 and 2 decide.
TEST_F(MediaServerRepository, AccountsByNameCaseFoldedThenId) {
    std::vector<std::int64_t> ids;
    const auto servers = repo::list_media_servers(db.db(), 1);
    for (const auto& s : servers) ids.push_back(s.id);
    EXPECT_THAT(ids, ElementsAre(3, 1, 2));  // Attic, then home and Home in id order

    const auto& old = servers[1];
    EXPECT_EQ(old.kind, "subsonic");
    EXPECT_TRUE(old.enabled);
    EXPECT_EQ(old.extensions, "");
    EXPECT_FALSE(old.pin_playlists);
    // Server 1 does own three libraries. The account read leaves the field empty, and
    // list_server_libraries has to be called for them.
    EXPECT_TRUE(old.libraries.empty());

    const auto& jellyfin = servers[2];
    EXPECT_EQ(jellyfin.kind, "Jellyfin");  // as stored; clients lower-case it
    EXPECT_FALSE(jellyfin.enabled);        // disabled accounts are listed
    EXPECT_EQ(jellyfin.transcode_format, "opus");
    EXPECT_EQ(jellyfin.transcode_bitrate, 192);

    // The read by id takes no profile, so the account of profile 2 is found here although the list
    // above left it out.
    const auto other = repo::get_media_server(db.db(), 4);
    ASSERT_TRUE(other.has_value());
    EXPECT_TRUE(other->open_subsonic);
    EXPECT_EQ(other->extensions, "songLyrics,transcodeOffset");
    EXPECT_FALSE(repo::get_media_server(db.db(), 9).has_value());
}

TEST_F(MediaServerRepository, LibrariesOfAnAccountByPositionThenId) {
    std::vector<std::int64_t> ids;
    const auto libraries = repo::list_server_libraries(db.db(), 1);
    for (const auto& l : libraries) ids.push_back(l.id);
    EXPECT_THAT(ids, ElementsAre(11, 10, 12));
    EXPECT_EQ(libraries[0].remote_folder_id, "f1");
    EXPECT_EQ(libraries[0].total_tracks, 7);
    EXPECT_FALSE(libraries[2].remote_folder_id.has_value());
    // Server 2 exists but has no libraries: the result is an empty list, not an error.
    EXPECT_TRUE(repo::list_server_libraries(db.db(), 2).empty());
}

TEST_F(MediaServerRepository, CredentialsAreReadApart) {
    const auto creds = repo::get_server_credentials(db.db(), 1);
    ASSERT_TRUE(creds.has_value());
    EXPECT_EQ(creds->kind, "subsonic");
    EXPECT_EQ(creds->username, "ann");
    EXPECT_EQ(creds->token, "tok");
    EXPECT_EQ(creds->salt, "sel");
    EXPECT_FALSE(creds->api_key.has_value());
    EXPECT_FALSE(creds->user_id.has_value());
    EXPECT_FALSE(repo::get_server_credentials(db.db(), 9).has_value());
}

TEST_F(MediaServerRepository, AFullTableRowServesTheAccountButNotTheCredentials) {
    // The account ignores the credential columns of a full-table read; the
    // credentials need every one of theirs.
    const auto full = db.db().fetch_one("SELECT * FROM media_servers WHERE id = 1");
    EXPECT_EQ(entity::decode_media_server_row(full).name, "home");
    const auto without_user = db.db().fetch_one("SELECT kind, url, username, token, salt, api_key FROM media_servers");
    try {
        // The decoder must throw on the missing column instead of taking it for a NULL. The
        // message has to name user_id, otherwise an error about another column would pass the
        // test.
        entity::decode_server_credentials_row(without_user);
        ADD_FAILURE() << "a row without user_id was read";
    } catch (const DatabaseError& e) {
        EXPECT_THAT(e.what(), HasSubstr("user_id"));
    }
}

}  // namespace
