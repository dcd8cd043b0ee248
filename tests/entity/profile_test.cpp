// Profile, playlist and rule-vocabulary records on the real schema.

#include "entity/profile.hpp"

#include <gtest/gtest.h>

#include "entity/entity_support.hpp"
#include "entity/record/codec.hpp"
#include "repository/playlist/playlist_repository.hpp"

namespace {

namespace rec = tavrelo::entity::record;
using namespace tavrelo::entity;
using tavrelo::test::error_of;
using tavrelo::test::MigratedDb;

// Decodes rows of a migrated database into profile, playlist and playlist-track records, and
// compares single fields, exact JSON texts and error texts. The database cases write their rows by
// SQL, read them back through from_row or from_rows, and catch refusals as text with error_of. The
// playlist cases share a fixture whose select() takes the count column as SQL, so the same query
// can read the live count or the stored one. The rule vocabulary needs no database: its operators
// are listed by kind, looked up by key and written as JSON.
constexpr const char* kProfilSelect =
    "SELECT id, name, avatar, color, bio, role, is_active, created_at, updated_at FROM profil WHERE id = ?";

TEST(ProfilRecord, RoleTextIsTheSameInRowsAndJson) {
    MigratedDb db;
    // Profile 1 is already in the schema, so only its created_at is set, to make the exact JSON
    // text below predictable. The added rows differ in how the role is stored: a known text, a
    // known text in the wrong case, and a blob.
    db.exec("UPDATE profil SET created_at = '2026-02-27 10:00:00' WHERE id = 1;"
            "INSERT INTO profil (id, name, role, created_at, updated_at) VALUES "
            "(2, 'Invité', 'guest', '2026-02-27 10:00:00', '2026-02-28 08:00:00.250'),"
            "(3, 'Casse', 'Admin', '2026-02-27 10:00:00', NULL),"
            "(4, 'Octets', x'41', '2026-02-27 10:00:00', NULL);");
    auto one = db.pool().fetch_one(kProfilSelect, tavrelo::helper::database::params(1));
    auto admin = rec::from_row<Profil>(one);
    EXPECT_EQ(admin.role, ProfilRole::Admin);
    EXPECT_EQ(rec::to_json_text(admin),
              R"({"id":1,"name":"Default","avatar":null,"color":"#22c55e","bio":null,"role":"admin",)"
              R"("is_active":true,"created_at":"2026-02-27T10:00:00Z","updated_at":null})");
    // The stored time has a space and no zone; it is read as UTC and written with T and Z. The
    // fraction .250 keeps its three digits.
    auto guest = rec::from_row<Profil>(db.pool().fetch_one(kProfilSelect, tavrelo::helper::database::params(2)));
    EXPECT_NE(rec::to_json_text(guest).find(R"("role":"guest","is_active":true,"created_at":"2026-02-27T10:00:00Z",)"
                                            R"("updated_at":"2026-02-28T08:00:00.250Z"})"),
              std::string::npos);
    // Role texts are compared with their case: the row form takes "admin" but refuses "Admin".
    EXPECT_EQ(error_of([&] { rec::from_row<Profil>(db.pool().fetch_one(kProfilSelect, tavrelo::helper::database::params(3))); }),
              "error occurred while decoding column \"role\": invalid value \"Admin\" for enum ProfilRole");
    // The blob x'41' is the single byte "A". The storage class is checked before the content, so
    // the error speaks of the type and not of an invalid enum value.
    EXPECT_EQ(error_of([&] { rec::from_row<Profil>(db.pool().fetch_one(kProfilSelect, tavrelo::helper::database::params(4))); }),
              "error occurred while decoding column \"role\": mismatched types; SQL type BLOB is not compatible "
              "with TEXT");
    // One bad profile fails the whole list.
    EXPECT_NE(error_of([&] { rec::from_rows<Profil>(db.all(
                  "SELECT id, name, avatar, color, bio, role, is_active, created_at, updated_at FROM profil ORDER BY id")); }),
              "(accepted)");
    // id and name are present, so avatar is the first missing column in field order, and the one
    // the error names.
    EXPECT_EQ(error_of([&] { rec::from_row<Profil>(db.one("SELECT id, name FROM profil WHERE id = 1")); }),
              "no column found for name: avatar");
    EXPECT_EQ(rec::enum_text(ProfilRole::User), "user");
    // An unknown text gives an empty result here instead of an exception; the row reader is what
    // turns it into a decode error.
    EXPECT_EQ(rec::enum_from_text<ProfilRole>("Guest"), std::nullopt);
}

// GoogleTest builds a new fixture for each case, so each one starts with its own database and the
// rows written in SetUp.
class PlaylistRecords : public ::testing::Test {
protected:
    void SetUp() override {
        // The stored counts disagree with the items on purpose. Playlist 10 stores 9 but has two
        // items, and the smart playlist 11 stores 42 but has none, so the result shows which
        // source a count came from.
        db.exec(R"(
            INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'Musique');
            INSERT INTO library_files (id, library_id, path, filename, extension, size) VALUES
              ('f1', 1, '/m/1.flac', '1.flac', 'flac', 1), ('f2', 1, '/m/2.flac', '2.flac', 'flac', 1);
            INSERT INTO library_tracks (id, library_id, file_id, title, title_normalized, duration, play_count)
              VALUES ('t1', 1, 'f1', 'Un', 'un', 61.5, 3), ('t2', 1, 'f2', 'Deux', 'deux', NULL, 0);
            INSERT INTO playlists (id, profil_id, name, track_count, created_at) VALUES (10, 1, 'Soir', 9, '2026-02-27 10:00:00');
            INSERT INTO playlists (id, profil_id, name, track_count, is_smart, rules, created_at)
              VALUES (11, 1, 'Règles', 42, 1, '{"all":[]}', '2026-02-27 10:00:00');
            INSERT INTO playlist_items (playlist_id, library_track_id, sort_index) VALUES (10, 't1', 0), (10, 't2', 1);
        )");
    }
    // `count` is pasted into the column list as SQL, and what it yields must be named track_count,
    // because the record finds its columns by name. The order is by position, then by falling id.
    std::string select(const std::string& count) {
        return "SELECT id, profil_id, library_id, name, description, color, icon, cover, " + count +
               ", duration, position, is_smart, is_mix, pinned, server_id, source_id, created_at, updated_at "
               "FROM playlists ORDER BY position, id DESC";
    }
    MigratedDb db;
};

