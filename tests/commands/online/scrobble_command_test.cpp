// The scrobbling commands through the real dispatch (and once through the
// tavrelo_invoke driver) against fake Last.fm and ListenBrainz services on
// 127.0.0.1: linking, status, switches, unlinking, and listens made while
// the services were down that are delivered once they are back.

#include <boost/json.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "commands/app/app_support.hpp"
#include "core/podcast/podcast_files.hpp"
#include "core/scrobble/pending_lastfm_auth.hpp"
#include "repository/scrobble/scrobble_repository.hpp"
#include "service/scrobble/scrobble_service.hpp"
#include "support/log_capture.hpp"
#include "support/scrobble_fixture.hpp"

namespace tavrelo::test {
namespace {

namespace repo = repository;

// Runs linking, status, listening and unlinking for profile 1 against two fake services that
// belong to the fixture, so each test starts with fresh fakes and its own database. A command goes
// in as JSON text and comes back as one string, either "ok:" with a JSON value or a bare error
// code. Results are then checked from three sides: that string, the rows or raw bytes of the
// database, and the requests the fakes recorded. A listen's command can return before its sending
// is over, so tests that look at deliveries poll until the queue and the busy flags settle.
class ScrobbleCommands : public AppCommandTest {
protected:
    // The pending Last.fm entry is looked up by profile id alone and lives outside the fixture, so
    // it is dropped here and again in the destructor. Otherwise an entry left by another test in
    // the same process could turn an expected "expired" into a link.
    ScrobbleCommands() {
        use_test_credential_key(root / "data");
        point_scrobblers_at(pool(), lastfm, lb);
        core::scrobble::forget_pending_lastfm_auth(1);
    }
    ~ScrobbleCommands() override { core::scrobble::forget_pending_lastfm_auth(1); }

    // The listen commands carry only a path, so the artist and title the services receive come
    // from this row. A test has to call it before the listen.
    void cache(std::string_view path, std::string_view artist, std::string_view title) {
        pool().execute("INSERT INTO library_cache (path, artist, title, duration) VALUES (?, ?, ?, 200.5)",
                       helper::database::params(path, artist, title));
    }
    // Counts the rows of both services together, so it is true only once neither has anything left
    // to send.
    bool queue_empty() { return cli("SELECT COUNT(*) FROM scrobble_queue") == "0\n"; }
    // No pass of this test is still sending.
    static bool passes_idle() {
        return !service::scrobble::listenbrainz_flush_busy.load() && !service::scrobble::lastfm_flush_busy.load();
    }
    std::string database_bytes() {
        // The checkpoint moves the write-ahead log into the main file, so recent writes are part
        // of what gets searched.
        pool().fetch_all("PRAGMA wal_checkpoint(TRUNCATE)");
        std::stringstream bytes;
        // The log has to come last. Streaming an empty or absent file inserts nothing and sets the
        // fail state on the string stream, after which further output would be dropped; the main
        // file's bytes are already in by then.
        for (const char* suffix : {"", "-wal"}) {
            std::ifstream in(db_file.string() + suffix, std::ios::binary);
            bytes << in.rdbuf();
        }
        return bytes.str();
    }

