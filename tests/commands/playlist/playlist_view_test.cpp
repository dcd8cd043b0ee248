// Track views of playlists and paths, likes, the playlist order and the
// M3U8 export, through the real command table.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "commands/library/browse_support.hpp"
#include "commands/playlist/playlist_view_command.hpp"
#include "repository/library/library_track_repository.hpp"
#include "repository/playlist/playlist_repository.hpp"
#include "service/playlist/playlist_service.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {
namespace {

namespace json = boost::json;
using Strings = std::vector<std::string>;

// Ground for the view, like, order and export tests. It sets up libraries, servers and two artists
// but no tracks, because the tests need different titles, paths and durations and add their own.
class PlaylistViewTest : public BrowseTest {
protected:
    void SetUp() override {
        library(1);
        server(7, true);
        server(8, false);
        library(2, 1, 7);
        artist("ar", "A");
        artist("br", "B");
    }
    // A missing title falls back to the id. A missing path is handed on as such, and the fixture
    // then supplies one of the form /music/t1.flac. A missing duration stays missing, which the
    // export test needs.
    void add_track(const std::string& id, std::optional<std::string> artist, std::optional<std::string> title = {},
                   std::optional<std::string> path = {}, std::optional<double> duration = {}) {
        TrackRow t;
        t.id = id;
        t.title = title.value_or(id);
        t.artist_id = std::move(artist);
        t.path = std::move(path);
        t.duration = duration;
        track(t);
    }
    // Adds the tracks one by one through the command, so the playlist order is the order of ids. A
    // failed add is reported here but does not stop the test, so later checks may fail as a
    // consequence.
    std::int64_t plain(const Strings& ids) {
        const json::value p = ok("create_playlist", R"({"payload":{"profil_id":1,"name":"P","color":"c","icon":"i"}})");
        const std::int64_t id = p.at("id").as_int64();
        for (const auto& t : ids)
            EXPECT_EQ(call("add_track_to_playlist", R"({"playlistId":)" + std::to_string(id) +
                                                        R"(,"libraryTrackId":")" + t + R"("})"),
                      "ok:null");
        return id;
    }
    // Keeps the order of the answer, as most callers compare order and not just membership.
    Strings view_ids(std::string_view command, std::string_view args) {
        Strings out;
        const json::value answer = ok(std::string(command), args);
        for (const auto& t : answer.as_array()) out.emplace_back(t.at("id").as_string());
        return out;
    }
};

TEST_F(PlaylistViewTest, PlainSmartAndPathViewsKeepTheirOrder) {
    for (const char* id : {"t1", "t2", "t3"}) add_track(id, "ar");
    const std::int64_t id = plain({"t3", "t1"});
    // Added as t3, t1, so the answer follows the playlist and not the ids.
    EXPECT_EQ(view_ids("get_playlist_tracks_view", R"({"playlistId":)" + std::to_string(id) + "}"),
              (Strings{"t3", "t1"}));
    // Gives t2, t3 and t1 the counts 9, 5 and 1. The smart playlist below keeps the top two, so it
    // must answer t2, t3.
    sql("UPDATE library_tracks SET play_count = CASE id WHEN 't2' THEN 9 WHEN 't3' THEN 5 ELSE 1 END");
    const json::value smart = ok("create_smart_playlist",
                                 R"({"profilId":1,"name":"S","rules":{"match":"all","rules":[],)"
                                 R"("limit":{"count":2,"sort":"play_count","desc":true}}})");
    EXPECT_EQ(view_ids("get_playlist_tracks_view", R"({"playlistId":)" + std::to_string(smart.as_int64()) + "}"),
              (Strings{"t2", "t3"}));
    // An unknown playlist has an empty view; it is not an error.
    EXPECT_EQ(call("get_playlist_tracks_view", R"({"playlistId":999})"), "ok:[]");
    // A smart playlist is drawn whole, then cut; a stretch past its end is empty.
    const std::string smart_id = std::to_string(smart.as_int64());
    // Offset 1 of the two drawn tracks leaves t3, and a limit of 5 that reaches past the end is
    // simply cut short.
    EXPECT_EQ(view_ids("get_playlist_tracks_view", R"({"playlistId":)" + smart_id + R"(,"offset":1,"limit":5})"),
              (Strings{"t3"}));
    EXPECT_EQ(view_ids("get_playlist_tracks_view", R"({"playlistId":)" + smart_id + R"(,"limit":1})"), (Strings{"t2"}));
    EXPECT_EQ(call("get_playlist_tracks_view", R"({"playlistId":)" + smart_id + R"(,"offset":9})"), "ok:[]");
    // Negative numbers are refused, and so is 4294967296, which is 2^32 and would wrap to 0 if it
    // were cut to 32 bits.
    for (const char* bad : {R"("offset":-1)", R"("limit":-2)", R"("offset":4294967296)"})
        EXPECT_NE(error("get_playlist_tracks_view", R"({"playlistId":)" + std::to_string(id) + "," + bad + "}")
                      .find("invalid value"),
                  std::string::npos)
            << bad;

    // The answer is a set in its own order, not an echo of the request: t2 is asked for first and
    // twice but comes once, after t1. Unknown paths are skipped, and /MUSIC/t3.flac finds nothing
    // because case matters.
    EXPECT_EQ(view_ids("get_tracks_view_by_paths", R"({"paths":["/music/t2.flac","/music/t1.flac","/nope","/music/t2.flac","/MUSIC/t3.flac"]})"),
              (Strings{"t1", "t2"}));
    EXPECT_EQ(call("get_tracks_view_by_paths", R"({"paths":[]})"), "ok:[]");
}

TEST_F(PlaylistViewTest, ItemsReadInTrackOrderAreAnsweredInPlaylistOrder) {
    // More tracks than the reads look at before reserving their text; some
    // without artist, album or tag row.
    album("al", "Album", "ar");
    Strings ids;
    // The three remainders overlap on purpose, so tracks lack different combinations of data.
    // Track 15, for example, has no artist, no album and no cache row, while track 1 has an artist
    // and a cache row but no album. The quotes in the title must come out escaped in the JSON.
    for (int i = 0; i < 40; ++i) {
        TrackRow t;
        t.id = "t" + std::to_string(i);
        t.title = "Titre \"" + std::to_string(i) + "\"";
        if (i % 3 != 0) t.artist_id = i % 2 ? "ar" : "br";
        if (i % 4 == 0) t.album_id = "al";
        t.with_cache = i % 5 != 0;
        t.tags = R"({"title":"x","custom_tags":[["MOOD","calme"]]})";
        track(t);
        ids.push_back(t.id);
    }
    const std::int64_t id = plain(ids);
    const std::string args = R"({"playlistId":)" + std::to_string(id) + "}";
    // The reference the command is held to: a plain join sorted by the database. The command may
    // read in several steps as long as its text equals these rows.
    const std::string one_statement = repository::library::track_list_columns(true) +
                                      std::string(repository::library::kTrackListJoin) +
                                      "INNER JOIN playlist_items pi ON pi.library_track_id = lt.id\n"
                                      "WHERE pi.playlist_id = ? ORDER BY pi.sort_index, pi.id";
    // The answer and every stretch of it, text for text the rows of one
    // statement in playlist order (the page reads its first screen, then
    // the rest).
    const auto answers_as_one_statement = [&] {
        // Queried inside the lambda, so that the second run, after the places have changed,
        // compares against the new order.
        const auto rows =
            entity::record::from_rows<entity::TrackListView>(pool().fetch_all(one_statement, helper::database::params(id)));
        EXPECT_EQ(call("get_playlist_tracks_view", args), "ok:" + entity::record::to_json_text(rows));
        // Offset and limit pairs around the edges of 40 rows: {38, 10} has two rows left, {40, 3}
        // starts exactly at the end and {41, all} beyond it, both giving an empty list.
        for (const auto& [offset, limit] : std::vector<std::pair<std::size_t, std::optional<std::size_t>>>{
                 {0, 0}, {0, 1}, {0, 33}, {1, 2}, {31, 5}, {38, 10}, {39, std::nullopt}, {40, 3}, {41, std::nullopt}, {7, std::nullopt}}) {
            SCOPED_TRACE(std::to_string(offset) + "+" + (limit ? std::to_string(*limit) : "all"));
            // The offset has to be clamped before it is used on an iterator: with 41 and 40 rows,
            // begin() + 41 would be outside the vector.
            const std::size_t from = std::min(offset, rows.size());
            const std::size_t to = limit ? std::min(rows.size(), from + *limit) : rows.size();
            const std::vector<entity::TrackListView> stretch(rows.begin() + static_cast<std::ptrdiff_t>(from),
                                                             rows.begin() + static_cast<std::ptrdiff_t>(to));
            // Without a limit the key is left out altogether, which asks for everything from the
            // offset on.
            const std::string stretch_args = R"({"playlistId":)" + std::to_string(id) + R"(,"offset":)" +
                                             std::to_string(offset) + (limit ? R"(,"limit":)" + std::to_string(*limit) : "") + "}";
            EXPECT_EQ(call("get_playlist_tracks_view", stretch_args), "ok:" + entity::record::to_json_text(stretch));
        }
    };
    // Places in the tracks' own order (written straight into the answer),
    // then in another.
    {
        SCOPED_TRACE("places in track order");
        answers_as_one_statement();
    }
    // Later items first, two to a place: equal places go by item id.
    sql("UPDATE playlist_items SET sort_index = (39 - (id - (SELECT MIN(id) FROM playlist_items))) / 2");
    Strings expected;
    // The same order built by hand: t38, t39, t36, t37 and so on down to t0, t1. Pairs run
    // backwards, but within a pair the lower item id stays first.
    for (int pair = 19; pair >= 0; --pair)
        for (int i : {2 * pair, 2 * pair + 1}) expected.push_back("t" + std::to_string(i));
    EXPECT_EQ(view_ids("get_playlist_tracks_view", args), expected);
    // The item listing has its own command and must follow the same order as the track view.
    const json::value tracks = ok("get_playlist_tracks", args);
    Strings items;
    for (const auto& t : tracks.as_array()) items.emplace_back(t.at("library_track_id").as_string());
    EXPECT_EQ(items, expected);

    // Repeats all stretches now that playlist order no longer matches the order in which the
    // tracks were stored.
    answers_as_one_statement();
    // The command adds nothing to the repository's rows: its answer is their JSON text, whole.
    EXPECT_EQ(call("get_playlist_tracks", args),
              "ok:" + entity::record::to_json_text(repository::playlist::list_playlist_item_tracks(pool(), id)));
    EXPECT_EQ(call("get_playlist_tracks", R"({"playlistId":999})"), "ok:[]");
}

TEST_F(PlaylistViewTest, LongPlaylistsAreAnsweredTextForTextCallAfterCall) {
    // Answers of megabytes, whose rows go through the storage the last long
    // read left: each is the one statement's rows, text for text, whether
    // the storage held a longer answer, a shorter one or none.
    album("al", "Album", "ar");
    // The recursive query counts from 0 to 2999, which makes 3000 files in one statement instead
    // of 3000 calls.
    sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999)\n"
        "INSERT INTO library_files (id, library_id, path, filename, extension, size, status)\n"
        "SELECT 'f' || i, 1, '/music/long/' || i || '.flac', i || '.flac', 'flac', 1000, 'indexed' FROM n");
    // 1237 and 3000 share no factor, so i * 1237 % 3000 hits each id from long0 to long2999 once,
    // but scattered: rows 1, 2 and 3 become long1237, long2474 and long711. Storage order and id
    // order therefore differ. The random comment adds 600 hex digits to a row and changes between
    // runs, so the expected text has to be read from the database.
    sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999)\n"
        "INSERT INTO library_tracks (id, library_id, file_id, artist_id, library_album_id, title, title_normalized, tags)\n"
        "SELECT 'long' || ((i * 1237) % 3000), 1, 'f' || i, CASE WHEN i % 3 THEN 'ar' END,\n"
        "  CASE WHEN i % 4 = 0 THEN 'al' END, 'Titre « ' || i || ' »', 'titre ' || i,\n"
        "  '{\"comment\":\"' || hex(randomblob(300)) || '\"}' FROM n");
    // Fills a playlist with the tracks long0 up to long(tracks - 1) and returns its id as text. It
    // writes the tables directly, which avoids thousands of add calls.
    const auto playlist = [&](int id, int tracks) {
        sql("INSERT INTO playlists (id, profil_id, library_id, name, position) VALUES (" + std::to_string(id) +
            ", 1, 1, 'L', 9)");
        // Places in an order of their own, some shared (then by item id).
        sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(tracks - 1) +
            ")\nINSERT INTO playlist_items (playlist_id, library_track_id, sort_index)\n"
            "SELECT " + std::to_string(id) + ", 'long' || i, (i * 7919) % 1000 FROM n");
        return std::to_string(id);
    };
    const std::string one_statement = repository::library::track_list_columns(true) +
                                      std::string(repository::library::kTrackListJoin) +
                                      "INNER JOIN playlist_items pi ON pi.library_track_id = lt.id\n"
                                      "WHERE pi.playlist_id = ? ORDER BY pi.sort_index, pi.id";
    // The expected answer, prefix included, built from the single statement and serialized in one
    // go, without the command.
    const auto expected = [&](const std::string& id) {
        return "ok:" + entity::record::to_json_text(entity::record::from_rows<entity::TrackListView>(
                           pool().fetch_all(one_statement, helper::database::params(std::stoll(id)))));
    };
    const std::string longer = playlist(501, 3000), shorter = playlist(502, 1700);
    const std::string longer_text = expected(longer), shorter_text = expected(shorter);
    // Guards the point of the test: unless even the shorter answer exceeds 2 MiB, the loop below
    // would not be exercising long reads.
    ASSERT_GT(shorter_text.size(), std::size_t{2} << 20);
    // The sequence covers a repeat of the long answer, long to short, short to long and a repeat
    // of the short one. Text left over from a longer answer would show when the shorter one
    // follows.
    for (const std::string& id : {longer, longer, shorter, longer, shorter, shorter}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(call("get_playlist_tracks_view", R"({"playlistId":)" + id + "}"),
                  id == longer ? longer_text : shorter_text);
    }
    // 200 rows are asked for but just 100 remain after 2900 of 3000, which is why the reference
    // statement says LIMIT 100.
    EXPECT_EQ(call("get_playlist_tracks_view", R"({"playlistId":)" + longer + R"(,"offset":2900,"limit":200})"),
              "ok:" + entity::record::to_json_text(std::vector<entity::TrackListView>(
                          entity::record::from_rows<entity::TrackListView>(
                              pool().fetch_all(one_statement + " LIMIT 100 OFFSET 2900",
                                               helper::database::params(std::stoll(longer)))))));
}

