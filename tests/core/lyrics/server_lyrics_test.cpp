// Lyrics of media-server tracks: the converters of recorded Subsonic and
// Jellyfin answers, and the choice of server and method against a server of
// the test's own on a real database.

#include "core/lyrics/server_lyrics.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <map>
#include <mutex>

#include "core/metadata/web_service.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/string/percent.hpp"
#include "repository/media_server_repository.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_http_server.hpp"
#include "support/test_support.hpp"

namespace ly = tavrelo::core::lyrics;
namespace json = boost::json;
using tavrelo::test::LoopbackConnection;
using tavrelo::test::LoopbackHttpServer;
using tavrelo::test::SeenRequest;

namespace {

// Flattens a result into one string so that a table row can state both the kind and the text.
// Synced text wins when both are set, and a result with neither shows as "plain:?", which no case
// expects.
std::string shown(const std::optional<ly::ServerLyrics>& l) {
    if (!l) return "nothing";
    if (l->synced) return "synced:" + *l->synced;
    return "plain:" + l->plain.value_or("?");
}

TEST(ServerLyricsConverters, StructuredSubsonicAnswers) {
    // Times are milliseconds, cut to hundredths after the offset is added: 200 - 500 = -300 is
    // held at 00:00.00, and 61234 gives 01:01.23. Minutes don't roll over into hours, so 3600000
    // is 60:00.00. A start or offset that isn't an integer fitting 64 signed bits (1.5, "9", 1e3,
    // 18446744073709551615) counts as 0. A synced entry is taken even when an unsynced one comes
    // first. In plain text an empty value keeps its blank line while an element without a value is
    // dropped; in synced text that element leaves a bare time stamp.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"lyricsList":{"structuredLyrics":[{"synced":true,"offset":-500,"line":[{"start":200,"value":"a"}]}]}})",
         "synced:[00:00.00]a"},
        {R"({"lyricsList":{"structuredLyrics":[{"synced":true,"line":[{"start":61234,"value":"a"},{"start":3600000,"value":"b"},{"start":999},{"start":1.5,"value":"c"}]}]}})",
         "synced:[01:01.23]a\n[60:00.00]b\n[00:00.99]\n[00:00.00]c"},
        {R"({"lyricsList":{"structuredLyrics":[{"synced":false,"line":[{"value":"u"}]},{"synced":true,"offset":"9","line":[{"start":1000,"value":"s"}]}]}})",
         "synced:[00:01.00]s"},
        {R"({"lyricsList":{"structuredLyrics":[{"line":[{"value":"one"},{"value":""},{"start":5},{"value":" two "}]}]}})",
         "plain:one\n\n two "},
        {R"({"lyricsList":{"structuredLyrics":[{"synced":true,"offset":1e3,"line":[{"start":18446744073709551615,"value":"x"}]}]}})",
         "synced:[00:00.00]x"},
        {R"({"lyricsList":{"structuredLyrics":[{"synced":true,"line":[{"value":"  "},{"value":"\n"}]}]}})", "nothing"},
        {R"({"lyricsList":{"structuredLyrics":[]}})", "nothing"},
        {R"({"lyricsList":{"structuredLyrics":[{"synced":true,"line":"text"}]}})", "nothing"},
        {R"({"lyricsList":{}})", "nothing"},
        {R"([])", "nothing"},
    };
    for (auto [reply, want] : cases) EXPECT_EQ(shown(ly::parse_subsonic_structured_lyrics(json::parse(reply))), want) << reply;
}

