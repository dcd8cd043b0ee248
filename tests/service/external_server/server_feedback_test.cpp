// Play feedback to media servers and the outbox: the action table, the
// requests each kind sends to a Subsonic server and to a Jellyfin recorder
// of the test (method, path, query, Authorization, body), the queueing of
// actions for servers out of reach with the superseding rules, and the
// replay at the start of the synchronisation pass, on a real catalogue
// database.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "core/media_server/feedback.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/http/http_client.hpp"
#include "helper/log/log.hpp"
#include "service/external_server/sync_service.hpp"
#include "service/library/catalogue_support.hpp"
#include "service/server/remote_feedback.hpp"
#include "support/log_capture.hpp"
#include "support/media_server_peers.hpp"
#include "support/test_support.hpp"

namespace json = boost::json;
namespace ms = tavrelo::core::media_server;
namespace ext = tavrelo::service::external_server;
using tavrelo::test::CatalogueDatabase;
using tavrelo::test::FakeSubsonicPeer;
using tavrelo::test::JellyfinRecorder;
using tavrelo::test::LogCapture;
using tavrelo::test::Pairs;
using tavrelo::test::SubsonicCall;

namespace {

tavrelo::helper::http::HttpClient http() { return tavrelo::helper::http::shared_http_client(); }

// An outbox row keeps an action as a word and an optional number. Parsing must give back the same
// action, or nothing when the row cannot be understood.
TEST(OutboxAction, RowsRebuildTheirActionsOrNothing) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
        std::optional<ms::OutboxAction> expected;
    };
    // Ratings are brought into 0 to 5, so -2 becomes 0 and 9 becomes 5. Kinds that need a number
    // give nothing without one, whereas "unstar" ignores the 4 it finds. "now_playing" is not read
    // back at all, which goes with its never being queued, and the words are case-sensitive.
    const std::vector<Case> cases = {
        {"star", std::nullopt, ms::StarAction{true}},
        {"unstar", 4, ms::StarAction{false}},
        {"rating", 3, ms::RatingAction{3}},
        {"rating", -2, ms::RatingAction{0}},
        {"rating", 9, ms::RatingAction{5}},
        {"rating", std::nullopt, std::nullopt},
        {"scrobble", 1700000000123, ms::ScrobbleAction{1700000000123}},
        {"scrobble", std::nullopt, std::nullopt},
        {"playlist_songs", 12, ms::PlaylistSongsAction{12}},
        {"playlist_info", std::nullopt, std::nullopt},
        {"playlist_info", 7, ms::PlaylistInfoAction{7}},
        {"playlist_delete", std::nullopt, ms::PlaylistDeleteAction{}},
        {"now_playing", std::nullopt, std::nullopt},
        {"Star", std::nullopt, std::nullopt},
        {"", 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const auto got = ms::parse_outbox_action(c.text, c.value);
        // Fatal, because the comparisons below dereference both sides.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        // The index compares the kind of action; the text and the value compare what would be
        // written to a row again.
        EXPECT_EQ(got->index(), c.expected->index());
        EXPECT_EQ(ms::action_text(*got), ms::action_text(*c.expected));
        EXPECT_EQ(ms::outbox_value(*got), ms::outbox_value(*c.expected));
    }
}

