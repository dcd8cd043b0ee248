// Server playlists mirrored by the synchronisation pass (Subsonic server and
// Jellyfin recorder of the test's own on 127.0.0.1), pushed back, and
// pinned together by `server_set_pin_playlists`, on a real catalogue
// database.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "commands/typed_args.hpp"
#include "commands/network/server_command.hpp"
#include "core/media_server/feedback.hpp"
#include "service/server/remote_feedback.hpp"
#include "core/media_server/playlist_sync.hpp"
#include "helper/http/http_client.hpp"
#include "helper/task/runtime.hpp"
#include "service/external_server/sync_service.hpp"
#include "service/library/catalogue_support.hpp"
#include "state.hpp"
#include "support/log_capture.hpp"
#include "support/media_server_peers.hpp"

namespace json = boost::json;
namespace ms = tavrelo::core::media_server;
namespace ext = tavrelo::service::external_server;
using tavrelo::test::CatalogueDatabase;
using tavrelo::test::FakeSubsonicPeer;
using tavrelo::test::JellyfinRecorder;
using tavrelo::test::LogCapture;
using tavrelo::test::SubsonicCall;

namespace {

json::object song(const std::string& id) {
    return json::object{{"id", id}, {"albumId", "al"}, {"title", "Song " + id}, {"artist", "Artist"},
                        {"album", "Album"}, {"suffix", "mp3"}, {"duration", 61}};
}

// Each test starts with a server whose playlists cover the awkward inputs and a catalogue without
// any copy of them. A test changes what the server answers, runs a pass, and reads the tables with
// the two fixed queries.
class ServerPlaylists : public ::testing::Test {
protected:
    void SetUp() override {
        // "Mienne" belongs to no server. Its position 7 makes the first imported playlist start at
        // 8, and it has to survive every clean-up of server playlists.
        db.db().execute_script(
            "INSERT INTO media_servers (id, profil_id, kind, name, url, username, api_key) VALUES "
            "(3, 1, 'subsonic', 'Nuage', '" + subsonic.base() + "', 'ann', 'k3y');"
            "INSERT INTO library (id, profil_id, name, server_id, remote_folder_id) VALUES (5, 1, 'Distante', 3, 'f1');"
            "INSERT INTO playlists (profil_id, name, color, icon, position) VALUES (1, 'Mienne', '', '', 7);");
        // The command under test reaches the database through this state, so it must use the same
        // pool as the checks.
        state.db = db.pool();
        // The catalogue holds A and C; B is in a folder that is no library.
        subsonic.set_songs(json::array{song("A"), song("C")});
        // Three of the seven entries are the user's: the owner is compared without regard to case,
        // a missing owner counts as the user, and a numeric id is taken as text. The empty id,
        // Bob's list and the plain string are skipped. Names are trimmed, the wide space U+3000
        // included, and a blank name falls back to the id.
        subsonic.set_playlists(json::array{
            json::object{{"id", "p1"}, {"name", "  Mix \u3000"}, {"comment", "  "}, {"owner", "ANN"}},
            json::object{{"id", 42}, {"name", "   "}, {"owner", "ann"}},
            json::object{{"id", ""}, {"name", "empty id"}},
            json::object{{"id", "p3"}, {"name", "Bob's"}, {"owner", "bob"}},
            json::string("not an object"),
            json::object{{"id", "p4"}, {"name", "Sans\x01propri\u00e9taire"}, {"comment", " Nice "}},
        });
        // The second A repeats a song already in the list, B is not in the catalogue and D is a
        // folder. The local copy therefore becomes A and C, with B and the second A kept as extra
        // entries.
        subsonic.set_playlist_entries("p1", json::array{song("A"), song("B"), song("A"), song("C"),
                                                        json::object{{"isDir", true}, {"id", "D"}}});
        subsonic.set_playlist_entries("p4", json::array{song("C")});
    }

    // Runs one whole synchronisation of library 5 on the calling thread, so the tables can be read
    // as soon as it returns. The catalogue songs are imported by the same pass that mirrors the
    // playlists.
    void pass() {
        ext::SyncPassInput input;
        input.pool = db.pool();
        input.library_id = 5;
        input.covers_dir = db.dir() / "covers";
        ext::run_sync_pass(input);
    }