TEST(ServerLyricsConverters, PlainSubsonicAndJellyfinAnswers) {
    // The text is trimmed at both ends only, so the line break between "words" and "more" stays.
    // Text that is blank after trimming, a value that isn't a string and a missing value all count
    // as no lyrics.
    const std::pair<const char*, const char*> plain[] = {
        {R"({"lyrics":{"artist":"a","value":"  words\nmore \n"}})", "plain:words\nmore"},
        {R"({"lyrics":{"value":"  \n"}})", "nothing"},
        {R"({"lyrics":{"value":5}})", "nothing"},
        {R"({"lyrics":{}})", "nothing"},
    };
    for (auto [reply, want] : plain) EXPECT_EQ(shown(ly::parse_subsonic_plain_lyrics(json::parse(reply))), want) << reply;
    // Jellyfin starts count ticks of 100 ns, so 123456789 is 12345 ms and shows as 00:12.34. A
    // missing or negative start gives 00:00.00. Without IsSynced set to true the starts are
    // ignored and the texts joined as plain lines, where the stray 7 is skipped.
    const std::pair<const char*, const char*> jellyfin[] = {
        {R"({"Metadata":{"IsSynced":true},"Lyrics":[{"Start":123456789,"Text":"a"},{"Text":"b"},{"Start":-50000,"Text":"c"},{"Start":10000000}]})",
         "synced:[00:12.34]a\n[00:00.00]b\n[00:00.00]c\n[00:01.00]"},
        {R"({"Lyrics":[{"Start":10000000,"Text":"a"},{"Start":20000000,"Text":"b"}]})", "plain:a\nb"},
        {R"({"Metadata":{"IsSynced":false},"Lyrics":[{"Start":10000000,"Text":"a"},7]})", "plain:a"},
        {R"({"Metadata":{"IsSynced":true},"Lyrics":[{"Text":" "}]})", "nothing"},
        {R"({"Lyrics":{}})", "nothing"},
    };
    for (auto [reply, want] : jellyfin) EXPECT_EQ(shown(ly::parse_jellyfin_lyrics(json::parse(reply))), want) << reply;
}

TEST(ServerLyricsConverters, SongLyricsExtensionIsMatchedExactlyAfterTrimming) {
    EXPECT_TRUE(ly::offers_song_lyrics(" songLyrics ,transcodeOffset"));
    EXPECT_TRUE(ly::offers_song_lyrics("formPost,songLyrics"));
    EXPECT_FALSE(ly::offers_song_lyrics("SongLyrics"));
    EXPECT_FALSE(ly::offers_song_lyrics(""));
    // A substring or prefix search would wrongly accept this name.
    EXPECT_FALSE(ly::offers_song_lyrics("songLyricsV2"));
}