// The item id travels unescaped in these pairs, as "t/1" shows; encoding comes later, when the
// request is made.
TEST(OutboxAction, SubsonicCallsAndJellyfinTimes) {
    using Call = std::pair<std::string, Pairs>;
    // A finished play and "now playing" use the same method and differ by "submission"; only the
    // finished play carries a time, in milliseconds.
    const std::vector<std::pair<ms::OutboxAction, Call>> cases = {
        {ms::StarAction{true}, {"star", {{"id", "t/1"}}}},
        {ms::StarAction{false}, {"unstar", {{"id", "t/1"}}}},
        {ms::RatingAction{4}, {"setRating", {{"id", "t/1"}, {"rating", "4"}}}},
        {ms::ScrobbleAction{1500}, {"scrobble", {{"id", "t/1"}, {"time", "1500"}, {"submission", "true"}}}},
        {ms::NowPlayingAction{}, {"scrobble", {{"id", "t/1"}, {"submission", "false"}}}},
        {ms::PlaylistDeleteAction{}, {"deletePlaylist", {{"id", "t/1"}}}},
    };
    for (const auto& [action, call] : cases) EXPECT_EQ(ms::build_server_feedback_call(action, "t/1"), call);
    // The songs of a playlist cannot be worked out from an item id alone, so asking for this call
    // is a programming error and throws instead of sending something incomplete.
    EXPECT_THROW(ms::build_server_feedback_call(ms::PlaylistSongsAction{1}, "p"), std::logic_error);

    EXPECT_EQ(ms::jellyfin_play_time(1700000000123, 0), "2023-11-14T22:13:20.123Z");
    // One millisecond before the epoch has to round down to the previous second: cutting towards
    // zero would leave a negative millisecond part instead of .999.
    EXPECT_EQ(ms::jellyfin_play_time(-1, 0), "1969-12-31T23:59:59.999Z");
    // A time no calendar date holds becomes "now".
    EXPECT_EQ(ms::jellyfin_play_time(INT64_MAX, 86'400'000), "1970-01-02T00:00:00.000Z");
    // The second argument is the "now" that replaces an impossible time: 0 gives the epoch itself,
    // and the 86'400'000 milliseconds above give one day later.
    EXPECT_EQ(ms::jellyfin_play_time(INT64_MIN, 0), "1970-01-01T00:00:00.000Z");
}

// Each test gets its own database with six servers, one for each way a report can end: 3 is a
// Subsonic peer that answers, 4 the Jellyfin recorder, 5 an address that does not answer, 6 is
// disabled, 7 is DLNA and 8 has no key. A test sends actions, then compares what the peers
// received with the rows left in the outbox.
class Feedback : public ::testing::Test {
protected:
    void SetUp() override {
        // Nothing is started on this port, so connecting to server 5 fails at once without leaving
        // the machine.
        const std::string dead = "http://127.0.0.1:" + std::to_string(tavrelo::test::free_loopback_port());
        db.db().execute_script(
            "INSERT INTO media_servers (id, profil_id, kind, name, url, username, api_key) VALUES "
            "(3, 1, 'subsonic', 'Nuage', '" + subsonic.base() + "', 'ann', 'k3y'),"
            "(5, 1, 'subsonic', 'Loin', '" + dead + "', 'ann', 'k3y'),"
            "(7, 1, 'dlna', 'Salon', '" + subsonic.base() + "/desc.xml', '', NULL);"
            "INSERT INTO media_servers (id, profil_id, kind, name, url, username, api_key, enabled) VALUES "
            "(6, 1, 'subsonic', 'Off', '" + subsonic.base() + "', 'off', 'k3y', 0);"
            "INSERT INTO media_servers (id, profil_id, kind, name, url, username, api_key, user_id) VALUES "
            "(4, 1, 'jellyfin', 'Jelly', '" + jellyfin.base() + "', 'ann', 'jk', 'u/1');"
            "INSERT INTO media_servers (id, profil_id, kind, name, url, username) VALUES "
            "(8, 1, 'subsonic', 'Sans clé', '" + subsonic.base() + "', 'nokey');"
            "INSERT INTO library (id, profil_id, name, server_id, remote_folder_id) VALUES "
            "(5, 1, 'Distante', 3, 'f1'), (6, 1, 'Lointaine', 5, 'f1');");
    }