    // Calls the command through its typed arguments, so reading the JSON is part of the check. The
    // result is a text either way: "null" on success, the message of the error otherwise.
    std::string pin(bool on) {
        const json::value args = json::object{{"serverId", 3}, {"pin", on}};
        tavrelo::commands::CommandArgs command_args("server_set_pin_playlists", args, false);
        tavrelo::commands::CommandContext ctx{command_args, &state, nullptr};
        try {
            return json::serialize(runtime.block_on(tavrelo::commands::typed<tavrelo::commands::network::ServerIdPinArgs, tavrelo::commands::network::server_set_pin_playlists>(ctx)));
        } catch (const tavrelo::commands::CommandError& e) {
            return e.what();
        }
    }

    // NULL columns are spelled out as 'null' so that they can be told from empty text. The order
    // is the local position, not the order of the server.
    static constexpr const char* kPlaylists =
        "SELECT remote_id, name, COALESCE(description, 'null'), position, pinned, source_id, color, icon, "
        "COALESCE(remote_extra, 'null'), track_count FROM playlists WHERE server_id = 3 ORDER BY position";
    // Goes from the items through track and file to the path, which shows that the copy refers to
    // real catalogue rows.
    static constexpr const char* kItems =
        "SELECT p.remote_id, lf.path, pi.sort_index FROM playlist_items pi JOIN playlists p ON p.id = pi.playlist_id "
        "JOIN library_tracks lt ON lt.id = pi.library_track_id JOIN library_files lf ON lf.id = lt.file_id "
        "WHERE p.server_id = 3 ORDER BY p.position, pi.sort_index";