TEST_F(PlaylistRecords, TrackCountIsLiveForPlainPlaylistsStoredForSmartOnes) {
    auto listed = rec::from_rows<Playlist>(db.all(select(std::string(tavrelo::repository::playlist::kPlaylistTrackCount))));
    ASSERT_EQ(listed.size(), 2u);
    // Both playlists are at position 0, so the falling id decides: 11 comes first and 10 second.
    EXPECT_EQ(listed[0].name, "Règles");
    EXPECT_EQ(listed[0].track_count, 42);  // no items, stored count
    EXPECT_EQ(listed[1].track_count, 2);   // stale stored 9, two items
    // The written row gives the stored column.
    EXPECT_EQ(rec::from_rows<Playlist>(db.all(select("track_count")))[1].track_count, 9);
    // created_at keeps its stored form with a space and no Z, unlike the profile's times. The
    // colour, the icon and pinned were not named in the insert, so they come from the schema.
    EXPECT_EQ(rec::to_json_text(listed[1]),
              R"({"id":10,"profil_id":1,"library_id":null,"name":"Soir","description":null,"color":"#8b5cf6",)"
              R"("icon":"mynaui:music","cover":null,"track_count":2,"duration":0,"position":0,"is_smart":false,)"
              R"("is_mix":false,"pinned":true,"server_id":null,"source_id":0,"created_at":"2026-02-27 10:00:00",)"
              R"("updated_at":null})");
}