    // One line per waiting row, oldest first, as action:item:value. COALESCE is needed because
    // joining a NULL with || would make the whole line NULL. The song_id column also carries
    // playlist ids, and an empty result means that nothing waits.
    std::string outbox(std::int64_t server) {
        return db.cli("SELECT action || ':' || song_id || ':' || COALESCE(value, 'null') FROM server_outbox "
                      "WHERE server_id = " + std::to_string(server) + " ORDER BY id");
    }
    // This is the direct call, not the detached one: when it returns, the request has been made or
    // the row written, so tests can check straight away.
    void send(std::int64_t server, std::string item, ms::OutboxAction action) {
        tavrelo::service::server::send_server_feedback(http(), *db.pool(), server, item, action);
    }
    // A local playlist of server `server` whose items are the given paths
    // (each a file with one track of library 1), with `extra`.
    std::int64_t playlist_with(std::int64_t server, const std::vector<std::string>& paths, const char* extra) {
        auto& c = db.db();
        // The server number is bound once and used for both server_id and source_id. The remote id
        // is always 'rp1', the name tests use when they push the list.
        c.execute("INSERT INTO playlists (profil_id, name, description, color, icon, server_id, source_id, remote_id, "
                  "remote_extra) VALUES (1, 'Mix', 'Soir', '', '', ?1, ?1, 'rp1', ?2)",
                  {tavrelo::helper::database::Value{server},
                   extra ? tavrelo::helper::database::Value{std::string(extra)}
                         : tavrelo::helper::database::Value{nullptr}});
        // Read before the loop, because the rows inserted there would replace the last row id.
        const std::int64_t id = c.last_insert_rowid();
        for (std::size_t i = 0; i < paths.size(); ++i) {
            // Playlist and position make the ids unique: the second path of playlist 4 gives file
            // f4_1 and track t4_1.
            const std::string n = std::to_string(id) + "_" + std::to_string(i);
            c.execute("INSERT INTO library_files (id, library_id, path, filename, status) "
                      "VALUES ('f" + n + "', 1, ?, 'x.mp3', 'indexed')",
                      tavrelo::helper::database::params(paths[i]));
            // The file goes in first, then the track that names it, then the playlist item that
            // names the track.
            c.execute_script("INSERT INTO library_tracks (id, library_id, file_id, title, title_normalized) VALUES ('t" +
                             n + "', 1, 'f" + n + "', 'T', 't');"
                             "INSERT INTO playlist_items (playlist_id, library_track_id, sort_index) VALUES (" +
                             std::to_string(id) + ", 't" + n + "', " + std::to_string(i) + ");");
        }
        return id;
    }

    CatalogueDatabase db;
    FakeSubsonicPeer subsonic;
    JellyfinRecorder jellyfin;
};

TEST_F(Feedback, PlaylistSongListsAreTheServersItemsThenTheExtraEntries) {
    // Of the five paths only two count for server 4: the local file, the song of server 5 and the
    // path without a numeric server are passed over. The extra entries follow, and t9 appears
    // twice because repeats are kept.
    const std::int64_t id = playlist_with(
        4, {"remote://4/a1/t9", "/music/local.flac", "remote://5/a2/t3", "remote://4/_/t7", "remote://x/a/t8"},
        R"(["t1","t9"])");
    EXPECT_EQ(tavrelo::service::server::push_playlist_to_server(*db.pool(), id), (std::vector<std::string>{"t9", "t7", "t1", "t9"}));

    // The extra entries count only if the column is a JSON array made of strings alone. In the
    // first value the 1 spoils the whole array, so not even "a" is added; the items of the
    // playlist are still returned each time.
    for (const char* extra : {R"(["a",1])", "not json", "{}", "[]", R"("t1")"}) {
        SCOPED_TRACE(extra);
        db.db().execute("UPDATE playlists SET remote_extra = ? WHERE id = ?",
                        tavrelo::helper::database::params(extra, id));
        EXPECT_EQ(tavrelo::service::server::push_playlist_to_server(*db.pool(), id), (std::vector<std::string>{"t9", "t7"}));
    }
    // A long list is read once, in order.
    std::string big = "[";
    // Builds ["e0","e1",...] by hand, with a comma before every entry but the first.
    for (int i = 0; i < 100000; ++i) big += (i ? ",\"e" : "\"e") + std::to_string(i) + "\"";
    big += "]";
    db.db().execute("UPDATE playlists SET remote_extra = ? WHERE id = ?", tavrelo::helper::database::params(big, id));
    const auto long_list = tavrelo::service::server::push_playlist_to_server(*db.pool(), id);
    // The 100000 extra entries come after the two items of server 4.
    ASSERT_EQ(long_list->size(), 100002u);
    EXPECT_EQ(long_list->back(), "e99999");

    // No such playlist, or one of no server: nothing to push.
    EXPECT_EQ(tavrelo::service::server::push_playlist_to_server(*db.pool(), 999), std::nullopt);
    db.db().execute_script("INSERT INTO playlists (id, profil_id, name, color, icon) VALUES (50, 1, 'L', '', '')");
    // The answer is no list at all rather than an empty one, so a caller can tell "nothing to
    // push" from a playlist without songs.
    EXPECT_EQ(tavrelo::service::server::push_playlist_to_server(*db.pool(), 50), std::nullopt);
}