    CatalogueDatabase db;
    FakeSubsonicPeer subsonic;
    tavrelo::helper::task::Runtime runtime{2, 2};
    tavrelo::state::AppState state;
};

// Goes through the life of the copies in one sequence; later steps rely on what earlier ones left,
// such as the position 20 set by hand.
TEST_F(ServerPlaylists, ThePassMirrorsTheUsersPlaylistsAndPushingBackSendsThemWhole) {
    // A copy of a playlist that now belongs to someone else goes.
    db.db().execute_script(
        "INSERT INTO playlists (profil_id, name, color, icon, server_id, source_id, remote_id) "
        "VALUES (1, 'old', '', '', 3, 3, 'p3')");
    LogCapture log;
    pass();
    // The list p1 has four songs on the server but a track count of 2, since only the local items
    // are counted. B and the repeated A are in the extra column instead, in the order of the
    // server, while a list without such entries has NULL there.
    EXPECT_EQ(db.cli(kPlaylists),
              "p1|Mix|null|8|0|3|#0ea5e9|material-symbols:cloud-outline-rounded|[\"B\",\"A\"]|2\n"
              "42|42|null|9|0|3|#0ea5e9|material-symbols:cloud-outline-rounded|null|0\n"
              "p4|Sans\x01propri\u00e9taire|Nice|10|0|3|#0ea5e9|material-symbols:cloud-outline-rounded|null|1\n");
    EXPECT_EQ(db.cli(kItems), "p1|remote://3/al/A|0\np1|remote://3/al/C|1\np4|remote://3/al/C|0\n");
    EXPECT_TRUE(log.contains("☁️  3 playlist(s) du serveur à jour"));

    // Unchanged: the same item rows, positions kept, extra rewritten.
    const std::string items = db.cli("SELECT group_concat(id || created_at) FROM playlist_items");
    // A position chosen locally has to survive the next pass, while the extra entries belong to
    // the server and must be restored from it.
    db.db().execute_script("UPDATE playlists SET remote_extra = 'x', position = 20 WHERE remote_id = 'p1'");
    pass();
    // Ids and creation times are compared together to show that an unchanged list keeps its item
    // rows instead of having them written again.
    EXPECT_EQ(db.cli("SELECT group_concat(id || created_at) FROM playlist_items"), items);
    EXPECT_EQ(db.cli("SELECT position, remote_extra FROM playlists WHERE remote_id = 'p1'"), "20|[\"B\",\"A\"]\n");

    // Pushing it back sends A, C, B, A.
    const auto id = db.cli("SELECT id FROM playlists WHERE remote_id = 'p1'");
    // Forgets the reads of the two passes, so that only the push is left to compare.
    subsonic.clear();
    tavrelo::service::server::send_server_feedback(tavrelo::helper::http::shared_http_client(), *db.pool(), 3, "p1",
                             ms::PlaylistSongsAction{std::stoll(id)});
    // No song is lost on the way back, but the order is not that of the server: local items come
    // first and the extra entries after them, so A, B, A, C returns as A, C, B, A.
    EXPECT_EQ(subsonic.calls(),
              (std::vector<SubsonicCall>{{"createPlaylist",
                                          {{"playlistId", "p1"}, {"songId", "A"}, {"songId", "C"}, {"songId", "B"},
                                           {"songId", "A"}}}}));

    // The server changes the order and drops 42: items follow, 42 goes.
    subsonic.set_playlists(json::array{json::object{{"id", "p1"}, {"name", "Mix"}, {"comment", "Soir"}},
                                       json::object{{"id", "p4"}, {"name", "Autre"}}});
    // B and the repeated A are gone, so the extra column has to return to NULL along with the new
    // order.
    subsonic.set_playlist_entries("p1", json::array{song("C"), song("A")});
    pass();
    EXPECT_EQ(db.cli("SELECT remote_id, name, COALESCE(description, 'null'), COALESCE(remote_extra, 'null') "
                     "FROM playlists WHERE server_id = 3 ORDER BY remote_id"),
              "p1|Mix|Soir|null\np4|Autre|null|null\n");
    // The list p4 now comes first, because p1 still has the position 20 given to it above.
    EXPECT_EQ(db.cli(kItems), "p4|remote://3/al/C|0\np1|remote://3/al/C|0\np1|remote://3/al/A|1\n");

    // No playlist at all on the server: every local copy goes.
    subsonic.set_playlists(json::array{});
    // An empty answer is a valid one and empties the local side; a failed read, in the next test,
    // must not have the same effect.
    pass();
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM playlists WHERE server_id = 3"), "0\n");
    EXPECT_EQ(db.cli("SELECT name FROM playlists"), "Mienne\n");
}

// The pass needs all playlists read before it writes, since acting on half an answer would delete
// copies that still exist on the server.
TEST_F(ServerPlaylists, AFailedReadWritesNothingAndTheSyncGoesOn) {
    pass();
    const std::string before = db.cli(kPlaylists);
    // The list of playlists still answers and only the reading of their songs fails, so the
    // failure comes in the middle of the fetch.
    subsonic.fail("getPlaylist", 0);
    LogCapture log;
    pass();
    EXPECT_EQ(db.cli(kPlaylists), before);
    EXPECT_TRUE(log.contains("☁️  Playlists du serveur non synchronisées : "));
    // The end message of the library shows that the failure stayed within the playlist step.
    EXPECT_TRUE(log.contains(" synchronisée en "));
}

// Playlists are stored one by one, each whole or not at all, and the deletion of vanished copies
// comes after them all.
TEST_F(ServerPlaylists, AFailingStatementKeepsTheEarlierPlaylistsAndStopsTheImport) {
    pass();
    // A local copy whose playlist is gone: only the clean-up would take it.
    db.db().execute_script(
        "INSERT INTO playlists (profil_id, name, color, icon, server_id, source_id, remote_id) "
        "VALUES (1, 'partie', '', '', 3, 3, 'p9')");
    // All three change on the server; the second cannot be written.
    subsonic.set_playlists(json::array{json::object{{"id", "p1"}, {"name", "Mix 2"}},
                                       json::object{{"id", 42}, {"name", "Quarante-deux"}},
                                       json::object{{"id", "p4"}, {"name", "Autre"}}});
    subsonic.set_playlist_entries("p1", json::array{song("C"), song("A")});
    subsonic.set_playlist_entries("p4", json::array{song("A")});
    // The trigger fires after the name of 42 has been changed, so the statement fails with the row
    // already altered and the rollback has something to undo.
    db.db().execute_script(
        "CREATE TRIGGER refuse_42 AFTER UPDATE OF name ON playlists WHEN OLD.remote_id = '42' "
        "BEGIN SELECT RAISE(ABORT, 'liste refusée'); END;");
    LogCapture log;
    pass();
    // The first is stored, the failing one rolled back whole, the third not
    // reached, and no copy deleted.
    EXPECT_EQ(db.cli("SELECT remote_id, name FROM playlists WHERE server_id = 3 ORDER BY remote_id"),
              "42|42\np1|Mix 2\np4|Sans\x01propri\u00e9taire\np9|partie\n");
    // The first list shows its new order C, A, whereas p4 still holds C although the server now
    // says A: the import stopped before reaching it.
    EXPECT_EQ(db.cli(kItems), "p1|remote://3/al/C|0\np1|remote://3/al/A|1\np4|remote://3/al/C|0\n");
    EXPECT_TRUE(log.contains("☁️  Playlists du serveur non synchronisées : "));
    // The message of the database reaches the log, so the cause can be found there.
    EXPECT_TRUE(log.contains("liste refusée"));
}

// The setting acts twice: at once on the copies already linked to the server, and later as the
// starting value of the ones a pass creates.
TEST_F(ServerPlaylists, PinningFollowsTheSettingInOneGo) {
    pass();
    // Unpinned by default; one pinned by hand; one of the server's source
    // that is not linked to it keeps its pin.
    db.db().execute_script(
        "UPDATE playlists SET pinned = 1 WHERE remote_id = '42';"
        "INSERT INTO playlists (profil_id, name, color, icon, source_id, pinned) VALUES (1, 'Lien', '', '', 3, 0);");
    EXPECT_EQ(pin(true), "null");
    // The value has to be stored on the server row, because the next pass takes the pin of new
    // playlists from it.
    EXPECT_EQ(db.cli("SELECT pin_playlists FROM media_servers WHERE id = 3"), "1\n");
    EXPECT_EQ(db.cli("SELECT group_concat(pinned) FROM playlists WHERE server_id = 3"), "1,1,1\n");
    // The command selects by server_id, which is NULL here; sharing the source is not enough to be
    // pinned.
    EXPECT_EQ(db.cli("SELECT pinned FROM playlists WHERE name = 'Lien'"), "0\n");

    // A playlist the next pass imports is created pinned; the old ones keep theirs.
    db.db().execute_script("UPDATE playlists SET pinned = 0 WHERE remote_id = 'p4'");
    // Removes two of the playlists and adds p5, so a single pass has to update p4, create p5 and
    // delete the rest.
    subsonic.set_playlists(json::array{json::object{{"id", "p4"}}, json::object{{"id", "p5"}}});
    pass();
    // While the setting is on, p4 stays unpinned: a pass does not overwrite a choice made by hand
    // on an existing copy.
    EXPECT_EQ(db.cli("SELECT remote_id, pinned FROM playlists WHERE server_id = 3 ORDER BY remote_id"),
              "p4|0\np5|1\n");

    EXPECT_EQ(pin(false), "null");
    // Turning the setting off also unpins the list that had been created pinned.
    EXPECT_EQ(db.cli("SELECT group_concat(pinned) FROM playlists WHERE server_id = 3"), "0,0\n");
    EXPECT_EQ(db.cli("SELECT pin_playlists FROM media_servers WHERE id = 3"), "0\n");
    subsonic.set_playlists(json::array{json::object{{"id", "p6"}}});
    pass();
    EXPECT_EQ(db.cli("SELECT remote_id, pinned FROM playlists WHERE server_id = 3"), "p6|0\n");

    // An unknown server changes nothing; a missing key names itself.
    const json::value args = json::object{{"serverId", 77}, {"pin", true}};
    // The number 77 names no server; the command then returns null like any other success and
    // raises no error.
    tavrelo::commands::CommandArgs command_args("server_set_pin_playlists", args, false);
    tavrelo::commands::CommandContext ctx{command_args, &state, nullptr};
    EXPECT_EQ(runtime.block_on(tavrelo::commands::typed<tavrelo::commands::network::ServerIdPinArgs, tavrelo::commands::network::server_set_pin_playlists>(ctx)), json::value(nullptr));
    const json::value bad = json::object{{"serverId", 3}};
    tavrelo::commands::CommandArgs bad_args("server_set_pin_playlists", bad, false);
    tavrelo::commands::CommandContext bad_ctx{bad_args, &state, nullptr};
    try {
        runtime.block_on(tavrelo::commands::typed<tavrelo::commands::network::ServerIdPinArgs, tavrelo::commands::network::server_set_pin_playlists>(bad_ctx));
        // Reached only if the command accepts the arguments without "pin"; the test would
        // otherwise pass without checking anything.
        ADD_FAILURE() << "a missing pin was accepted";
    } catch (const tavrelo::commands::CommandError& e) {
        EXPECT_NE(std::string(e.what()).find("pin"), std::string::npos) << e.what();
    }
}

// Reads playlists straight from the client functions, without a database, to fix which entries are
// kept and which requests are made.
TEST(JellyfinPlaylists, AudioPlaylistsAreReadWithTheirSongs) {
    JellyfinRecorder jellyfin;
    // Answers are registered under the encoded path, so the id "u/1" must be requested as u%2F1 to
    // find them. The media type is compared without regard to case, and a missing one is accepted.
    // The video list, the numeric id and the plain text are left out.
    jellyfin.reply("/Users/u%2F1/Items", R"({"Items":[
        {"Id":"j1","Name":" Jazz ","MediaType":"audio","Overview":" du soir "},
        {"Id":"j2","Name":"Film","MediaType":"Video"},
        {"Id":5,"Name":"number id"},
        "text",
        {"Id":"j/3"}]})");
    // The entry without an id is skipped and the songs around it are kept.
    jellyfin.reply("/Playlists/j1/Items", R"({"Items":[{"Id":"t1","Name":"One","AlbumId":"a"},{"Name":"no id"},
        {"Id":"t2","Name":"Two"}]})");
    // An answer without the expected array counts as a playlist with no songs rather than as a
    // failure.
    jellyfin.reply("/Playlists/j%2F3/Items", R"({"NoItems":true})");
    const tavrelo::core::remote::JellyfinClient client{jellyfin.base(), "jk", "u/1", true};
    const auto lists = ms::fetch_jellyfin_playlists(tavrelo::helper::http::shared_http_client(), client);
    // Fatal, because the lines below index into the result.
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].remote_id, "j1");
    EXPECT_EQ(lists[0].name, "Jazz");
    EXPECT_EQ(lists[0].description, "du soir");
    ASSERT_EQ(lists[0].songs.size(), 2u);
    EXPECT_EQ(lists[0].songs[0].id, "t1");
    EXPECT_EQ(lists[0].songs[1].id, "t2");
    EXPECT_EQ(lists[1].remote_id, "j/3");
    // This entry has no name, so its id stands in, in its plain and not its encoded form.
    EXPECT_EQ(lists[1].name, "j/3");
    EXPECT_TRUE(lists[1].songs.empty());

    const auto seen = jellyfin.requests();
    // One request for the list and one for each of the two kept playlists; the songs of the video
    // list are never asked for.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].query, "IncludeItemTypes=Playlist&Recursive=true&Fields=Overview");
    EXPECT_EQ(seen[2].path, "/Playlists/j%2F3/Items");
    // The user id and the commas between the field names are encoded, as they are values within
    // the query.
    EXPECT_EQ(seen[2].query,
              "UserId=u%2F1&Fields=MediaSources%2CPath%2CGenres%2CProductionYear%2CParentIndexNumber%2CIndexNumber%"
              "2CUserData%2CAlbumArtists%2CArtists");
    // Every request carries the token, the ones for the songs included.
    for (const auto& r : seen) EXPECT_TRUE(r.authorization.ends_with(", Token=\"jk\"")) << r.authorization;
}

}  // namespace