TEST_F(PlaylistRecords, PlaylistTracksWithMissingJoinsAreNull) {
    db.exec("INSERT INTO library_files (id, library_id, path, filename, extension, size) VALUES ('f3', 1, '/m/3', '3', '', 1);"
            "INSERT INTO library_tracks (id, library_id, file_id, title, title_normalized) VALUES ('gone', 1, 'f3', 'x', 'x');"
            "INSERT INTO playlist_items (playlist_id, library_track_id, sort_index) VALUES (10, 'gone', 2);"
            "DELETE FROM library_tracks WHERE id = 'gone';");
    // The inner JOIN drops an item that has no track, while the LEFT JOINs keep a track that has
    // no file, cache entry, album or artist and give NULL for their columns.
    auto tracks = rec::from_rows<PlaylistTrack>(db.all(R"(
        SELECT pi.id AS playlist_item_id, pi.playlist_id, pi.sort_index, t.id AS library_track_id, t.title,
               t.duration, t.play_count, t.track_number, t.disc_number, al.id AS album_id, al.title AS album_title,
               ar.id AS artist_id, ar.name AS artist_name, f.path, c.thumbnail_path
        FROM playlist_items pi JOIN library_tracks t ON t.id = pi.library_track_id
        LEFT JOIN library_files f ON f.id = t.file_id LEFT JOIN library_cache c ON c.id = t.cache_id
        LEFT JOIN library_albums al ON al.id = t.library_album_id LEFT JOIN artists ar ON ar.id = t.artist_id
        WHERE pi.playlist_id = 10 ORDER BY pi.sort_index, pi.id)"));
    ASSERT_EQ(tracks.size(), 2u);  // the item whose track is gone is not listed
    // t1 has a file but no cache entry, album or artist, so path is filled and the joined fields
    // around it are null.
    EXPECT_EQ(rec::to_json_text(tracks[0]),
              R"({"playlist_item_id":1,"playlist_id":10,"sort_index":0,"library_track_id":"t1","title":"Un",)"
              R"("duration":61.5,"play_count":3,"track_number":null,"disc_number":1,"album_id":null,)"
              R"("album_title":null,"artist_id":null,"artist_name":null,"path":"/m/1.flac","thumbnail_path":null})");
    EXPECT_FALSE(tracks[1].duration);
    // The smart-playlist engine's rows: 0 for the item id and the sort index.
    auto engine = rec::from_row<PlaylistTrack>(db.one(
        "SELECT 0 AS playlist_item_id, 11 AS playlist_id, 0 AS sort_index, 't2' AS library_track_id, 'Deux' AS title, "
        "NULL AS duration, 0 AS play_count, NULL AS track_number, NULL AS disc_number, NULL AS album_id, "
        "NULL AS album_title, NULL AS artist_id, NULL AS artist_name, NULL AS path, NULL AS thumbnail_path"));
    // The record depends on column names and storage classes, not on a table: plain literals
    // decode too, and disc_number may be NULL here although the stored tracks have 1.
    EXPECT_EQ(engine.playlist_item_id, 0);
    EXPECT_EQ(engine.playlist_id, 11);
}

// The four lists below hold 9, 9, 6 and 2 operators, 26 in all. is_empty and is_not_empty each
// stand in three lists, so four entries are repeats and 22 distinct operators remain.
TEST(RuleVocabulary, TwentyTwoOperatorsAndTheirKinds) {
    auto ops = rule_operators();
    ASSERT_EQ(ops.size(), 22u);
    std::string arity2, arity0;
    for (const auto& op : ops) {
        // The keys are joined in table order with a space after each, so one comparison checks
        // both membership and order. One operator takes two values and four take none, which
        // leaves 17 with one value.
        if (op.arity == 2) arity2 += std::string(op.key) + " ";
        if (op.arity == 0) arity0 += std::string(op.key) + " ";
        EXPECT_LE(op.arity, 2);
    }
    EXPECT_EQ(arity2, "between ");
    EXPECT_EQ(arity0, "is_empty is_not_empty is_true is_false ");
    auto keys = [](RuleFieldKind k) {
        std::string out;
        for (const auto& op : rule_operators_for(k)) out += std::string(op.key) + " ";
        return out;
    };
    EXPECT_EQ(keys(RuleFieldKind::Text),
              "contains not_contains is is_not starts_with ends_with is_empty is_not_empty in_top_played ");
    EXPECT_EQ(keys(RuleFieldKind::Number), "eq neq gt gte lt lte between is_empty is_not_empty ");
    EXPECT_EQ(keys(RuleFieldKind::Date), "before after in_last not_in_last is_empty is_not_empty ");
    EXPECT_EQ(keys(RuleFieldKind::Bool), "is_true is_false ");
    EXPECT_EQ(rec::to_json_text(rule_operators_for(RuleFieldKind::Number)[0]),
              R"({"key":"eq","label":"égal à","arity":1})");
    EXPECT_EQ(rec::to_json_text(*find_rule_operator("in_top_played")),
              R"({"key":"in_top_played","label":"parmi les N plus écoutés","arity":1})");
    // An unknown key gives a null pointer, so a caller has to check the result before using it;
    // the line above dereferences it directly because that key is known.
    EXPECT_EQ(find_rule_operator("like"), nullptr);
}

}  // namespace
