// The MusicBrainz release look-up, track values and searches over recorded
// answers, the request's errors, its pacing against a recording server and
// its failure against a TLS server whose certificate is not trusted.

#include "core/metadata/musicbrainz.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/loopback_http_server.hpp"
#include "support/test_support.hpp"

namespace mb = tavrelo::core::metadata;
namespace json = boost::json;
using tavrelo::test::LoopbackConnection;
using tavrelo::test::LoopbackHttpServer;
using tavrelo::test::SeenRequest;

namespace {

// Time moves here only when someone sleeps, and by exactly that pause, so the pacing runs its
// course without delaying the tests.
class InstantClock final : public mb::Clock {
public:
    std::chrono::steady_clock::time_point now() override { return now_; }
    void sleep_for(std::chrono::steady_clock::duration pause) override { now_ += pause; }

private:
    std::chrono::steady_clock::time_point now_{};
};

// Answers from a script, recording each URL.
struct ScriptedRelease {
    InstantClock clock;
    // Built from clock, which therefore has to be declared before it.
    mb::Pacer pacer{clock};
    std::deque<mb::HttpReply> script;
    std::vector<std::string> urls;
    // The transport lambda keeps this, so the object must outlive the clients it makes and must
    // not move. The last argument is the base of the cover addresses that the tests expect.
    mb::MusicBrainzClient client() {
        return mb::MusicBrainzClient("http://mb.test/ws/2", [this](const std::string& url) {
            urls.push_back(url);
            // Replies go out in the order they were pushed, whatever the URL, so a test has to
            // push them in the order of its requests. With none left, the answer is a 500 with an
            // empty object.
            if (script.empty()) return std::variant<mb::HttpReply, std::string>(mb::HttpReply{500, "{}"});
            auto next = script.front();
            script.pop_front();
            return std::variant<mb::HttpReply, std::string>(next);
        }, pacer, "http://caa.test/");
    }
};

// Two media, with three and two tracks, which lack titles, lengths, positions or credits in
// different places. Two genres tie at count 3, and the first recording has relations that count as
// composers beside others that do not.
constexpr const char* kRelease = R"({
  "title": "Album", "date": "2004-03-01",
  "artist-credit": [{"name":"Simon","joinphrase":" & "},{"name":"Garfunkel"}],
  "cover-art-archive": {"front": true},
  "genres": [{"name":"rock","count":3},{"name":"ßpop","count":3},{"name":"jazz","count":1}],
  "release-group": {"id":"rg-1","first-release-date":"1999"},
  "media": [
    {"position": 1, "tracks": [
      {"position": 1, "title": "One", "length": 215600, "artist-credit": [],
       "recording": {"id":"rec-1","relations":[
         {"target-type":"work","work":{"relations":[
           {"type":"composer","artist":{"name":"Paul"}},{"type":"writer","artist":{"name":"Art"}},
           {"type":"arranger","artist":{"name":"Nobody"}}]}},
         {"target-type":"work","work":{"relations":[{"type":"writer","artist":{"name":"Paul"}}]}},
         {"target-type":"artist","work":{"relations":[{"type":"writer","artist":{"name":"Other"}}]}}]}},
      {"position": 2, "length": null, "recording": {"id":"rec-2","title":"Two from recording","length":215600},
       "artist-credit": [{"name":"Guest"}]},
      {"title": "Three", "length": 499, "recording": {"id":"rec-3","length":500}}]},
    {"position": 2, "tracks": [
      {"position": 1, "title": "Four", "length": -5, "recording": {"id":"rec-4","length":1500}},
      {"position": 70000, "title": "Five", "length": 1.5e3, "recording": {}}]}]
})";