// Servers 1 (OpenSubsonic with song lyrics), 2 (Subsonic without), 3
// (Jellyfin), 4 (disabled), 5 (DLNA), answered by one recording server
// through clients of the test's own.
class ServerLyricsLookUp : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test works on its own copy of the migrated database, so the rows inserted below
        // can't collide with those of another test.
        std::filesystem::copy_file(tavrelo::test::migrated_database_template(), dir / "t.db");
        pool = tavrelo::test::open_test_pool(dir / "t.db");
        // Servers 4 and 5 list songLyrics too, so only the enabled flag and the kind can keep them
        // from being asked. The space before songLyrics in row 1 makes the look-up depend on
        // trimming the list.
        pool->execute(
            "INSERT INTO media_servers (id, profil_id, kind, name, url, username, enabled, extensions) VALUES "
            "(1, 1, 'subsonic', 'a', 'http://x1', 'u', 1, 'transcodeOffset, songLyrics'),"
            "(2, 1, 'subsonic', 'b', 'http://x2', 'u', 1, ''),"
            "(3, 1, 'jellyfin', 'c', 'http://x3', 'u', 1, ''),"
            "(4, 1, 'subsonic', 'd', 'http://x4', 'u', 0, 'songLyrics'),"
            "(5, 1, 'dlna', 'e', 'http://x5', 'u', 1, 'songLyrics')");
        const auto get = tavrelo::core::metadata::http_get_with({});
        ly::set_server_lyrics_clients({
            [this, get](tavrelo::helper::database::Pool&, std::int64_t id, const std::string& method,
                        const std::vector<std::pair<std::string, std::string>>& params) -> ly::JsonOrError {
                // The format comes first and the parameters follow in the order given, so the
                // tests can compare whole request targets.
                std::string url = server.url("/" + std::to_string(id) + "/rest/" + method + "?f=json");
                for (const auto& [k, v] : params) url += "&" + k + "=" + tavrelo::helper::string::percent_encode(v);
                auto reply = get(url);
                if (auto* e = std::get_if<std::string>(&reply)) return *e;
                const auto& r = std::get<tavrelo::core::metadata::HttpReply>(reply);
                if (r.status != 200) return "serveur : HTTP " + std::to_string(r.status);
                // Removes the outer envelope, since the converters look for lyricsList or lyrics
                // at the top level. A reply with status 200 must therefore carry
                // "subsonic-response", or at() throws.
                return json::parse(r.body).as_object().at("subsonic-response");
            },
            [this, get](tavrelo::helper::database::Pool&, std::int64_t id, const std::string& path) -> ly::JsonOrError {
                auto reply = get(server.url("/" + std::to_string(id) + path));
                if (auto* e = std::get_if<std::string>(&reply)) return *e;
                const auto& r = std::get<tavrelo::core::metadata::HttpReply>(reply);
                // A missing item has its own error text: the tests expect silence for it, but a
                // warning for the general HTTP error below.
                if (r.status == 404) return std::string("élément introuvable sur le serveur");
                if (r.status != 200) return "serveur : HTTP " + std::to_string(r.status);
                return json::parse(r.body);
            },
        });
    }
    // The installed clients capture this fixture, so they must be cleared before it is destroyed.
    void TearDown() override { ly::set_server_lyrics_clients({}); }

    // Runs the whole look-up, with server rows read from the test's database. The default artist
    // and title let the plain Subsonic method be asked.
    std::string look(const std::string& path, const std::string& artist = "Art", const std::string& title = "Song") {
        return shown(ly::fetch_server_lyrics(*pool, path, artist, title, [this](std::int64_t id) {
            return tavrelo::repository::find_media_server(*pool, id);
        }));
    }
    // Lists the targets, query included, of all requests since the test began, which is why later
    // checks read only the last one.
    std::vector<std::string> targets() {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.target);
        return out;
    }

    // Declared before the pool so that the pool is released before the directory holding its
    // database goes.
    tavrelo::test::TempDir dir;
    std::shared_ptr<tavrelo::helper::database::Pool> pool;
    std::map<std::string, std::pair<int, std::string>> replies;
    std::mutex m;
    // Declared last, hence destroyed first: its handler uses the replies and the mutex above.
    LoopbackHttpServer server{[this](const SeenRequest& r, LoopbackConnection& c) {
        std::lock_guard lock(m);
        // Replies are keyed by path alone; the query is checked through targets().
        const std::string path = r.target.substr(0, r.target.find('?'));
        auto it = replies.find(path);
        // A path without a prepared reply is a 404, which is how the item "gone" is missing below.
        if (it == replies.end()) return c.respond(404, "{}");
        c.respond(it->second.first, it->second.second);
    }};
};

