// Plain playlists and their items through the real command table, on a
// real migrated database.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "commands/library/browse_support.hpp"

namespace tavrelo::test {
namespace {

namespace json = boost::json;
using Strings = std::vector<std::string>;

// Shared ground for the playlist tests: a local library with three tracks, one enabled and one
// disabled server, and one track that belongs to the enabled server. The helpers go through the
// commands, while the tests set up odd states with sql() and read the stored rows back with cli(),
// so an answer and what was written can be checked apart.
class PlaylistCommandTest : public BrowseTest {
protected:
    void SetUp() override {
        library(1);
        // Server 7 is enabled and server 8 is not. The listing test relies on that difference, and
        // the remote track below belongs to 7 through library 2.
        server(7, true);
        server(8, false);
        library(2, 1, 7);
        artist("ar", "Band");
        album("al", "Album", "ar");
        // The three tracks leave their path to the base fixture, and the tests then address them
        // as /music/t1.flac and so on.
        for (const char* id : {"t1", "t2", "t3"}) {
            TrackRow t;
            t.id = id;
            t.title = std::string("Title ") + id;
            t.artist_id = "ar";
            t.album_id = "al";
            track(t);
        }
        TrackRow remote;
        remote.id = "r1";
        remote.library_id = 2;
        remote.title = "Remote";
        remote.path = "remote://7/abc";
        track(remote);
    }

    // Returns the id of a new playlist of profile 1. Both arguments are pasted into JSON text, so
    // they must already be valid there. extra has to start with a comma and lands inside the
    // payload, as in ,"source_id":3.
    std::int64_t create(std::string_view name, std::string_view extra = "") {
        const json::value p = ok("create_playlist", R"({"payload":{"profil_id":1,"name":")" + std::string(name) +
                                                         R"(","color":"#111111","icon":"mynaui:music")" +
                                                         std::string(extra) + "}}");
        return p.at("id").as_int64();
    }
    // Hands back the raw answer instead of unwrapping it, so one helper serves both accepted adds
    // ("ok:null") and refused ones. keys starts with a comma, or is empty to send the playlist id
    // alone.
    std::string add(std::int64_t playlist, std::string_view keys) {
        return call("add_track_to_playlist", R"({"playlistId":)" + std::to_string(playlist) + std::string(keys) + "}");
    }
    Strings track_ids(std::int64_t playlist) {
        Strings out;
        // The answer needs a name: as_array() refers into it, and a temporary could be gone before
        // the loop has read it.
        const json::value answer = ok("get_playlist_tracks", R"({"playlistId":)" + std::to_string(playlist) + "}");
        for (const auto& t : answer.as_array())
            out.emplace_back(t.at("library_track_id").as_string());
        return out;
    }
};