TEST_F(Feedback, SubsonicReceivesEachActionWithItsExactParameters) {
    // The two items and the extra entries B and A make the list A, C, B, A that is pushed below.
    const std::int64_t list = playlist_with(3, {"remote://3/al/A", "remote://3/al/C"}, R"(["B","A"])");
    send(3, "s1", ms::StarAction{true});
    send(3, "s1", ms::StarAction{false});
    // The space and the ampersand have to be encoded in the query; otherwise the peer would see
    // the id cut short and an additional parameter.
    send(3, "s 1&x", ms::RatingAction{4});
    send(3, "s1", ms::ScrobbleAction{1700000000123});
    send(3, "s1", ms::NowPlayingAction{});
    // Two ids are at work: "rp1" names the playlist on the server, while the number in the action
    // finds the local playlist whose content is read.
    send(3, "rp1", ms::PlaylistSongsAction{list});
    send(3, "rp1", ms::PlaylistInfoAction{list});
    send(3, "rp1", ms::PlaylistDeleteAction{});
    // A playlist that is gone, or has no server, is no request.
    send(3, "rp9", ms::PlaylistSongsAction{999});
    // Neither line for "rp9" may show up in the expected calls or leave a row behind.
    send(3, "rp9", ms::PlaylistInfoAction{999});
    // The song list is sent whole, with one songId for each entry in playing order, so repeats
    // survive. The name and description travel in a separate call.
    const std::vector<SubsonicCall> expected = {
        {"star", {{"id", "s1"}}},
        {"unstar", {{"id", "s1"}}},
        {"setRating", {{"id", "s 1&x"}, {"rating", "4"}}},
        {"scrobble", {{"id", "s1"}, {"time", "1700000000123"}, {"submission", "true"}}},
        {"scrobble", {{"id", "s1"}, {"submission", "false"}}},
        {"createPlaylist", {{"playlistId", "rp1"}, {"songId", "A"}, {"songId", "C"}, {"songId", "B"}, {"songId", "A"}}},
        {"updatePlaylist", {{"playlistId", "rp1"}, {"name", "Mix"}, {"comment", "Soir"}}},
        {"deletePlaylist", {{"id", "rp1"}}},
    };
    EXPECT_EQ(subsonic.calls(), expected);
    // What the server accepted is not queued as well; a leftover row would be sent again by the
    // next synchronisation.
    EXPECT_EQ(outbox(3), "");
}

