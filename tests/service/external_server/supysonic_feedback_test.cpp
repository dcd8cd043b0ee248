// Feedback, playlist import and push-back against a real Subsonic server
// (supysonic behind the test's token adapter): what the server holds is read
// back through its own API; stopping it by pid fills the outbox, and the
// next synchronisation pass replays it in order.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <sstream>

#include "core/media_server/feedback.hpp"
#include "service/server/remote_feedback.hpp"
#include "core/subsonic/songs.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/http/http_client.hpp"
#include "helper/string/md5.hpp"
#include "service/external_server/sync_service.hpp"
#include "service/library/catalogue_support.hpp"
#include "support/supysonic_server.hpp"

namespace json = boost::json;
namespace ms = tavrelo::core::media_server;
namespace ext = tavrelo::service::external_server;
using tavrelo::test::SupysonicServer;

namespace {

// One server object serves the whole suite, while db and tracks are rebuilt for each test, since
// gtest makes a new fixture object every time. Stars, ratings and playlists a test leaves on the
// server are therefore still there for the next one.
class SupysonicFeedback : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Returning here leaves server_ null and ready_ false. SetUp asks installed() first, so
        // the tests skip instead of failing on ready_.
        if (!SupysonicServer::installed()) return;
        server_ = new SupysonicServer();
        const std::string failure = server_->prepare();
        ASSERT_EQ(failure, "");
        ASSERT_TRUE(server_->start()) << "supysonic did not start";
        // Set last: a failed assertion above returns from this function alone, and the false flag
        // then makes each SetUp fail before it uses a server that is not running.
        ready_ = true;
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        if (!SupysonicServer::installed()) GTEST_SKIP() << "supysonic is not installed (scripts/setup installs it)";
        ASSERT_TRUE(ready_);
        const std::string account = server_->account_script();
        ASSERT_FALSE(account.empty());
        // Server 3 and library 5 have to exist once this script has run, because send() and pass()
        // name them by number.
        db.db().execute_script(account);
        // This first pass fills library_files, from which the song ids are read just below.
        pass();
        const auto ids = db.cli("SELECT substr(path, length(rtrim(path, replace(path, '/', ''))) + 1) "
                                "FROM library_files WHERE library_id = 5 ORDER BY path");
        std::istringstream lines(ids);
        for (std::string line; std::getline(lines, line);) tracks.push_back(line);
        // The tests index as far as tracks[9], so a wrong number of songs has to stop the test
        // here and not as a read past the end.
        ASSERT_EQ(tracks.size(), 12u);
    }

    // The content of a call made with the password, straight to supysonic.
    static json::value direct(const std::string& method, tavrelo::helper::http::FormPairs pairs = {}) {
        // A failed HTTP call gives a null value, which callers can test with is_null(); going
        // straight to at() on it throws. An error reported inside the Subsonic document is
        // returned like any other content.
        const auto r = tavrelo::helper::http::shared_http_client().get(server_->direct_url(method, std::move(pairs)));
        if (!r.success()) return nullptr;
        return json::parse(r.response->body).at("subsonic-response");
    }
    std::vector<std::string> starred() {
        std::vector<std::string> out;
        const json::value reply = direct("getStarred");
        // The "song" key may be missing when nothing is starred, which gives an empty list and not
        // an exception.
        if (const auto* songs = reply.at("starred").as_object().if_contains("song"))
            for (const auto& s : songs->as_array()) out.push_back(*tavrelo::core::subsonic::json_id_text(s.at("id")));
        std::sort(out.begin(), out.end());
        return out;
    }
    // Lets the exception of run_sync_pass through, which the test of a stopped server relies on.
    void pass() {
        ext::SyncPassInput input;
        input.pool = db.pool();
        input.library_id = 5;
        input.covers_dir = db.dir() / "covers";
        ext::run_sync_pass(input);
    }
    // The item is the id on the server: a song's for stars, ratings and scrobbles, a playlist's
    // for the playlist actions.
    void send(const std::string& item, ms::OutboxAction action) {
        tavrelo::service::server::send_server_feedback(tavrelo::helper::http::shared_http_client(), *db.pool(), 3, item, action);
    }

    tavrelo::test::CatalogueDatabase db;
    std::vector<std::string> tracks;  // the server's ids, by remote path
    static inline SupysonicServer* server_ = nullptr;
    static inline bool ready_ = false;
};