TEST_F(PlaylistCommandTest, CreateStoresTheRowWithItsDefaultsAndItsSource) {
    const json::value p = ok("create_playlist",
                             R"({"payload":{"profil_id":1,"name":"  Soir ","description":null,"color":"#8b5cf6","icon":"mynaui:music"}})");
    // The spaces around the name come back untouched, so the command does not trim.
    EXPECT_EQ(p.at("name"), "  Soir ");
    EXPECT_EQ(p.at("pinned"), true);
    EXPECT_EQ(p.at("is_smart"), false);
    EXPECT_EQ(p.at("position"), 0);
    EXPECT_EQ(p.at("track_count"), 0);
    EXPECT_EQ(p.at("duration"), 0);
    // Stays null until the first update, which the update test checks from the other side.
    EXPECT_TRUE(p.at("updated_at").is_null());
    EXPECT_TRUE(p.at("server_id").is_null());
    EXPECT_EQ(p.at("source_id"), 0);

    // No server 3 is set up here, yet the source is stored as given. The second column shows that
    // server_id stays null: a source does not make this a server playlist.
    const std::int64_t sourced = create("Sourced", R"(,"source_id":3)");
    EXPECT_EQ(cli("SELECT source_id, server_id IS NULL FROM playlists WHERE id = " + std::to_string(sourced)), "3|1\n");

    // A missing required key is the dispatch's argument error; a server
    // playlist is refused before anything is written.
    EXPECT_NE(error("create_playlist", R"({"payload":{"profil_id":1,"name":"x","icon":"i"}})").find("color"),
              std::string::npos);
    // Server 7 exists and is enabled, so the refusal comes from the presence of server_id and not
    // from an unknown server.
    EXPECT_NE(error("create_playlist",
                    R"({"payload":{"profil_id":1,"name":"x","color":"c","icon":"i","server_id":7}})")
                  .find("serveur"),
              std::string::npos);
    // The two playlists created above. Neither refused call left a row.
    EXPECT_EQ(cli("SELECT COUNT(*) FROM playlists"), "2\n");
}

TEST_F(PlaylistCommandTest, UpdateChangesTheEditableColumnsOnly) {
    const std::int64_t id = create("A");
    // Values that differ from those of a new playlist. An update that rewrote the whole row would
    // put position, cover or pinned back and show up below.
    sql("UPDATE playlists SET position = 4, cover = 'c.jpg', pinned = 0 WHERE id = " + std::to_string(id));
    const json::value p = ok("update_playlist", R"({"payload":{"id":)" + std::to_string(id) +
                                                    R"(,"name":"B","description":"d","color":"#222222","icon":"x"}})");
    EXPECT_EQ(p.at("name"), "B");
    EXPECT_EQ(p.at("description"), "d");
    EXPECT_EQ(p.at("color"), "#222222");
    EXPECT_EQ(p.at("position"), 4);
    EXPECT_EQ(p.at("pinned"), false);
    EXPECT_EQ(p.at("cover"), "c.jpg");
    EXPECT_FALSE(p.at("updated_at").is_null());
    // An id that matches no row is an error with the same text as reading it, not a silent update
    // of nothing.
    EXPECT_EQ(error("update_playlist", R"({"payload":{"id":999,"name":"B","color":"c","icon":"x"}})"),
              "Playlist introuvable");
    EXPECT_EQ(error("get_playlist", R"({"playlistId":999})"), "Playlist introuvable");
}

TEST_F(PlaylistCommandTest, PinningRefusesMixesAndUnknownIds) {
    const std::int64_t id = create("A");
    EXPECT_EQ(call("set_playlist_pinned", R"({"playlistId":)" + std::to_string(id) + R"(,"pinned":false})"), "ok:null");
    EXPECT_EQ(cli("SELECT pinned FROM playlists WHERE id = " + std::to_string(id)), "0\n");
    // The mix starts unpinned and the call asks for pinned, so a write that slipped through would
    // change the stored value. It gets the same "introuvable" error as an id that does not exist.
    sql("INSERT INTO playlists (id, profil_id, name, is_smart, is_mix, pinned) VALUES (12, 1, 'Mix', 1, 1, 0)");
    EXPECT_EQ(error("set_playlist_pinned", R"({"playlistId":12,"pinned":true})"),
              "set_playlist_pinned: playlist 12 introuvable");
    EXPECT_EQ(cli("SELECT pinned FROM playlists WHERE id = 12"), "0\n");
    EXPECT_EQ(error("set_playlist_pinned", R"({"playlistId":404,"pinned":true})"),
              "set_playlist_pinned: playlist 404 introuvable");
}

TEST_F(PlaylistCommandTest, ListingFiltersBySourceAndOrdersByPositionThenNewest) {
    // Ids 1 and 2 share position 1, and ids 3 and 4 share position 0, to exercise the tie rule.
    // Sources 0, 7, 8 and 99 stand for local, enabled server, disabled server and no server at
    // all.
    sql("INSERT INTO playlists (id, profil_id, name, position, source_id) VALUES "
        "(1, 1, 'local-a', 1, 0), (2, 1, 'local-b', 1, 0), (3, 1, 'first', 0, 0), "
        "(4, 1, 'enabled', 0, 7), (5, 1, 'disabled', 0, 8), (6, 1, 'gone', 0, 99)");
    auto names = [&](std::string_view args) {
        Strings out;
        const json::value answer = ok("get_playlists", args);
        for (const auto& p : answer.as_array()) out.emplace_back(p.at("name").as_string());
        return out;
    };
    // Without a source, local playlists and those of enabled servers are mixed: 4 before 3 at
    // position 0, then 2 before 1 at position 1. Sources 8 and 99 are left out.
    EXPECT_EQ(names(R"({"profilId":1})"), (Strings{"enabled", "first", "local-b", "local-a"}));
    EXPECT_EQ(names(R"({"profilId":1,"sourceId":0})"), (Strings{"first", "local-b", "local-a"}));
    // Naming the source lifts the filter on enabled servers, so the disabled server's playlist can
    // still be listed.
    EXPECT_EQ(names(R"({"profilId":1,"sourceId":8})"), (Strings{"disabled"}));
    EXPECT_EQ(names(R"({"profilId":2})"), Strings{});
}

TEST_F(PlaylistCommandTest, ItemsAppendInOrderAndKeepTheTotalsInStep) {
    const std::int64_t id = create("A");
    // The fractions tell when rounding happens. 61.6 + 0.5 is 62.1, stored as 62; cutting each
    // track to whole seconds first would give 61. The null duration counts as nothing but its
    // track still counts as an item.
    sql("UPDATE library_tracks SET duration = 61.6 WHERE id = 't1'");
    sql("UPDATE library_tracks SET duration = 0.5 WHERE id = 't2'");
    sql("UPDATE library_tracks SET duration = NULL WHERE id = 't3'");
    EXPECT_EQ(add(id, R"(,"libraryTrackId":"t2")"), "ok:null");
    // Both keys: the id wins over the path.
    EXPECT_EQ(add(id, R"(,"libraryTrackId":"t1","path":"/music/t3.flac")"), "ok:null");
    EXPECT_EQ(add(id, R"(,"path":"/music/t3.flac")"), "ok:null");
    EXPECT_EQ(track_ids(id), (Strings{"t2", "t1", "t3"}));
    EXPECT_EQ(cli("SELECT track_count, duration FROM playlists WHERE id = " + std::to_string(id)), "3|62\n");

    // cli() ends its output with a newline, which is cut off below before the id goes into the
    // JSON.
    const std::string item = cli("SELECT id FROM playlist_items WHERE library_track_id = 't1'");
    // Opens a gap in the order, so that the next add tells "highest index plus one" from "number
    // of items".
    sql("UPDATE playlist_items SET sort_index = 5 WHERE library_track_id = 't3'");
    EXPECT_EQ(call("remove_track_from_playlist", R"({"playlistItemId":)" + item.substr(0, item.size() - 1) + "}"),
              "ok:null");
    // t2 and t3 remain: 0.5 plus null is cut to 0, not rounded up to 1.
    EXPECT_EQ(cli("SELECT track_count, duration FROM playlists WHERE id = " + std::to_string(id)), "2|0\n");
    EXPECT_EQ(add(id, R"(,"libraryTrackId":"t1")"), "ok:null");
    // One past the highest index of 5. Counting the two remaining items would have given 2.
    EXPECT_EQ(cli("SELECT sort_index FROM playlist_items WHERE library_track_id = 't1'"), "6\n");
    // Removing an item that does not exist succeeds quietly.
    EXPECT_EQ(call("remove_track_from_playlist", R"({"playlistItemId":99999})"), "ok:null");

    // The listing carries the track, album, artist and file of each item.
    const json::object first = ok("get_playlist_tracks", R"({"playlistId":)" + std::to_string(id) + "}")
                                   .as_array()
                                   .at(0)
                                   .as_object();
    EXPECT_EQ(first.at("artist_name"), "Band");
    EXPECT_EQ(first.at("album_title"), "Album");
    EXPECT_EQ(first.at("path"), "/music/t2.flac");
    // The count is back to 3 after the removal and the second add of t1, read through the command
    // this time rather than the table.
    EXPECT_EQ(ok("get_playlist", R"({"playlistId":)" + std::to_string(id) + "}").at("track_count"), 3);
}

TEST_F(PlaylistCommandTest, TheStoredDurationFollowsItsTracksMeasuredAgainOrGone) {
    sql("UPDATE library_tracks SET duration = CASE id WHEN 't1' THEN 100.5 WHEN 't2' THEN 200 ELSE 300 END");
    const std::int64_t a = create("A"), b = create("B");
    for (const char* t : {"t1", "t2", "t3"}) EXPECT_EQ(add(a, std::string(R"(,"libraryTrackId":")") + t + "\""), "ok:null");
    EXPECT_EQ(add(b, R"(,"libraryTrackId":"t2")"), "ok:null");
    const json::value smart = ok("create_smart_playlist", R"({"profilId":1,"name":"S","rules":{"match":"all","rules":[]}})");
    const std::string smart_id = std::to_string(smart.as_int64());
    // An arbitrary figure that the playlist's tracks do not explain, so any recalculation of the
    // smart playlist would overwrite it and be noticed at the end.
    sql("UPDATE playlists SET duration = 77 WHERE id = " + smart_id);
    // Reads durations from the listing, while the next helper reads a single playlist. The checks
    // alternate between them so both answers must follow the tracks.
    const auto durations = [&] {
        std::map<std::int64_t, std::int64_t> out;
        const json::value listed = ok("get_playlists", R"({"profilId":1})");
        for (const auto& p : listed.as_array()) out[p.at("id").as_int64()] = p.at("duration").as_int64();
        return out;
    };
    const auto one = [&](std::int64_t id) {
        return ok("get_playlist", R"({"playlistId":)" + std::to_string(id) + "}").at("duration").as_int64();
    };
    // 100.5 + 200 + 300 is 600.5, cut to 600.
    EXPECT_EQ(durations()[a], 600);
    // Measured again, as a rescan writes it; a play changes nothing.
    sql("UPDATE library_tracks SET duration = 250.25 WHERE id = 't2'");
    sql("UPDATE library_tracks SET play_count = 3 WHERE id = 't1'");
    // 100.5 + 250.25 + 300 is 650.75, and still reads 650: the fraction is dropped, not rounded.
    EXPECT_EQ(one(a), 650);
    EXPECT_EQ(one(b), 250);
    // Gone from the library: by itself, and with its file.
    sql("DELETE FROM library_tracks WHERE id = 't3'");
    EXPECT_EQ(durations()[a], 350);
    // Only the file row is deleted here. Its track goes with it, and so do the items in both
    // playlists, which leaves b empty with a duration of 0.
    sql("DELETE FROM library_files WHERE id = 't2-f'");
    const auto after = durations();
    EXPECT_EQ(after.at(a), 100);
    EXPECT_EQ(after.at(b), 0);
    EXPECT_EQ(ok("get_playlist", R"({"playlistId":)" + std::to_string(a) + "}").at("track_count"), 1);
    // A smart playlist's stored figure is its own.
    EXPECT_EQ(after.at(smart.as_int64()), 77);
}

TEST_F(PlaylistCommandTest, AddRefusesWhatDoesNotBelong) {
    const std::int64_t id = create("A");
    // Already in the playlist, so the last case below is a duplicate and must be refused. ASSERT
    // because that case means nothing if this add failed.
    ASSERT_EQ(add(id, R"(,"libraryTrackId":"t1")"), "ok:null");
    // A file without a track row: the path is found but leads to no track, which has its own
    // message, apart from the one for an unknown path.
    sql("INSERT INTO library_files (id, library_id, path, filename, status) VALUES ('bare', 1, '/music/bare.flac', "
        "'bare.flac', 'indexed')");
    struct Case {
        std::string keys;
        std::string expected_start;
    };
    const Case cases[] = {
        {"", "Il faut fournir library_track_id ou path"},
        {R"(,"path":"/nowhere.flac")", "Fichier non trouvé en bibliothèque"},
        {R"(,"path":"/music/bare.flac")", "Morceau introuvable dans la bibliothèque"},
        {R"(,"libraryTrackId":"r1")", "server_playlist_foreign_track"},
        {R"(,"libraryTrackId":"nope")", "server_playlist_foreign_track"},
        {R"(,"libraryTrackId":"t1")", "Ajout à la playlist impossible : "},
    };
    // rfind(text, 0) == 0 tests for a prefix, since the insert errors go on with details. The add
    // in the failure message is a second call, made when the check has failed.
    for (const Case& c : cases) EXPECT_EQ(add(id, c.keys).rfind(c.expected_start, 0), 0u) << c.keys << ": " << add(id, c.keys);
    // Just the t1 added at the start; none of the refusals left an item behind.
    EXPECT_EQ(cli("SELECT COUNT(*) FROM playlist_items"), "1\n");

    // A playlist of server 7 takes that server's tracks only.
    const std::int64_t remote = create("R", R"(,"source_id":7)");
    // The rule holds both ways: the local playlist refused r1 above, and this one refuses the
    // local t1 with the same code.
    EXPECT_EQ(add(remote, R"(,"libraryTrackId":"t1")"), "server_playlist_foreign_track");
    EXPECT_EQ(add(remote, R"(,"libraryTrackId":"r1")"), "ok:null");
    // An unknown playlist reads as local and fails at the insert.
    EXPECT_EQ(add(4040, R"(,"libraryTrackId":"t2")").rfind("Ajout à la playlist impossible : ", 0), 0u);
}

TEST_F(PlaylistCommandTest, DeleteRemovesTheRowAndItsItems) {
    const std::int64_t id = create("A");
    ASSERT_EQ(add(id, R"(,"libraryTrackId":"t1")"), "ok:null");
    EXPECT_EQ(call("delete_playlist", R"({"playlistId":)" + std::to_string(id) + "}"), "ok:null");
    EXPECT_EQ(cli("SELECT COUNT(*) FROM playlists") + cli("SELECT COUNT(*) FROM playlist_items"), "0\n0\n");
    // Deleting an unknown id answers ok, unlike reading or updating one.
    EXPECT_EQ(call("delete_playlist", R"({"playlistId":999})"), "ok:null");
    // Deleting a track takes it out of every playlist.
    const std::int64_t other = create("B");
    ASSERT_EQ(add(other, R"(,"libraryTrackId":"t2")"), "ok:null");
    sql("DELETE FROM library_tracks WHERE id = 't2'");
    EXPECT_EQ(track_ids(other), Strings{});

    // A delete the database refuses is reported, never answered as done.
    sql("CREATE TRIGGER keep_playlists BEFORE DELETE ON playlists BEGIN SELECT RAISE(ABORT, 'gardée'); END");
    EXPECT_EQ(error("delete_playlist", R"({"playlistId":)" + std::to_string(other) + "}").rfind("Suppression de la playlist impossible : ", 0), 0u);
    EXPECT_EQ(cli("SELECT COUNT(*) FROM playlists"), "1\n");
}

}  // namespace
}  // namespace tavrelo::test