    FakeLastfm lastfm;
    FakeListenbrainz lb;
};

TEST_F(ScrobbleCommands, ListenbrainzLinksWithATrimmedTokenAndExactCodes) {
    lb.users = {{"lb-token-1", "bob"}, {"lb-token-2", "carol"}};
    EXPECT_EQ(call("listenbrainz_connect", R"({"profilId":1,"token":"  lb-token-1\n"})"), "ok:\"bob\"");
    EXPECT_EQ(lb.requests().front().headers.at("authorization"), "Token lb-token-1");
    // Switched off, away from its starting value, so that the status calls below can tell a kept
    // account from one that was written anew.
    EXPECT_EQ(call("listenbrainz_set_now_playing", R"({"profilId":1,"on":false})"), "ok:null");

    EXPECT_EQ(call("listenbrainz_connect", R"({"profilId":1,"token":"wrong"})"), "token_refused");
    // Trimming works on the ends only, so this line break stays inside the token. It must be
    // refused, because in a header value it would begin a new header line.
    EXPECT_EQ(call("listenbrainz_connect", R"({"profilId":1,"token":"a\r\nb"})"), "token_refused");
    EXPECT_EQ(call("listenbrainz_status", R"({"profilId":1})"),
              R"(ok:{"user_name":"bob","now_playing":false,"pending":0,"own_key":false})");

    // Another valid token of another user: new name, the switch stays.
    EXPECT_EQ(call("listenbrainz_connect", R"({"profilId":1,"token":"lb-token-2"})"), "ok:\"carol\"");
    EXPECT_EQ(call("listenbrainz_status", R"({"profilId":1})"),
              R"(ok:{"user_name":"carol","now_playing":false,"pending":0,"own_key":false})");

    // A missing argument is an error of the call, not a refused token, so the answer only has to
    // name the key.
    EXPECT_THAT(call("listenbrainz_connect", R"({"profilId":1})"), ::testing::HasSubstr("token"));
    EXPECT_EQ(call("listenbrainz_disconnect", R"({"profilId":1})"), "ok:null");
    EXPECT_EQ(call("listenbrainz_status", R"({"profilId":1})"), "ok:null");
    EXPECT_EQ(call("listenbrainz_disconnect", R"({"profilId":1})"), "ok:null");
    // Raw bytes are searched because a query no longer shows the unlinked row, while SQLite may
    // leave deleted content in free pages.
    EXPECT_EQ(database_bytes().find("lb-token-2"), std::string::npos);
}

TEST_F(ScrobbleCommands, ListenbrainzFailuresStoreNothing) {
    struct Case {
        std::string body;
        std::string answer;
    };
    // The server answers 401 every time, so the body alone decides: valid without a name gives
    // no_account, not valid gives token_refused even though a name is present, and a body that is
    // not JSON gives unreachable.
    const Case cases[] = {
        {R"({"valid":true})", "no_account"},
        {R"({"valid":false,"user_name":"x"})", "token_refused"},
        {"<html>down</html>", "unreachable"},
    };
    for (const Case& c : cases) {
        // Each case gets its own server and therefore its own address, which is why the setting is
        // rewritten on each turn before the call.
        LoopbackHttpServer odd([&c](const SeenRequest&, LoopbackConnection& conn) { conn.respond(401, c.body); });
        pool().execute("UPDATE settings SET value = ? WHERE key = 'listenbrainz_api_url'",
                       helper::database::params(odd.url("/1")));
        EXPECT_EQ(call("listenbrainz_connect", R"({"profilId":1,"token":"t"})"), c.answer) << c.body;
        EXPECT_EQ(cli("SELECT COUNT(*) FROM scrobble_accounts"), "0\n");
    }
}

TEST_F(ScrobbleCommands, LastfmLinksThroughTheAuthorisationPage) {
    EXPECT_EQ(call("lastfm_finish", R"({"profilId":1})"), "expired");
    const std::string page = call("lastfm_begin", R"({"profilId":1})");
    EXPECT_EQ(page, "ok:\"" + lastfm.auth_url() + "?api_key=" + std::string(kFakeAppKey) + "&token=" + lastfm.token +
                        "\"");

    // The scripted reply serves one request. The first finish gets error 14, meaning the user has
    // not approved yet, and answers null while keeping the entry; the second gets the fake's
    // normal session and links alice.
    lastfm.script("auth.getSession", 200, R"({"error":14,"message":"This token has not been authorized"})");
    EXPECT_EQ(call("lastfm_finish", R"({"profilId":1})"), "ok:null");
    EXPECT_EQ(call("lastfm_finish", R"({"profilId":1})"), "ok:\"alice\"");
    const auto sessions = lastfm.calls("auth.getSession");
    // Two requests show that each finish asked the service once, and the token check shows that
    // the retry reused the token of the same begin.
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(form_value(sessions[1], "token"), lastfm.token);
    EXPECT_EQ(call("lastfm_finish", R"({"profilId":1})"), "expired");  // the entry went with the link

    EXPECT_EQ(call("lastfm_status", R"({"profilId":1})"),
              R"(ok:{"user_name":"alice","now_playing":true,"pending":0,"own_key":false})");
    EXPECT_EQ(call("lastfm_set_now_playing", R"({"profilId":1,"on":false})"), "ok:null");
    // Expected row: switch off, no key stored since the application pair was used, and a session
    // token kept under the tvp1: prefix instead of as plain text.
    EXPECT_EQ(cli("SELECT now_playing, api_key IS NULL, substr(token, 1, 5) FROM scrobble_accounts"), "0|1|tvp1:\n");
    EXPECT_EQ(database_bytes().find(lastfm.session_key), std::string::npos);
}

TEST_F(ScrobbleCommands, LastfmKeyPairsAndRefusals) {
    // A blank or half user pair falls back to the application pair.
    for (const char* args : {R"({"profilId":1,"apiKey":"   ","apiSecret":"s"})", R"({"profilId":1,"apiKey":"k","apiSecret":null})",
                             R"({"profilId":1,"apiKey":"k"})"}) {
        EXPECT_THAT(call("lastfm_begin", args), ::testing::HasSubstr(std::string(kFakeAppKey))) << args;
    }
    EXPECT_EQ(call("lastfm_has_builtin_key"), "ok:true");
    // Half an application pair counts as none. The row is not put back, so the begins that succeed
    // from here on bring their own pair.
    pool().execute("DELETE FROM settings WHERE key = 'lastfm_api_secret'");
    EXPECT_EQ(call("lastfm_has_builtin_key"), "ok:false");
    EXPECT_EQ(call("lastfm_begin", R"({"profilId":1,"apiKey":"   ","apiSecret":"s"})"), "no_key");

    // The user's own pair, trimmed, signs the exchange and is stored.
    EXPECT_THAT(call("lastfm_begin", R"({"profilId":1,"apiKey":" ownkey ","apiSecret":" ownsecret "})"),
                ::testing::HasSubstr("api_key=ownkey&"));
    EXPECT_EQ(call("lastfm_finish", R"({"profilId":1})"), "ok:\"alice\"");
    EXPECT_EQ(call("lastfm_status", R"({"profilId":1})"),
              R"(ok:{"user_name":"alice","now_playing":true,"pending":0,"own_key":true})");
    // The user's key is stored as it is, while the secret carries the tvp1: prefix like the
    // session token.
    EXPECT_EQ(cli("SELECT api_key, substr(api_secret, 1, 5) FROM scrobble_accounts"), "ownkey|tvp1:\n");
    EXPECT_EQ(database_bytes().find("ownsecret"), std::string::npos);

    struct Case {
        std::string method, reply, answer;
        // Read for the finish cases only. A failed begin is expected to keep the earlier entry
        // whatever this says.
        bool entry_kept;
    };
    // Codes 10 and 26 both become bad_key, 4 and 15 both become expired, and other codes pass
    // through with number and message. An unusable body differs by step: on getToken it is
    // unreachable, on getSession it answers null and keeps the entry, so the user can finish
    // again.
    const Case cases[] = {
        {"auth.getToken", R"({"error":10,"message":"Invalid API key"})", "bad_key", false},
        {"auth.getToken", R"({"error":11,"message":"Service Offline"})", "Last.fm 11 : Service Offline", false},
        {"auth.getToken", R"({"nothing":1})", "unreachable", false},
        {"auth.getToken", "<html></html>", "unreachable", false},
        {"auth.getSession", R"({"error":15,"message":"Token expired"})", "expired", false},
        {"auth.getSession", R"({"error":4,"message":"Invalid token"})", "expired", false},
        {"auth.getSession", R"({"error":26,"message":"Suspended"})", "bad_key", false},
        {"auth.getSession", R"({"error":9,"message":"Bad"})", "Last.fm 9 : Bad", false},
        {"auth.getSession", R"({"session":{"name":"x"}})", "ok:null", true},
        {"auth.getSession", "<html></html>", "ok:null", true},
    };
    for (const Case& c : cases) {
        // Leaves a fresh entry for each case, and must run before the reply is scripted: in the
        // getToken cases this begin would otherwise use up that reply itself.
        ASSERT_THAT(call("lastfm_begin", R"({"profilId":1,"apiKey":"k","apiSecret":"s"})"), ::testing::StartsWith("ok:"));
        lastfm.script(c.method, 200, c.reply);
        const std::string command = c.method == "auth.getToken" ? "lastfm_begin" : "lastfm_finish";
        LogCapture log;
        EXPECT_EQ(call(command, R"({"profilId":1,"apiKey":"k","apiSecret":"s"})"), c.answer) << c.reply;
        if (c.answer == "unreachable") EXPECT_TRUE(log.contains("🎧 Last.fm injoignable : ")) << c.reply;
        // A failed begin leaves the earlier entry; a refused finish ends it.
        const bool kept = core::scrobble::pending_lastfm_auth(1).has_value();
        EXPECT_EQ(kept, command == "lastfm_begin" || c.entry_kept) << c.reply;
        for (const auto& l : log.lines()) EXPECT_EQ(l.message.find(lastfm.session_key), std::string::npos);
    }
    // The last case kept its entry, so this cancel has something to drop; the second cancel below
    // finds nothing and still answers null.
    EXPECT_EQ(call("lastfm_cancel", R"({"profilId":1})"), "ok:null");
    EXPECT_EQ(call("lastfm_finish", R"({"profilId":1})"), "expired");
    EXPECT_EQ(call("lastfm_cancel", R"({"profilId":1})"), "ok:null");
}

TEST_F(ScrobbleCommands, ListensMadeWhileOfflineAreDeliveredOnceInOrder) {
    cache("/music/one.flac", "Artist", "One");
    cache("/music/two.flac", "Artist", "Two");
    cache("/music/three.flac", "Artist", "Three");
    repo::save_scrobble_account(pool(), 1, repo::kListenbrainz, "lb-token-1", "bob", std::nullopt);
    repo::save_scrobble_account(pool(), 1, repo::kLastfm, "sk-1", "alice", std::nullopt);

    // Both services down: the listens stay queued.
    lb.submit_status = 503;
    // This reply stands until it is cleared. Its status is 200, so a listen must stay queued on an
    // unreadable body as well as on an error status.
    lastfm.always("track.scrobble", 200, "<html>maintenance</html>");
    // Each listen's pass tries both services once; the next listen waits
    // for it, so that no pass is skipped for a busy service.
    std::size_t attempts = 0;
    // The later listen, 2000, is made before the earlier one, 1000, so queue order and listening
    // order differ and the final check can tell them apart.
    for (const char* args : {R"({"profilId":1,"path":"/music/two.flac","listenedAt":2000})",
                             R"({"profilId":1,"path":"/music/one.flac","listenedAt":1000})"}) {
        EXPECT_EQ(call("scrobble_listen", args), "ok:null");
        ++attempts;
        ASSERT_TRUE(eventually([&] {
            return lb.submissions().size() == attempts && lastfm.calls("track.scrobble").size() == attempts &&
                   passes_idle();
        }));
    }
    // Two listens for two services make four rows, and the status below counts only the two that
    // belong to Last.fm.
    EXPECT_EQ(cli("SELECT COUNT(*) FROM scrobble_queue"), "4\n");
    EXPECT_EQ(call("lastfm_status", R"({"profilId":1})"),
              R"(ok:{"user_name":"alice","now_playing":true,"pending":2,"own_key":false})");

    // Back up: the next listen sends all three, oldest first, once.
    lb.submit_status = 200;
    lastfm.clear_always();
    // The fakes also record the failed attempts, two each by now, so only requests from this index
    // on belong to the recovery.
    const std::size_t lb_before = lb.submissions().size();
    const std::size_t lastfm_before = lastfm.calls("track.scrobble").size();
    EXPECT_EQ(call("scrobble_listen", R"({"profilId":1,"path":"/music/three.flac","listenedAt":3000})"), "ok:null");
    ASSERT_TRUE(eventually([&] { return passes_idle() && queue_empty(); }));

    std::vector<std::string> lb_titles;
    const auto submissions = lb.submissions();
    // Titles are gathered across requests, so the check holds whether the listens arrive in one
    // batch or several. A title sent twice would still break the exact match.
    for (std::size_t i = lb_before; i < submissions.size(); ++i) {
        const boost::json::value doc = boost::json::parse(submissions[i].body);
        for (const auto& l : doc.at("payload").as_array())
            lb_titles.emplace_back(l.at("track_metadata").at("track_name").as_string());
    }
    EXPECT_THAT(lb_titles, ::testing::ElementsAre("One", "Two", "Three"));
    std::vector<std::string> lastfm_titles;
    const auto calls = lastfm.calls("track.scrobble");
    // One request can carry several tracks as track[0], track[1] and so on; the inner loop stops
    // at the first index that is absent.
    for (std::size_t i = lastfm_before; i < calls.size(); ++i)
        for (std::size_t n = 0; auto t = form_value(calls[i], "track[" + std::to_string(n) + "]"); ++n)
            lastfm_titles.push_back(*t);
    EXPECT_THAT(lastfm_titles, ::testing::ElementsAre("One", "Two", "Three"));
}

TEST_F(ScrobbleCommands, ListenAndNowPlayingNeverFailForScrobblingReasons) {
    // The episode lies under the podcast folder and has a full cache row, so missing tags cannot
    // be the reason that nothing is sent or queued.
    const std::string episode = (core::podcast::podcasts_dir() / "Show" / "ep.mp3").string();
    cache(episode, "Host", "Episode");
    cache("/music/a.flac", "Artist", "Title");
    repo::save_scrobble_account(pool(), 1, repo::kListenbrainz, "lb-token-1", "bob", std::nullopt);
    boost::json::object args{{"profilId", 1}, {"path", episode}, {"listenedAt", 5}};
    EXPECT_EQ(call("scrobble_listen", boost::json::serialize(args)), "ok:null");
    EXPECT_EQ(call("scrobble_now_playing", boost::json::serialize(args)), "ok:null");
    EXPECT_TRUE(lb.requests().empty());
    EXPECT_TRUE(queue_empty());

    // Services gone and the queue table broken: still null.
    pool().execute("UPDATE settings SET value = 'http://127.0.0.1:9/1' WHERE key = 'listenbrainz_api_url'");
    EXPECT_EQ(call("scrobble_now_playing", R"({"profilId":1,"path":"/music/a.flac"})"), "ok:null");
    // With the table renamed, queueing the listen fails inside the command, which must still
    // answer null.
    pool().execute("ALTER TABLE scrobble_queue RENAME TO scrobble_queue_away");
    EXPECT_EQ(call("scrobble_listen", R"({"profilId":1,"path":"/music/a.flac","listenedAt":5})"), "ok:null");
    pool().execute("ALTER TABLE scrobble_queue_away RENAME TO scrobble_queue");
    // Only scrobbling trouble is swallowed; a call without a required argument still gets an error
    // that names it.
    EXPECT_THAT(call("scrobble_listen", R"({"profilId":1,"path":"/music/a.flac"})"), ::testing::HasSubstr("listenedAt"));
}

// Each invoke is a call of its own, so the status has to come from what the connect stored. It
// also shows that a new link starts with now playing switched on.
TEST_F(ScrobbleCommands, TheDriverLinksAndReportsThroughTheCommandTable) {
    EXPECT_EQ(invoke("listenbrainz_connect", R"({"profilId":1,"token":"lb-token-1"})"), "ok:\"bob\"");
    EXPECT_EQ(invoke("listenbrainz_status", R"({"profilId":1})"),
              R"(ok:{"user_name":"bob","now_playing":true,"pending":0,"own_key":false})");
    EXPECT_EQ(invoke("lastfm_has_builtin_key"), "ok:true");
    EXPECT_THAT(invoke("lastfm_begin", R"({"profilId":1})"), ::testing::StartsWith("ok:\"" + lastfm.auth_url()));
}

}  // namespace
}  // namespace tavrelo::test