TEST_F(SupysonicFeedback, LikesRatingsAndPlaylistsReachTheServerAndComeBack) {
    send(tracks[0], ms::StarAction{true});
    send(tracks[1], ms::StarAction{true});
    // Taking the star back makes the expected list hold tracks[0] alone, so both directions of the
    // action are proved by one comparison.
    send(tracks[1], ms::StarAction{false});
    send(tracks[2], ms::RatingAction{4});
    send(tracks[2], ms::ScrobbleAction{1700000000123});
    send(tracks[2], ms::NowPlayingAction{});
    EXPECT_EQ(starred(), std::vector<std::string>{tracks[0]});
    EXPECT_EQ(direct("getSong", {{"id", tracks[2]}}).at("song").at("userRating"), 4);
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM server_outbox"), "0\n");

    // A playlist made on the server, with a song repeated, is imported.
    ASSERT_FALSE(direct("createPlaylist", {{"name", "Mix"}, {"songId", tracks[3]}, {"songId", tracks[4]},
                                           {"songId", tracks[3]}})
                     .is_null());
    pass();
    // The list sent was 3, 4, 3. The local playlist holds a song once, so it counts 2 tracks, and
    // the second occurrence of tracks[3] is kept in remote_extra for the next push.
    EXPECT_EQ(db.cli("SELECT name, remote_extra, track_count FROM playlists WHERE server_id = 3"),
              "Mix|[\"" + tracks[3] + "\"]|2\n");
    const std::string local = db.cli("SELECT id FROM playlists WHERE server_id = 3");
    const std::string remote = db.cli("SELECT remote_id FROM playlists WHERE server_id = 3");
    const std::int64_t list = std::stoll(local);
    // The command-line output ends with a newline; stoll ignores it above, but in an id it would
    // be sent to the server.
    const std::string remote_id = remote.substr(0, remote.size() - 1);

    // A track added here, then the name: the server gets the whole list.
    db.db().execute("INSERT INTO playlist_items (playlist_id, library_track_id, sort_index) "
                    "SELECT ?, lt.id, 2 FROM library_tracks lt JOIN library_files lf ON lf.id = lt.file_id "
                    "WHERE lf.path LIKE '%/' || ?",
                    tavrelo::helper::database::params(list, tracks[5]));
    db.db().execute("UPDATE playlists SET name = 'Mix du soir', description = 'calme' WHERE id = ?",
                    tavrelo::helper::database::params(list));
    // The actions carry the local playlist's id and no content, so the rows have to be changed
    // before they are sent.
    send(remote_id, ms::PlaylistSongsAction{list});
    send(remote_id, ms::PlaylistInfoAction{list});
    const json::value back = direct("getPlaylist", {{"id", remote_id}});
    std::vector<std::string> entries;
    for (const auto& e : back.at("playlist").at("entry").as_array())
        entries.push_back(*tavrelo::core::subsonic::json_id_text(e.at("id")));
    // The repeated song comes back at the end, after the local rows 3, 4, 5, and not at the place
    // it had on the server.
    EXPECT_EQ(entries, (std::vector<std::string>{tracks[3], tracks[4], tracks[5], tracks[3]}));
    EXPECT_EQ(back.at("playlist").at("name"), "Mix du soir");
    EXPECT_EQ(back.at("playlist").at("comment"), "calme");

    // The server outlives this test, so the playlist and the star are removed from it again.
    send(remote_id, ms::PlaylistDeleteAction{});
    send(tracks[0], ms::StarAction{false});
    EXPECT_TRUE(direct("getPlaylists").at("playlists").as_object().if_contains("playlist") == nullptr ||
                direct("getPlaylists").at("playlists").at("playlist").as_array().empty());
}