TEST(MixDraw, CapsEachArtistAndNeverTracksWithoutArtist) {
    // Builds rows in rounds, one track per artist at a time, with the tracks without artist at the
    // end. In this order the first rows are already spread over the artists.
    auto rows = [](int artists, int per_artist, int anonymous) {
        std::vector<entity::TrackListView> out;
        for (int round = 0; round < per_artist; ++round)
            for (int a = 0; a < artists; ++a) {
                entity::TrackListView r;
                r.id = std::to_string(a) + "-" + std::to_string(round);
                r.artist_id = "artist" + std::to_string(a);
                out.push_back(r);
            }
        for (int i = 0; i < anonymous; ++i) {
            entity::TrackListView r;
            r.id = "anon" + std::to_string(i);
            out.push_back(r);
        }
        return out;
    };
    // The largest number of kept tracks by one artist. Rows without an artist are left out, as the
    // cap does not concern them.
    auto max_per_artist = [](const std::vector<entity::TrackListView>& kept) {
        std::map<std::string, int> n;
        int most = 0;
        for (const auto& r : kept)
            if (r.artist_id) most = std::max(most, ++n[*r.artist_id]);
        return most;
    };
    // cap is the highest count seen in the result, which can lie below the limit that draw_mix
    // applies, as in the first case.
    struct Case {
        int artists, per_artist, anonymous;
        std::int64_t target;
        std::size_t kept;
        int cap;
    };
    // In the first case 50 rows are 40 from round one and 10 from round two, so no artist has more
    // than 2. In the second, 10 artists have to give 5 each. A lone artist may fill the whole mix,
    // since a strict cap would leave it short. In the fourth, 2 x 2 + 10 gives 14 rows for a
    // target of 50.
    const Case cases[] = {
        {40, 10, 0, 50, 50, 2},   // 50 from the first two rounds: under the cap of 3
        {10, 10, 0, 50, 50, 5},
        {1, 60, 0, 50, 50, 50},
        {2, 2, 10, 50, 14, 2},    // rows run out first; anonymous ones all kept
        {1, 10, 0, 1, 1, 1},
    };
    for (const Case& c : cases) {
        const auto kept = commands::playlist::draw_mix(rows(c.artists, c.per_artist, c.anonymous), c.target);
        EXPECT_EQ(kept.size(), c.kept) << c.artists << "x" << c.per_artist;
        EXPECT_EQ(max_per_artist(kept), c.cap) << c.artists << "x" << c.per_artist;
    }
    // 40 artists of 10 tracks in artist order: the cap of 3 decides.
    std::vector<entity::TrackListView> grouped;
    // Here the tracks of an artist stand together, so the first 50 rows belong to just five
    // artists. Reaching 50 with at most 3 each takes at least 17 artists, so the cap has to do the
    // spreading.
    for (int a = 0; a < 40; ++a)
        for (int i = 0; i < 10; ++i) {
            entity::TrackListView r;
            r.id = std::to_string(a * 10 + i);
            r.artist_id = std::to_string(a);
            grouped.push_back(r);
        }
    const auto kept = commands::playlist::draw_mix(grouped, 50);
    EXPECT_EQ(kept.size(), 50u);
    EXPECT_EQ(max_per_artist(kept), 3);
}