TEST(MusicBrainzRelease, CondensesTheAnswer) {
    ScriptedRelease s;
    s.script.push_back({200, kRelease});
    auto client = s.client();
    const auto r = client.fetch_release("id 1");
    // The id is percent-encoded in the request path, whereas the cover address below carries it as
    // it is.
    EXPECT_EQ(s.urls.at(0),
              "http://mb.test/ws/2/release/id%201?inc=recordings+artist-credits+genres+release-groups+"
              "recording-level-rels+work-rels+work-level-rels+artist-rels&fmt=json");
    EXPECT_EQ(s.urls.size(), 1u);  // its own genres: no second request
    EXPECT_EQ(r.id, "id 1");
    EXPECT_EQ(r.title, "Album");
    // The joinphrase of a credit stands between its name and the next one.
    EXPECT_EQ(r.artist, "Simon & Garfunkel");
    // The release's own date wins over the group's first date, 1999.
    EXPECT_EQ(r.year, "2004");
    EXPECT_EQ(r.genre, "SSpop");  // equal counts: the later one, full upper-casing
    EXPECT_EQ(r.cover_url, "http://caa.test/release/id 1/front-1200");
    struct Want {
        // The key counts from 1 through the whole release, while the position starts again on the
        // second medium.
        std::uint16_t key, position, disc;
        // The recording's title stands in when the track has none, as for the second track.
        const char* title;
        // The track's own credit if it names someone, else the release's: One has an empty list
        // and Three has no list at all.
        const char* artist;
        std::uint32_t duration;
        // Composers and writers of the recording's works, without repeats: Paul belongs to both
        // works but is named once. The arranger does not count, nor does the relation whose target
        // type is artist, although it holds a work with a writer.
        std::optional<std::string> composer;
        const char* id;
    };
    // Lengths are milliseconds, rounded to the nearest second: 215600 gives 216. The recording's
    // length replaces a track length that gives no whole second: 499 would round to 0, so Three
    // takes 500, which gives 1, and Four takes 1500 instead of -5, which gives 2. Five has the
    // real number 1.5e3 and a recording without length, so it stays 0. Its position 70000 is cut
    // to 16 bits, 4464.
    const Want want[] = {
        {1, 1, 1, "One", "Simon & Garfunkel", 216, "Paul, Art", "rec-1"},
        {2, 2, 1, "Two from recording", "Guest", 216, std::nullopt, "rec-2"},
        {3, 3, 1, "Three", "Simon & Garfunkel", 1, std::nullopt, "rec-3"},
        {4, 1, 2, "Four", "Simon & Garfunkel", 2, std::nullopt, "rec-4"},
        {5, 70000 & 0xFFFF, 2, "Five", "Simon & Garfunkel", 0, std::nullopt, ""},
    };
    // An ASSERT, because the loop below indexes want by the number of tracks received.
    ASSERT_EQ(r.tracks.size(), std::size(want));
    for (std::size_t i = 0; i < r.tracks.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& t = r.tracks[i];
        EXPECT_EQ(t.key, want[i].key);
        EXPECT_EQ(t.position, want[i].position);
        EXPECT_EQ(t.disc, want[i].disc);
        EXPECT_EQ(t.title, want[i].title);
        EXPECT_EQ(t.artist, want[i].artist);
        EXPECT_EQ(t.duration, want[i].duration);
        EXPECT_EQ(t.composer, want[i].composer);
        EXPECT_EQ(t.id, want[i].id);
    }
}

TEST(MusicBrainzRelease, GenreFallsBackToTheReleaseGroupAndYearToItsDate) {
    ScriptedRelease s;
    // Values of the wrong type or length: a number as title, a date of three characters, a text
    // for front, an object for media. They are treated as absent and raise no error. The missing
    // genres are what causes the second request.
    s.script.push_back({200, R"({"title":5,"date":"200","release-group":{"id":"g/1","first-release-date":"1999-01"},
                                 "cover-art-archive":{"front":"yes"},"media":{}})"});
    s.script.push_back({200, R"({"genres":[{"name":"électro","count":2}]})"});
    auto client = s.client();
    auto r = client.fetch_release("r");
    // The slash has to be encoded, or the id would become two path segments.
    EXPECT_EQ(s.urls.at(1), "http://mb.test/ws/2/release-group/g%2F1?inc=genres&fmt=json");
    // The first letter is upper-cased beyond ASCII too, so é becomes É.
    EXPECT_EQ(r.genre, "Électro");
    EXPECT_EQ(r.year, "1999");
    EXPECT_EQ(r.title, "");
    EXPECT_EQ(r.cover_url, std::nullopt);
    EXPECT_TRUE(r.tracks.empty());

    // The group's request fails: still an answer, without genre.
    s.script.push_back({200, R"({"genres":[{"name":"","count":9},{"name":"rock","count":1}],"release-group":{"id":"g"}})"});
    // In the release pushed before this, the empty name has the highest count and leaves the
    // release without a genre: rock is not taken in its place, and the group is asked instead.
    s.script.push_back({503, ""});
    r = client.fetch_release("r");
    EXPECT_EQ(r.genre, std::nullopt);
    // Two look-ups with two requests each; the failed group request was sent as well.
    EXPECT_EQ(s.urls.size(), 4u);
}