TEST_F(ServerLyricsLookUp, SubsonicAsksStructuredThenPlainLyrics) {
    replies["/1/rest/getLyricsBySongId"] = {200, R"({"subsonic-response":{"status":"ok","lyricsList":{"structuredLyrics":[{"synced":true,"line":[{"start":1000,"value":"hi"}]}]}}})"};
    EXPECT_EQ(look("remote://1/song-7"), "synced:[00:01.00]hi");
    // Exactly one request: usable structured lyrics leave the plain method unasked.
    EXPECT_EQ(targets(), std::vector<std::string>{"/1/rest/getLyricsBySongId?f=json&id=song-7"});
    // The stored form carries the album in the middle: the song is the last segment.
    EXPECT_EQ(look("remote://1/al-3/song-7"), "synced:[00:01.00]hi");
    EXPECT_EQ(targets().back(), "/1/rest/getLyricsBySongId?f=json&id=song-7");

    // Blank structured lyrics: the plain method, with artist and title.
    replies["/1/rest/getLyricsBySongId"] = {200, R"({"subsonic-response":{"lyricsList":{"structuredLyrics":[{"line":[{"value":" "}]}]}}})"};
    replies["/1/rest/getLyrics"] = {200, R"({"subsonic-response":{"lyrics":{"value":"\n la la \n"}}})"};
    EXPECT_EQ(look("remote://1/song-7", "A & B", "Été"), "plain:la la");
    // An unencoded "&" in the artist would begin a new parameter. "É" becomes its two UTF-8 bytes,
    // %C3%89.
    EXPECT_EQ(targets().back(), "/1/rest/getLyrics?f=json&artist=A%20%26%20B&title=%C3%89t%C3%A9");
    // Without an artist the plain method is not asked.
    const auto asked = server.request_count();
    EXPECT_EQ(look("remote://1/song-7", ""), "nothing");
    // The one added request is the structured one, whose reply is still blank.
    EXPECT_EQ(server.request_count(), asked + 1);

    // A server without the extension goes straight to the plain method.
    replies["/2/rest/getLyrics"] = {200, R"({"subsonic-response":{"lyrics":{"value":"p"}}})"};
    EXPECT_EQ(look("remote://2/s"), "plain:p");
    EXPECT_EQ(targets().back(), "/2/rest/getLyrics?f=json&artist=Art&title=Song");
}

TEST_F(ServerLyricsLookUp, FailuresGiveNothingAndOnlySomeWarn) {
    replies["/3/Audio/item-1/Lyrics"] = {200, R"({"Metadata":{"IsSynced":true},"Lyrics":[{"Start":20000000,"Text":"j"}]})"};
    EXPECT_EQ(look("remote://3/item-1"), "synced:[00:02.00]j");
    EXPECT_EQ(look("remote://3/_/item-1"), "synced:[00:02.00]j");
    // The item reference is one path segment, whatever it holds.
    replies["/3/Audio/a%3Fb/Lyrics"] = replies["/3/Audio/item-1/Lyrics"];
    // The "?" must be sent as %3F; sent raw it would start the query, and the handler would look
    // up /3/Audio/a and answer 404.
    EXPECT_EQ(look("remote://3/_/a?b"), "synced:[00:02.00]j");

    tavrelo::test::LogCapture log;
    EXPECT_EQ(look("remote://3/gone"), "nothing");  // 404: no warning
    replies["/3/Audio/broken/Lyrics"] = {500, "{}"};
    EXPECT_EQ(look("remote://3/broken"), "nothing");
    replies["/1/rest/getLyricsBySongId"] = {500, "{}"};
    EXPECT_EQ(look("remote://1/s9"), "nothing");  // the plain method is not tried after a failure
    EXPECT_EQ(targets().back(), "/1/rest/getLyricsBySongId?f=json&id=s9");
    // The whole list is compared, so this also shows that "gone" logged nothing. Each warning
    // names the item and carries the client's error text.
    EXPECT_EQ(log.messages("tavrelo_lib::service::external_server::track_service"),
              (std::vector<std::string>{"\u2601\uFE0F  Paroles du serveur indisponibles (broken) : serveur : HTTP 500",
                                        "\u2601\uFE0F  Paroles du serveur indisponibles (s9) : serveur : HTTP 500"}));

    const auto asked = server.request_count();
    // The last two paths have a server id that isn't a number and an empty item reference.
    for (const char* path : {"remote://4/s", "remote://5/s", "remote://9/s", "/music/a.flac", "remote://x/s", "remote://1/"})
        EXPECT_EQ(look(path), "nothing") << path;
    EXPECT_EQ(server.request_count(), asked);  // disabled, DLNA, unknown and local tracks ask nothing
    ly::set_server_lyrics_clients({});
    EXPECT_EQ(look("remote://1/s"), "nothing");  // no client
}

}  // namespace