TEST_F(Feedback, JellyfinReceivesEachActionWithEncodedIdsAndItsToken) {
    const std::int64_t list = playlist_with(4, {"remote://4/al/A", "/local.flac"}, R"(["B"])");
    // A raw slash, question mark or hash would cut the path or start a query, so each id must
    // arrive as a single encoded segment. The user id "u/1" is subject to the same rule.
    send(4, "a/b?c#d", ms::StarAction{true});
    send(4, "a/b?c#d", ms::StarAction{false});
    send(4, "a/b?c#d", ms::RatingAction{5});  // Jellyfin keeps no ratings: nothing sent
    send(4, "i1", ms::ScrobbleAction{1700000000123});
    send(4, "i1", ms::NowPlayingAction{});
    send(4, "p/1", ms::PlaylistSongsAction{list});
    send(4, "p/1", ms::PlaylistInfoAction{list});
    send(4, "p/1", ms::PlaylistDeleteAction{});
    struct Expected {
        std::string method, path, query, body;
    };
    // Eight actions give seven requests, since the rating sends none. Star and unstar share a path
    // and differ by method, the play time goes in the query, and the playlist information consists
    // of the name only, without the description.
    const std::vector<Expected> expected = {
        {"POST", "/Users/u%2F1/FavoriteItems/a%2Fb%3Fc%23d", "", ""},
        {"DELETE", "/Users/u%2F1/FavoriteItems/a%2Fb%3Fc%23d", "", ""},
        {"POST", "/Users/u%2F1/PlayedItems/i1", "datePlayed=2023-11-14T22%3A13%3A20.123Z", ""},
        {"POST", "/Sessions/Playing", "", R"({"ItemId":"i1","CanSeek":true})"},
        {"POST", "/Playlists/p%2F1", "", R"({"Ids":["A","B"]})"},
        {"POST", "/Playlists/p%2F1", "", R"({"Name":"Mix"})"},
        {"DELETE", "/Items/p%2F1", "", ""},
    };
    const auto seen = jellyfin.requests();
    // Fatal, since the loop uses one index for both lists.
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].method, expected[i].method);
        EXPECT_EQ(seen[i].path, expected[i].path);
        EXPECT_EQ(seen[i].query, expected[i].query);
        // An empty body is compared as text because it would not parse as JSON. The others are
        // compared after parsing, so that key order and spacing do not matter.
        if (expected[i].body.empty()) EXPECT_EQ(seen[i].body, "");
        else EXPECT_EQ(json::parse(seen[i].body), json::parse(expected[i].body));
        // Only the two ends of the header are fixed: the client name at the start and the token of
        // this server at the end.
        EXPECT_TRUE(seen[i].authorization.starts_with("MediaBrowser Client=\"Tavrelo\"")) << seen[i].authorization;
        EXPECT_TRUE(seen[i].authorization.ends_with(", Token=\"jk\"")) << seen[i].authorization;
    }
    EXPECT_EQ(outbox(4), "");
}

TEST_F(Feedback, UnreachableServersKeepTheLatestActionPerItemAndEveryPlay) {
    // The playlist gets no extra entries; only its number matters here, as the value kept in the
    // rows.
    const std::int64_t list = playlist_with(5, {"remote://5/al/A"}, nullptr);
    const std::string n = std::to_string(list);
    LogCapture log;
    // Star and unstar replace each other for one item, so only the unstar is left to send later.
    send(5, "s1", ms::StarAction{true});
    send(5, "s1", ms::StarAction{false});
    send(5, "s1", ms::RatingAction{2});
    send(5, "s1", ms::RatingAction{4});
    // The rating of another item stands beside that of s1: replacing goes by item, not by kind
    // alone.
    send(5, "s2", ms::RatingAction{1});
    // Every play is a separate event with its own time, so none replaces another.
    for (std::int64_t t : {1000, 2000, 3000}) send(5, "s1", ms::ScrobbleAction{t});
    send(5, "s1", ms::NowPlayingAction{});
    send(5, "p1", ms::PlaylistSongsAction{list});
    send(5, "p1", ms::PlaylistInfoAction{list});
    // The second song list removes the first and is added at the end, which is why playlist_info
    // comes before playlist_songs in the rows below.
    send(5, "p1", ms::PlaylistSongsAction{list});
    EXPECT_EQ(outbox(5),
              "unstar:s1:null\nrating:s1:4\nrating:s2:1\nscrobble:s1:1000\nscrobble:s1:2000\nscrobble:s1:3000\n"
              "playlist_info:p1:" + n + "\nplaylist_songs:p1:" + n + "\n");
    // Deleting the playlist leaves only the delete for it.
    send(5, "p1", ms::PlaylistDeleteAction{});
    // Songs and information for a playlist about to be deleted would be wasted requests, so the
    // delete takes the place of both.
    EXPECT_EQ(db.cli("SELECT action FROM server_outbox WHERE song_id = 'p1'"), "playlist_delete\n");
    EXPECT_TRUE(log.contains("☁️  unstar mis en attente (s1) : serveur injoignable : "));
    // Now playing is never kept.
    EXPECT_TRUE(log.contains("☁️  now_playing refusé par le serveur (s1) : serveur injoignable : "));

    // A disabled server keeps them too, without a request.
    send(6, "s1", ms::StarAction{true});
    // This one leaves no row, since it would be out of date by the time the server is enabled
    // again.
    send(6, "s1", ms::NowPlayingAction{});
    EXPECT_EQ(outbox(6), "star:s1:null\n");
    EXPECT_TRUE(log.contains("☁️  star mis en attente (s1) : serveur injoignable : désactivé"));
    // Server 6 has the address of the running peer, so the absence of calls shows that the
    // disabled flag stops the report before any request.
    EXPECT_TRUE(subsonic.methods().empty());
}