TEST(MusicBrainzRelease, TrackValuesCountTheirOwnMedium) {
    ScriptedRelease s;
    s.script.push_back({200, kRelease});
    auto client = s.client();
    // The key is the recording's id, an @ and the release's id. Number, total and disc are those
    // of the medium that holds the recording: 1 of 2 on disc 2, not 4 of 5.
    EXPECT_EQ(tavrelo::entity::record::to_json_text(client.track_values("rec-4@rel")),
              R"({"title":"Four","artist":"Simon & Garfunkel","album":"Album","album_artist":"Simon & Garfunkel",)"
              R"("year":"2004","genre":"SSpop","track_number":1,"total_tracks":2,"disc_number":2,"composer":null,)"
              R"("cover":"http://caa.test/release/rel/front-1200"})");
    EXPECT_EQ(s.urls.at(0).substr(0, 35), "http://mb.test/ws/2/release/rel?inc");

    // Pushes a valid release first, so that the error comes from the key and not from an exhausted
    // script.
    auto error_of = [&](const std::string& key) {
        s.script.push_back({200, kRelease});
        try {
            client.track_values(key);
        } catch (const mb::MusicBrainzError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // This key is well formed, but no track of the release has that recording. The next one has no
    // @ at which it could be split.
    EXPECT_EQ(error_of("rec-9@rel"), "Piste introuvable dans cette édition");
    EXPECT_EQ(error_of("no-at-sign"), "Identifiant MusicBrainz invalide : no-at-sign");
}

TEST(MusicBrainzRequest, StatusesAndBodiesGiveTheirTexts) {
    struct Case {
        mb::HttpReply reply;
        const char* result;  // the error text's start, or "ok"
    };
    // A 503 has a fixed text, whatever its body says. For the other failures the body's error is
    // used if it is a text, which the number 404 is not. A body that cannot be parsed is reported
    // as unreadable, and under status 200 an error member is ignored.
    const Case cases[] = {
        {{503, R"({"error":"slow down"})"}, "MusicBrainz est surchargé : réessayez dans un instant."},
        {{400, R"({"error":"Invalid mbid."})"}, "MusicBrainz : Invalid mbid."},
        {{404, R"({"error":404})"}, "MusicBrainz : erreur inconnue"},
        {{500, "<html>Internal</html>"}, "Réponse MusicBrainz illisible : "},
        {{200, R"({"error":"but fine"})"}, "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        ScriptedRelease s;
        s.script.push_back(c.reply);
        auto client = s.client();
        std::string got = "ok";
        try {
            client.request("release/x");
        } catch (const mb::MusicBrainzError& e) {
            got = e.what();
        }
        // Compared by its start, since the text for an unreadable body stays open after its colon.
        EXPECT_TRUE(got.starts_with(c.result)) << got;
    }
    // The script is empty, so the reply is a 500 with an empty object: no error text in it, but
    // still an exception.
    ScriptedRelease s;
    auto client = s.client();
    EXPECT_THROW(client.request("release?query=x"), mb::MusicBrainzError);
    // The path already has a query, so the format is added with & and not with a second ?.
    EXPECT_EQ(s.urls.at(0), "http://mb.test/ws/2/release?query=x&fmt=json");
}

TEST(MusicBrainzSearchText, LuceneTermsEscapeEverySpecial) {
    // Words are split at runs of blanks, the no-break space included, and lower-cased. Each word
    // has to occur in one of the two fields, but different words may match in different fields.
    // Characters with a meaning in Lucene's syntax get a backslash, which these literals write as
    // two. A text of blanks gives an empty query.
    const std::pair<const char*, const char*> cases[] = {
        {"  Pink   Floyd ", "(release:pink OR artist:pink) AND (release:floyd OR artist:floyd)"},
        {"?", "(release:\\? OR artist:\\?)"},
        {"AC/DC", "(release:ac\\/dc OR artist:ac\\/dc)"},
        {"say \"hi\"", "(release:say OR artist:say) AND (release:\\\"hi\\\" OR artist:\\\"hi\\\")"},
        {"a&&b||c", "(release:a\\&\\&b\\|\\|c OR artist:a\\&\\&b\\|\\|c)"},
        {"+-!(){}[]^~*:\\", "(release:\\+\\-\\!\\(\\)\\{\\}\\[\\]\\^\\~\\*\\:\\\\ OR "
                             "artist:\\+\\-\\!\\(\\)\\{\\}\\[\\]\\^\\~\\*\\:\\\\)"},
        {"ÉTÉ\u00a0Été", "(release:été OR artist:été) AND (release:été OR artist:été)"},
        {" \t ", ""},
    };
    for (auto [text, query] : cases) EXPECT_EQ(mb::build_metadata_search_query(text, "release", "artist"), query) << text;
}

TEST(MusicBrainzSearchText, SearchesSendTheQueryAndDecodeTheHits) {
    ScriptedRelease s;
    s.script.push_back({200, R"({"releases":[
        {"id":"r1","title":"Meddle","artist-credit":[{"name":"Pink Floyd"}],"track-count":6,"date":"1971-10-30",
         "country":"GB","media":[{"format":"CD"},{"format":"CD"}]},
        {"id":"r2","title":"Mixed","date":"197","media":[{"format":"CD"},{"format":"DVD"}]},
        {"id":"r3","title":"Bare","track-count":-1},
        {"id":"r4","title":"Single","country":"","media":[{}]},
        {"id":5,"title":"bad id"}, {"id":"r6"}]})"});
    auto client = s.client();
    const auto hits = client.search_releases(" Pink  Floyd ", 8);
    // The search text first becomes the query with its two clauses, which is then percent-encoded
    // with its brackets, colons and blanks.
    EXPECT_EQ(s.urls.at(0),
              "http://mb.test/ws/2/release?query=%28release%3Apink%20OR%20artist%3Apink%29%20AND%20%28release%3Afloyd"
              "%20OR%20artist%3Afloyd%29&limit=8&fmt=json");
    // The detail joins year, country and media. Equal formats are counted, 2×CD, and mixed ones
    // give just their number, 2 supports. The three-character date of r2 is left out, and r3 has
    // none of the parts, hence null. In r4 the empty country still takes its place, so the detail
    // starts with the separator, and a medium without format shows as ?. A missing or negative
    // track count is 0. The hit with a numeric id and the one without title are dropped.
    EXPECT_EQ(tavrelo::entity::record::to_json_text(hits),
              R"([{"id":"r1","title":"Meddle","artist":"Pink Floyd","cover":"http://caa.test/release/r1/front-250",)"
              R"("track_count":6,"detail":"1971 · GB · 2×CD"},)"
              R"({"id":"r2","title":"Mixed","artist":"","cover":"http://caa.test/release/r2/front-250","track_count":0,)"
              R"("detail":"2 supports"},)"
              R"({"id":"r3","title":"Bare","artist":"","cover":"http://caa.test/release/r3/front-250","track_count":0,)"
              R"("detail":null},)"
              R"({"id":"r4","title":"Single","artist":"","cover":"http://caa.test/release/r4/front-250","track_count":0,)"
              R"("detail":" · ?"}])");

    s.script.push_back({200, R"({"recordings":[
        {"id":"rec","title":"Echoes","length":1499,"artist-credit":[{"name":"PF"}],"releases":[
           {"id":"boot","title":"Live","status":"Bootleg","release-group":{"primary-type":"Album"}},
           {"id":"off","title":"Meddle","status":"Official","release-group":{"primary-type":"Album"}}]},
        {"id":"rec2","title":"B","length":1500,"releases":[
           {"id":"s1","status":"Official","release-group":{"primary-type":"Single"}},{"id":"s2"}]},
        {"id":"rec3","title":"C","releases":[]},
        {"id":"rec4","title":"D","releases":[{"title":"no id"}]}]})"});
    const auto recordings = client.search_recordings("echoes", 3);
    EXPECT_EQ(s.urls.at(1), "http://mb.test/ws/2/recording?query=%28recording%3Aechoes%20OR%20artist%3Aechoes%29&limit=3&fmt=json");
    // The id joins recording and release with an @, the form that track_values takes. The official
    // album is chosen although the bootleg stands first in the list. The recording without
    // releases and the one whose release has no id are dropped. Lengths round to the nearest
    // second: 1499 gives 1, 1500 gives 2.
    EXPECT_EQ(tavrelo::entity::record::to_json_text(recordings),
              R"([{"id":"rec@off","title":"Echoes","artist":"PF","album":"Meddle","cover":"http://caa.test/release/off/front-250","duration":1},)"
              R"({"id":"rec2@s1","title":"B","artist":"","album":"","cover":"http://caa.test/release/s1/front-250","duration":2}])");

    // An object where the list belongs is taken as no hits.
    s.script.push_back({200, R"({"releases":{}})"});
    EXPECT_TRUE(client.search_releases("x", 8).empty());
}

// Real time: the starts of requests leave the gate 1.1 s apart.
TEST(MusicBrainzPacing, RequestsOfTheProcessStartAtLeastTheIntervalApart) {
    LoopbackHttpServer server([](const SeenRequest&, LoopbackConnection& c) { c.respond(200, "{}"); });
    // The steady clock makes the pauses real, so the three requests need about 2.2 s.
    mb::Pacer pacer(mb::steady_clock(), std::chrono::milliseconds(1100));
    // The instant each request leaves the gate for the transport.
    std::vector<std::chrono::steady_clock::time_point> starts;
    const auto transport = mb::musicbrainz_http_get();
    // Wraps the real transport, so the instant is taken before connecting costs any time. Times
    // taken at the server would mix that delay into the gaps.
    mb::MusicBrainzClient client(server.url("/ws/2"), [&](const std::string& url) {
        starts.push_back(std::chrono::steady_clock::now());
        return transport(url);
    }, pacer);
    for (int i = 0; i < 3; ++i) client.request("artist/x");
    const auto seen = server.requests();
    // These stop the test when a request is missing, before seen[0] is read below.
    ASSERT_EQ(seen.size(), 3u);
    ASSERT_EQ(starts.size(), 3u);
    // Each instant is read just after the gate opened, so a delay of the
    // thread there can move one of them a little: the gaps keep the interval
    // within that.
    for (std::size_t i = 1; i < starts.size(); ++i)
        EXPECT_GE(starts[i] - starts[i - 1], std::chrono::milliseconds(1000));
    // This header comes from the real transport; the scripted ones receive just a URL and could
    // not show it.
    EXPECT_EQ(seen[0].headers.at("user-agent"), "Tavrelo/0.4.3 ( https://tavrelo.app )");
}

// A TLS server of the test's own whose certificate nothing trusts.
TEST(MusicBrainzTls, AnUntrustedCertificateMeansUnreachable) {
    tavrelo::test::TempDir dir;
    const auto cert = (dir / "cert.pem").string();
    const auto key = (dir / "key.pem").string();
    // With -nodes the key has no passphrase, so the server can load it unattended. The certificate
    // is signed with its own key, which is why no trust store vouches for it.
    auto made = tavrelo::test::run_process({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                                            "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1"});
    // Without a certificate there is nothing to serve, so the test ends here, before the thread
    // starts.
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const auto port_file = (dir / "port").string();
    // Port 0 lets the system pick a free port, which the script reports through a file. It writes
    // under another name and renames afterwards, so the test cannot read a half-written number.
    // The timeout of 20 s lets handle_request return even if nobody connects, so that the thread
    // can still be joined.
    const std::string script =
        "import http.server, ssl, sys\n"
        "class H(http.server.BaseHTTPRequestHandler):\n"
        "    def do_GET(self):\n"
        "        self.send_response(200); self.end_headers(); self.wfile.write(b'{}')\n"
        "    def log_message(self, *a): pass\n"
        "s = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
        "c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); c.load_cert_chain(sys.argv[1], sys.argv[2])\n"
        "s.socket = c.wrap_socket(s.socket, server_side=True)\n"
        "open(sys.argv[3] + '.tmp', 'w').write(str(s.server_port))\n"
        "import os; os.rename(sys.argv[3] + '.tmp', sys.argv[3])\n"
        "s.timeout = 20\n"
        "s.handle_request()\n";
    // The server answers one connection (the failed handshake) and ends.
    std::thread python([&] { tavrelo::test::run_process({"/usr/bin/python3", "-c", script, cert, key, port_file}); });
    // Joins the thread on every way out, including a failed ASSERT, which returns early:
    // destroying a std::thread that is still joinable ends the process. It is declared after
    // python and so destroyed before it, while the strings that the thread's lambda refers to
    // still exist.
    struct Join {
        std::thread& t;
        ~Join() { t.join(); }
    } join{python};
    // The file appears after the server has begun to listen, so its existence is the signal to
    // connect.
    ASSERT_TRUE(tavrelo::test::eventually([&] { return std::filesystem::exists(port_file); }));
    std::string port;
    std::ifstream(port_file) >> port;
    // Used just for its pacer; the client below gets the real transport, as the scripted one would
    // never do a handshake.
    ScriptedRelease s;
    mb::MusicBrainzClient client("https://127.0.0.1:" + port + "/ws/2", mb::musicbrainz_http_get(), s.pacer);
    try {
        client.request("artist/x");
        // Reached only if the handshake went through and the {} body was accepted.
        FAIL() << "an untrusted certificate was accepted";
    } catch (const mb::MusicBrainzError& e) {
        // This start marks a failure of the transport; a bad status or an unreadable body would
        // give another text.
        EXPECT_TRUE(std::string(e.what()).starts_with("MusicBrainz injoignable : ")) << e.what();
    }
}

}  // namespace