TEST_F(SupysonicFeedback, StarsAndRatingsSetOnTheServerReachTheLibrary) {
    // The server is shared by the suite: only these two tracks are looked at.
    const auto liked = [&](const std::string& id) {
        return db.cli("SELECT COUNT(*) FROM track_liked WHERE profil_id = 1 AND path LIKE '%/" + id + "'");
    };
    const auto rating = [&](const std::string& id) {
        return db.cli("SELECT lt.rating FROM library_tracks lt JOIN library_files lf ON lf.id = lt.file_id "
                      "WHERE lf.path LIKE '%/" + id + "'");
    };
    ASSERT_FALSE(direct("star", {{"id", tracks[8]}}).is_null());
    ASSERT_FALSE(direct("setRating", {{"id", tracks[9]}, {"rating", "4"}}).is_null());
    pass();
    EXPECT_EQ(liked(tracks[8]), "1\n");
    EXPECT_EQ(rating(tracks[9]), "4.0\n");
    // Taken back on the server, both leave the library at the next pass.
    direct("unstar", {{"id", tracks[8]}});
    direct("setRating", {{"id", tracks[9]}, {"rating", "0"}});
    pass();
    EXPECT_EQ(liked(tracks[8]), "0\n");
    // A cleared rating is NULL, which prints as an empty line, and not 0.0.
    EXPECT_EQ(rating(tracks[9]), "\n");
}

TEST_F(SupysonicFeedback, ActionsWaitWhileTheServerIsDownAndAreReplayedInOrder) {
    server_->stop();
    send(tracks[6], ms::StarAction{true});
    send(tracks[7], ms::RatingAction{2});
    send(tracks[7], ms::RatingAction{5});
    send(tracks[6], ms::ScrobbleAction{1700000001000});
    send(tracks[6], ms::ScrobbleAction{1700000002000});
    send(tracks[6], ms::NowPlayingAction{});
    // Five of the six actions are of a kind that is queued, yet four rows remain: the second
    // rating of the same song replaced the first, both scrobbles are kept as separate plays, and
    // the now-playing notice is dropped because it means nothing later.
    EXPECT_EQ(db.cli("SELECT action || ':' || COALESCE(value, '') FROM server_outbox ORDER BY id"),
              "star:\nrating:5\nscrobble:1700000001000\nscrobble:1700000002000\n");
    // The pass cannot reach the server: it stops and keeps them all.
    EXPECT_THROW(pass(), ext::SyncError);
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM server_outbox"), "4\n");

    ASSERT_TRUE(server_->start());
    // Emptied before the pass, so that entry 0 of the log is the first replayed call.
    server_->clear_log();
    pass();
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM server_outbox"), "0\n");
    using Call = std::pair<std::string, tavrelo::helper::http::FormPairs>;
    const auto log = server_->log();
    // Four replayed calls and at least one of the pass's own; this also guards the read of log[4]
    // below.
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(std::vector<Call>(log.begin(), log.begin() + 4),
              (std::vector<Call>{{"star", {{"id", tracks[6]}}},
                                 {"setRating", {{"id", tracks[7]}, {"rating", "5"}}},
                                 {"scrobble", {{"id", tracks[6]}, {"time", "1700000001000"}, {"submission", "true"}}},
                                 {"scrobble", {{"id", tracks[6]}, {"time", "1700000002000"}, {"submission", "true"}}}}));
    EXPECT_NE(log[4].first, "star");
    const auto stars = starred();
    // Looks for the one song and does not compare the whole list, since other tests may have
    // starred songs on the shared server.
    EXPECT_NE(std::find(stars.begin(), stars.end(), tracks[6]), stars.end());
    EXPECT_EQ(direct("getSong", {{"id", tracks[7]}}).at("song").at("userRating"), 5);
    // The pass's own like sync then agrees with the server.
    send(tracks[6], ms::StarAction{false});
}

}  // namespace