TEST_F(Feedback, RefusalsAndMissingCredentialsAreDroppedAndDlnaCountsAsSent) {
    LogCapture log;
    // Code 70 is the Subsonic error for data that was not found. It is an answer from the server,
    // so repeating the request later would not help and the action is not queued.
    subsonic.fail("star", 70);
    send(3, "s1", ms::StarAction{true});
    // Server 8 has no key, which is noticed before a request is made; waiting would not supply
    // one, so the action is dropped with a message.
    send(8, "s1", ms::RatingAction{3});
    // For a DLNA server the play neither sends a request nor leaves a row.
    send(7, "s1", ms::ScrobbleAction{5});
    send(99, "s1", ms::StarAction{true});  // no such server: dropped silently
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM server_outbox"), "0\n");
    EXPECT_TRUE(log.contains("☁️  star refusé par le serveur (s1) : élément introuvable sur le serveur"));
    EXPECT_TRUE(log.contains("☁️  rating refusé par le serveur (s1) : identifiants du serveur manquants"));
    // Servers 7 and 8 point at the same peer, so the single "star" also shows that neither of them
    // was contacted.
    EXPECT_EQ(subsonic.methods(), std::vector<std::string>{"star"});
    // Log lines may quote the reason of a failure, and the key of the server must not come along
    // with it.
    for (const auto& line : log.messages()) EXPECT_EQ(line.find("k3y"), std::string::npos) << line;
}

TEST_F(Feedback, SpawnedReportsRunDetachedAndLocalPathsAreIgnored) {
    LogCapture log;
    auto pool = db.pool();
    // The path decides where a report goes: a local file belongs to no server and is ignored,
    // while a remote path supplies both the server number and the item id.
    tavrelo::service::server::spawn_remote_feedback(pool, "/music/a.flac", ms::StarAction{true});
    tavrelo::service::server::spawn_remote_feedback(pool, "remote://5/al/s1", ms::ScrobbleAction{42});
    tavrelo::service::server::spawn_remote_feedback(pool, "remote://3/al/s2", ms::StarAction{true});
    tavrelo::service::server::spawn_server_feedback(pool, 3, "rp", ms::PlaylistDeleteAction{});
    // The spawned reports finish in their own time, so the outcome is polled for instead of being
    // read once.
    EXPECT_TRUE(tavrelo::test::eventually([&] { return outbox(5) == "scrobble:s1:42\n"; }));
    EXPECT_TRUE(tavrelo::test::eventually([&] { return subsonic.calls().size() == 2; }));
    auto calls = subsonic.calls();
    // The two reports to server 3 are independent and may arrive in either order; sorting by
    // method makes the comparison stable.
    std::sort(calls.begin(), calls.end(), [](const auto& a, const auto& b) { return a.method < b.method; });
    EXPECT_EQ(calls, (std::vector<SubsonicCall>{{"deletePlaylist", {{"id", "rp"}}}, {"star", {{"id", "s2"}}}}));
}