TEST_F(PlaylistViewTest, LikesAreKeptPerProfileAndSource) {
    add_track("t1", "ar", std::string("Liked"));
    // Gives the track's cache row the bare path in place of the one with a # suffix, so that a
    // like made by path can find it. The check on library_cache_id below depends on this.
    sql("UPDATE library_cache SET path = '/music/t1.flac' WHERE path LIKE '/music/t1.flac#%'");
    sql("INSERT INTO profil (id, name) VALUES (2, 'Deux')");
    const json::value like = ok("add_track_liked", R"({"path":"/music/t1.flac","profilId":1})");
    EXPECT_FALSE(like.at("library_cache_id").is_null());
    EXPECT_EQ(std::string(like.at("created_at").as_string()).back(), 'Z');
    // A second like of the same path by the same profile is an error, while the next call shows
    // that another profile may like it too.
    EXPECT_EQ(error("add_track_liked", R"({"path":"/music/t1.flac","profilId":1})").rfind("Ajout aux favoris impossible : ", 0), 0u);
    EXPECT_EQ(call("add_track_liked", R"({"path":"/music/t1.flac","profilId":2})").rfind("ok:", 0), 0u);

    const std::map<std::string, std::string> sources = {
        {"remote://7/abc", "7"}, {"remote://-3/x", "-3"}, {"remote://abc/x", "0"}, {"remote://8", "8"},
        {"C:\\Music\\a.flac", "0"}};
    for (const auto& [path, source] : sources) {
        // Built as an object and serialized, because the backslashes of the Windows path must be
        // escaped in JSON.
        json::object args{{"path", path}, {"profilId", 1}};
        ASSERT_EQ(call("add_track_liked", json::serialize(args)).rfind("ok:", 0), 0u) << path;
        EXPECT_EQ(cli("SELECT source_id FROM track_liked WHERE path = " + sql_text(path)), source + "\n") << path;
    }
    // Spreads the likes one second apart by id, as they may all have been made within the same
    // second. The id is glued to '0', so this works for single-digit ids, and the likes here stay
    // below ten. The map is walked in key order, so C:\Music\a.flac is older than the remote
    // paths.
    sql("UPDATE track_liked SET created_at = '2020-01-01 00:00:0' || id");
    auto paths = [&](std::string_view args) {
        Strings out;
        const json::value answer = ok("get_tracks_liked", args);
        for (const auto& t : answer.as_array()) out.emplace_back(t.at("path").as_string());
        return out;
    };
    // Newest first; a disabled or unknown server's likes only when asked for by id.
    EXPECT_EQ(paths(R"({"profilId":1})"),
              (Strings{"remote://abc/x", "remote://7/abc", "C:\\Music\\a.flac", "/music/t1.flac"}));
    EXPECT_EQ(paths(R"({"profilId":1,"sourceId":8})"), Strings{"remote://8"});
    const json::value listed = ok("get_tracks_liked", R"({"profilId":1,"sourceId":0})");
    EXPECT_EQ(listed.at(2).at("title"), "Liked");
    EXPECT_TRUE(listed.at(0).at("title").is_null());

    EXPECT_EQ(call("remove_track_liked", R"({"path":"/music/t1.flac","profilId":1})"), "ok:null");
    EXPECT_EQ(call("remove_track_liked", R"({"path":"/never-liked","profilId":1})"), "ok:null");
    // The remaining row is profile 2's like of the same path; removing is per profile too.
    EXPECT_EQ(cli("SELECT COUNT(*) FROM track_liked WHERE path = '/music/t1.flac'"), "1\n");
    sql("CREATE TRIGGER keep_likes BEFORE DELETE ON track_liked BEGIN SELECT RAISE(ABORT, 'gardé'); END");
    EXPECT_EQ(error("remove_track_liked", R"({"path":"remote://7/abc","profilId":1})").rfind("Retrait des favoris impossible : ", 0), 0u);
}

TEST_F(PlaylistViewTest, ReorderWritesPositionsInOneTransaction) {
    sql("INSERT INTO profil (id, name) VALUES (2, 'Deux')");
    // Playlist 20 belongs to profile 2, and 4 and 5 share position 9 so that an untouched pair can
    // be told from a renumbered one.
    sql("INSERT INTO playlists (id, profil_id, name, position) VALUES (3, 1, 'a', 0), (7, 1, 'b', 1), (9, 1, 'c', 2), "
        "(12, 1, 'd', 3), (4, 1, 'e', 9), (5, 1, 'f', 9), (20, 2, 'other', 5)");
    // The inner query sorts by id first, so that the concatenated text comes out in a fixed order
    // and can be compared as a whole.
    const std::string positions = "SELECT group_concat(id || ':' || position, ' ') FROM (SELECT * FROM playlists ORDER BY id)";
    EXPECT_EQ(call("reorder_playlists", R"({"profilId":1,"ids":[7,3,9,20]})"), "ok:null");
    // A listed id gets its index: 7, 3 and 9 become 0, 1 and 2. Playlist 20 is listed fourth but
    // belongs to another profile and keeps 5, and the ids left out keep their positions.
    EXPECT_EQ(cli(positions), "3:1 4:9 5:9 7:0 9:2 12:3 20:5\n");
    // A repeated id ends on its last index: 4 is written as 0, then 2. Positions may now coincide
    // with those of unlisted playlists, as 3 and 5 both hold 1.
    EXPECT_EQ(call("reorder_playlists", R"({"profilId":1,"ids":[4,5,4]})"), "ok:null");
    EXPECT_EQ(cli(positions), "3:1 4:2 5:1 7:0 9:2 12:3 20:5\n");
    EXPECT_EQ(call("reorder_playlists", R"({"profilId":1,"ids":[]})"), "ok:null");
    // Makes the second of three updates fail. By then 9 has been moved to 0, so the unchanged 9:2
    // below shows that the whole call was rolled back.
    sql("CREATE TRIGGER no_twelve BEFORE UPDATE OF position ON playlists WHEN NEW.id = 12 BEGIN SELECT RAISE(ABORT, 'non'); END");
    EXPECT_EQ(error("reorder_playlists", R"({"profilId":1,"ids":[9,12,3]})").rfind("reorder_playlists: ", 0), 0u);
    EXPECT_EQ(cli(positions), "3:1 4:2 5:1 7:0 9:2 12:3 20:5\n");
}

TEST_F(PlaylistViewTest, ExportWritesTheM3u8FileByteForByte) {
    // The six tracks cover the format's edges: 214.5 and 59.5 round up to 215 and 60, 0.4 rounds
    // to 0 and a missing duration is written as -1. The remote track and the path with a line
    // break cannot stand as a line naming a local file.
    add_track("a", "ar", std::string("B"), std::string("/music/P.flac"), 214.5);
    add_track("b", std::nullopt, std::string("02 C"), std::string("/music/x/02 C.mp3"));
    add_track("c", std::nullopt, std::string("Line\r\nbreak"), std::string("/music/.hidden"), 0.4);
    add_track("d", "br", std::string("D, d"), std::string("/music/a.b.flac"), 59.5);
    add_track("r", std::nullopt, std::string("R"), std::string("remote://7/r"));
    add_track("n", std::nullopt, std::string("N"), std::string("/music/bad\nname.flac"));
    const std::int64_t id = plain({"a", "b", "c", "d", "r", "n"});
    const std::filesystem::path dest = root.path() / "out.m3u8";
    { std::ofstream(dest) << "old content that is longer than nothing\n"; }
    json::object args{{"playlistId", id}, {"dest", dest.string()}};
    // The answer is the number of entries written, then the number skipped: a to d are written, r
    // and n are not.
    EXPECT_EQ(call("playlist_export_m3u", json::serialize(args)), "ok:[4,2]");
    // The carriage return and the line feed in the title each become a space, hence the two spaces
    // in "Line  break"; otherwise the title would break the entry apart. The comma in "D, d" is
    // kept.
    EXPECT_EQ(test::file_text(dest),
              "#EXTM3U\n#EXTINF:215,A - B\n/music/P.flac\n#EXTINF:-1,02 C\n/music/x/02 C.mp3\n"
              "#EXTINF:0,Line  break\n/music/.hidden\n#EXTINF:60,B - D, d\n/music/a.b.flac\n");

    json::object empty{{"playlistId", 999}, {"dest", dest.string()}};
    // An unknown playlist exports as an empty one, and the file is still rewritten, down to its
    // header.
    EXPECT_EQ(call("playlist_export_m3u", json::serialize(empty)), "ok:[0,0]");
    EXPECT_EQ(test::file_text(dest), "#EXTM3U\n");
    const std::string nowhere = (root.path() / "missing" / "x.m3u8").string();
    json::object missing{{"playlistId", id}, {"dest", nowhere}};
    // The folder does not exist, so the file cannot be opened, and the error starts with the path
    // that was asked for.
    EXPECT_EQ(error("playlist_export_m3u", json::serialize(missing)).rfind(nowhere + " : ", 0), 0u);
}

TEST(M3uEntry, LabelsFallBackToTheFileStem) {
    // One track and the label it should get. An empty label and no label are different results:
    // the first is still an entry.
    struct Case {
        std::optional<std::string> artist, title, path;
        std::optional<std::string> label;  // none: no entry
    };
    const Case cases[] = {
        {"Band", "Intro", "/m/x.flac", "Band - Intro"},
        {std::nullopt, "Intro", "/m/x.flac", "Intro"},
        {"Band", std::nullopt, "/m/a.b.flac", "a.b"},
        {std::nullopt, std::nullopt, "/m/.flac", ".flac"},
        {std::nullopt, std::nullopt, "C:\\Music\\01 Song.flac", "01 Song"},
        {std::nullopt, std::nullopt, "/m/", ""},
        {std::nullopt, "T", "remote://7/abc", std::nullopt},
        {std::nullopt, "T", std::nullopt, std::nullopt},
        {std::nullopt, "T", "/m/remote://x.flac", "T"},
    };
    for (const Case& c : cases) {
        entity::PlaylistTrack t;
        t.artist_name = c.artist;
        t.title = c.title;
        t.path = c.path;
        const auto entry = service::playlist::m3u_entry_for_track(t);
        // ASSERT rather than EXPECT, because the next check reads the expected label, which is not
        // there when no entry is expected.
        ASSERT_EQ(entry.has_value(), c.label.has_value()) << c.path.value_or("(none)");
        if (entry) EXPECT_EQ(entry->label, *c.label) << *c.path;
    }
}

}  // namespace
}  // namespace tavrelo::test