TEST_F(Feedback, TheSyncPassReplaysTheOutboxOldestFirstBeforeTheWalk) {
    // The rows mix usable actions with ones that rebuild to nothing: an unknown word, a
    // "now_playing" and a rating without a value. The song list names playlist 99, which does not
    // exist. All of them must leave the outbox without a request, or they would come back at every
    // pass.
    db.db().execute_script(
        "INSERT INTO server_outbox (server_id, action, song_id, value) VALUES "
        "(3, 'star', 's1', NULL), (3, 'bogus', 's1', 1), (3, 'now_playing', 's1', NULL), (3, 'rating', 's1', NULL),"
        "(3, 'rating', 's2', 9), (3, 'unstar', 's9', NULL), (3, 'rating', 's3', -2), (3, 'scrobble', 's1', 1000),"
        "(3, 'scrobble', 's1', 2000), (3, 'scrobble', 's1', 3000), (3, 'playlist_songs', 'gone', 99),"
        "(5, 'star', 'x', NULL);");
    subsonic.fail("unstar", 70);
    LogCapture log;
    ext::SyncPassInput input;
    input.pool = db.pool();
    // Library 5 belongs to server 3, so this pass replays the rows of that server and leaves the
    // one waiting for server 5 alone.
    input.library_id = 5;
    input.covers_dir = db.dir() / "covers";
    ext::run_sync_pass(input);
    // The order is that of the rows, across kinds and items. The ratings arrive within bounds, 9
    // as 5 and -2 as 0, and the refused unstar does not hold up the rows after it.
    const std::vector<SubsonicCall> expected = {
        {"star", {{"id", "s1"}}},
        {"setRating", {{"id", "s2"}, {"rating", "5"}}},
        {"unstar", {{"id", "s9"}}},
        {"setRating", {{"id", "s3"}, {"rating", "0"}}},
        {"scrobble", {{"id", "s1"}, {"time", "1000"}, {"submission", "true"}}},
        {"scrobble", {{"id", "s1"}, {"time", "2000"}, {"submission", "true"}}},
        {"scrobble", {{"id", "s1"}, {"time", "3000"}, {"submission", "true"}}},
    };
    EXPECT_EQ(subsonic.calls(), expected);
    // Every replayed call comes before the catalogue is read.
    const auto methods = subsonic.methods();
    // Seven replayed calls fill positions 0 to 6, so position 7 must be the first read of the
    // catalogue; the size is checked before indexing.
    ASSERT_GE(methods.size(), 8u);
    EXPECT_EQ(methods[7], "search3");
    EXPECT_EQ(outbox(3), "");
    EXPECT_EQ(outbox(5), "star:x:null\n");
    // The refused action is logged and dropped, as with a direct report.
    EXPECT_TRUE(log.contains("☁️  unstar en attente refusé (s9) : élément introuvable sur le serveur"));
    EXPECT_TRUE(log.contains("☁️  7 action(s) en attente renvoyée(s) au serveur 3"));

    // A server out of reach stops the pass at its first row; all rows stay.
    db.db().execute_script("INSERT INTO server_outbox (server_id, action, song_id, value) VALUES (5, 'scrobble', 'y', 7)");
    // Library 6 belongs to server 5, which does not answer.
    input.library_id = 6;
    try {
        ext::run_sync_pass(input);
        // Without this line a pass that threw nothing would go unnoticed, as the checks on the
        // message sit in the handler.
        ADD_FAILURE() << "the pass went on";
    } catch (const ext::SyncError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("serveur injoignable : ")) << e.what();
    }
    // The rows keep their order as well, so the next pass starts again with the oldest.
    EXPECT_EQ(outbox(5), "star:x:null\nscrobble:y:7\n");
    // No message about the library itself: the pass ended before it had anything to report on it.
    EXPECT_FALSE(log.contains("Lointaine : "));
}

}  // namespace
