// The queue passes, the listen and the announcement against a real
// database and fake Last.fm and ListenBrainz services on 127.0.0.1.

#include "service/scrobble/scrobble_service.hpp"

#include <boost/json.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/podcast/podcast_files.hpp"
#include "core/scrobble/lastfm.hpp"
#include "repository/scrobble/scrobble_repository.hpp"
#include "support/log_capture.hpp"
#include "support/scrobble_fixture.hpp"

namespace tavrelo::test {
namespace {

namespace repo = repository;
namespace sc = service::scrobble;
using ::testing::ElementsAre;

// Given to LogCapture::messages so that the expected lists hold the lines of the scrobble service.
// The secrecy check reads log.lines() instead, which takes no target.
constexpr std::string_view kServiceTarget = "tavrelo_lib::service::scrobble::scrobble_service";

// GoogleTest constructs a new fixture object for each test, so the database and the fake services
// reached through db.lastfm and db.lb are built anew, and call counts are not carried from one
// test to the next.
class ScrobbleService : public ::testing::Test {
protected:
    // Links profile 1 to both services without a key pair of its own. Last.fm requests then carry
    // the application pair, which the backlog test confirms by finding kFakeAppKey in them.
    void link_both() {
        repo::save_scrobble_account(db.pool(), 1, repo::kListenbrainz, "lb-token-1", "bob", std::nullopt);
        repo::save_scrobble_account(db.pool(), 1, repo::kLastfm, "sk-session", "alice", std::nullopt);
    }
    // Inserts the newest listen first: with a count of 3 the times are first_at + 30, + 20 and +
    // 10. A pass that sent rows in insertion order would therefore fail the ordering checks.
    void queue(std::string_view service, int count, std::int64_t first_at = 1'700'000'000) {
        for (int i = 0; i < count; ++i)
            repo::queue_listen(db.pool(), 1, service,
                               {.artist = "Artist", .title = "Title " + std::to_string(i), .album = std::nullopt,
                                .duration_ms = std::nullopt, .listened_at = first_at + (count - i) * 10});
    }
    // Returns the raw output of the query, line feed included, which is why callers compare with
    // "0\n". std::stoul stops at the line feed, so the same text also works in sums.
    std::string pending(std::string_view service) const {
        return db.cli("SELECT COUNT(*) FROM scrobble_queue WHERE service = '" + std::string(service) + "'");
    }
    // The values are pasted into the statement as SQL literals, so callers quote text themselves
    // and leave numbers bare. That lets a case store 0, -3.5 or 1e300 as a number.
    void cache(std::string_view path, std::string_view columns, std::string_view values) {
        db.exec("INSERT INTO library_cache (path, " + std::string(columns) + ") VALUES ('" + std::string(path) + "', " +
                std::string(values) + ")");
    }

    ScrobbleDatabase db;
};

TEST_F(ScrobbleService, TrackRecordsFromTheCache) {
    // An empty artist means that no track at all is expected; the other expectations of such a
    // case are not read.
    struct Case {
        std::string columns, values;
        std::optional<std::string> artist, title, album;
        std::optional<std::int64_t> duration_ms;
    };
    // A blank artist falls back to the album artist, and a blank album becomes no album. Trimming
    // covers the no-break space and the ideographic space too. Seconds become whole milliseconds
    // by cutting, not rounding: 215.4567 gives 215456. Zero and negative durations count as
    // unknown, and 1e300 is held at INT64_MAX instead of overflowing. A blank title, or no artist
    // of either kind, yields no track.
    const Case cases[] = {
        {"artist, album_artist, title, album, duration", "'', '  Album Artist  ', 'T', ' ', 215.4",
         "Album Artist", "T", std::nullopt, 215400},
        {"artist, title, album, duration", "'\u00a0A\u3000', ' T ', ' Al ', 215.4567", "A", "T", "Al", 215456},
        {"artist, title, duration", "'A', 'T', 0", "A", "T", std::nullopt, std::nullopt},
        {"artist, title, duration", "'A', 'T', -3.5", "A", "T", std::nullopt, std::nullopt},
        {"artist, title, duration", "'A', 'T', 1e300", "A", "T", std::nullopt, INT64_MAX},
        {"artist, title", "'A', '   '", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"title", "'T'", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    // Gives each case its own path, /music/0.flac to /music/6.flac, so a lookup cannot find the
    // row of an earlier case.
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = "/music/" + std::to_string(n++) + ".flac";
        cache(path, c.columns, c.values);
        const auto track = sc::scrobble_track_for_path(db.pool(), path, 77);
        // Must be an ASSERT: past this point c.artist and c.title are dereferenced, which is valid
        // only when both sides agree that there is a track.
        ASSERT_EQ(track.has_value(), c.artist.has_value()) << c.values;
        if (!track) continue;
        EXPECT_EQ(track->artist, *c.artist) << c.values;
        EXPECT_EQ(track->title, *c.title) << c.values;
        EXPECT_EQ(track->album, c.album) << c.values;
        EXPECT_EQ(track->duration_ms, c.duration_ms) << c.values;
        // The listen time is the caller's argument, not something read from the cache row.
        EXPECT_EQ(track->listened_at, 77);
    }
    EXPECT_FALSE(sc::scrobble_track_for_path(db.pool(), "/music/none.flac", 1));
}

TEST_F(ScrobbleService, ABacklogGoesOutInBatchesOldestFirst) {
    link_both();
    queue(repo::kLastfm, 120);
    queue(repo::kListenbrainz, 1);
    // The result is the sum over both services: 120 listens for Last.fm and 1 for ListenBrainz.
    EXPECT_EQ(sc::flush_scrobble_queue(db.pool(), 1), 121);
    EXPECT_EQ(pending(repo::kLastfm), "0\n");
    EXPECT_EQ(pending(repo::kListenbrainz), "0\n");

    const auto calls = db.lastfm.calls("track.scrobble");
    ASSERT_EQ(calls.size(), 3u);
    std::vector<std::size_t> sizes;
    // Filled across all calls, so the sorted check below also covers the step from one batch to
    // the next, not just the order inside a batch.
    std::vector<std::int64_t> times;
    std::vector<std::string> signature_lines;
    for (const auto& pairs : calls) {
        std::size_t n = 0;
        // The form numbers its listens timestamp[0], timestamp[1] and so on; the first missing
        // index ends the count and gives the batch size.
        while (auto at = form_value(pairs, "timestamp[" + std::to_string(n) + "]")) {
            times.push_back(std::stoll(*at));
            ++n;
        }
        sizes.push_back(n);
        EXPECT_EQ(form_value(pairs, "sk"), "sk-session");
        EXPECT_EQ(form_value(pairs, "api_key"), std::string(kFakeAppKey));
        // Pairs go into an array of two-element arrays, not an object, so their order and any
        // repeated key survive for the script. Each request becomes one JSON line together with
        // the secret.
        boost::json::array list;
        for (const auto& [k, v] : pairs) list.push_back(boost::json::array{boost::json::string(k), boost::json::string(v)});
        signature_lines.push_back(boost::json::serialize(boost::json::object{{"secret", kFakeAppSecret}, {"pairs", list}}));
    }
    // 120 listens split into batches of at most 50: 50 + 50 + 20.
    EXPECT_THAT(sizes, ElementsAre(50u, 50u, 20u));
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    EXPECT_EQ(run_check_script("check_lastfm_signatures.py", signature_lines), "ok");

    const auto sent = db.lb.submissions();
    ASSERT_EQ(sent.size(), 1u);
    // A batch of one listen is submitted as "single"; the next test shows larger ones going out as
    // "import".
    EXPECT_EQ(boost::json::parse(sent[0].body).at("listen_type"), "single");
}

TEST_F(ScrobbleService, ListenbrainzBatchesAreImportsOfAtMostAThousand) {
    link_both();
    // Three more than one batch holds, so the pass has to send 1000 and then a remainder of 3.
    queue(repo::kListenbrainz, 1003);
    EXPECT_EQ(sc::flush_scrobble_queue(db.pool(), 1), 1003);
    const auto sent = db.lb.submissions();
    ASSERT_EQ(sent.size(), 2u);
    std::vector<std::string> bodies;
    // Kept outside the loop over submissions so that the first listen of the second batch is
    // compared with the last one of the first batch.
    std::int64_t last = 0;
    for (const auto& r : sent) {
        const auto doc = boost::json::parse(r.body);
        for (const auto& listen : doc.at("payload").as_array()) {
            EXPECT_LE(last, listen.at("listened_at").as_int64());
            last = listen.at("listened_at").as_int64();
        }
        bodies.push_back(r.body);
    }
    EXPECT_EQ(boost::json::parse(bodies[0]).at("payload").as_array().size(), 1000u);
    EXPECT_EQ(boost::json::parse(bodies[0]).at("listen_type"), "import");
    EXPECT_EQ(boost::json::parse(bodies[1]).at("listen_type"), "import");
    EXPECT_EQ(run_check_script("check_listenbrainz_documents.py", bodies), "ok");
}

TEST_F(ScrobbleService, RejectedBatchesAreDroppedAndPostponedOnesStay) {
    link_both();
    struct Case {
        // The two counts are written as pending() returns them. lb_line is compared in full, while
        // lastfm_line is a prefix, because the last case leaves the end of the message open.
        int lb_status;
        std::string lastfm_reply;
        std::string lb_left, lastfm_left;
        std::string lb_line, lastfm_line;
    };
    // The three cases cross the outcomes. ListenBrainz drops its listens on 400 and keeps them on
    // 503 and 500. Last.fm keeps them on error 9, drops them on error 6, and keeps them when the
    // reply is not JSON. One service's outcome does not change the other's.
    const Case cases[] = {
        {400, R"({"error":9,"message":"Invalid session key"})", "0\n", "2\n",
         "🎧 listenbrainz a refusé 3 écoute(s), écartées : {\"code\":400,\"error\":\"Invalid JSON document submitted.\"}",
         "🎧 lastfm : envoi remis à plus tard (Last.fm 9 : Invalid session key)"},
        {503, R"({"error":6,"message":"Invalid parameters"})", "3\n", "0\n",
         "🎧 listenbrainz : envoi remis à plus tard (HTTP 503 )",
         "🎧 lastfm a refusé 2 écoute(s), écartées : Invalid parameters"},
        {500, "<html>oops</html>", "3\n", "2\n", "🎧 listenbrainz : envoi remis à plus tard (HTTP 500 )",
         "🎧 lastfm : envoi remis à plus tard ("},
    };
    for (const Case& c : cases) {
        // Postponed listens survive a case: the first one leaves 2 Last.fm rows, which would make
        // 4 in the next case and spoil its counts.
        db.exec("DELETE FROM scrobble_queue");
        queue(repo::kListenbrainz, 3);
        queue(repo::kLastfm, 2);
        db.lb.submit_status = c.lb_status;
        db.lastfm.always("track.scrobble", 200, c.lastfm_reply);
        LogCapture log;
        // Refused listens leave the queue but do not count as sent, so the result is 0 even where
        // rows were dropped.
        EXPECT_EQ(sc::flush_scrobble_queue(db.pool(), 1), 0);
        EXPECT_EQ(pending(repo::kListenbrainz), c.lb_left) << c.lb_status;
        EXPECT_EQ(pending(repo::kLastfm), c.lastfm_left) << c.lastfm_reply;
        const auto lines = log.messages(kServiceTarget);
        // One line per service, ListenBrainz first; the indexes below rely on that order.
        ASSERT_EQ(lines.size(), 2u) << c.lb_status;
        EXPECT_EQ(lines[0], c.lb_line);
        EXPECT_TRUE(lines[1].starts_with(c.lastfm_line)) << lines[1];
        // Walks the captured lines without filtering by target, so a token or session key logged
        // by lower layers during the pass would be caught as well.
        for (const auto& l : log.lines()) {
            EXPECT_EQ(l.message.find("lb-token-1"), std::string::npos);
            EXPECT_EQ(l.message.find("sk-session"), std::string::npos);
        }
    }
}

TEST_F(ScrobbleService, WithoutAnyKeyPairLastfmListensWait) {
    point_scrobblers_at(db.pool(), db.lastfm, db.lb, false);
    // With these settings gone and no own pair on the account from link_both, there is no key to
    // sign with.
    db.exec("DELETE FROM settings WHERE key IN ('lastfm_api_key', 'lastfm_api_secret')");
    link_both();
    queue(repo::kLastfm, 2);
    // The second pass shows that waiting is repeatable: the rows are still queued and the notice
    // is logged once per pass.
    for (int pass = 0; pass < 2; ++pass) {
        LogCapture log;
        sc::flush_scrobble_queue(db.pool(), 1);
        EXPECT_THAT(log.messages(kServiceTarget), ElementsAre("🎧 Last.fm : aucune clé d'API, les écoutes attendent"));
    }
    EXPECT_EQ(pending(repo::kLastfm), "2\n");
    EXPECT_EQ(db.lastfm.request_count(), 0u);

    // An own pair needs both halves; a half pair falls back to the (missing) application pair.
    db.exec("UPDATE scrobble_accounts SET api_key = 'own-key' WHERE service = 'lastfm'");
    sc::flush_scrobble_queue(db.pool(), 1);
    EXPECT_EQ(db.lastfm.request_count(), 0u);
    // Saving the account again with both halves releases the two waiting listens. They fit in one
    // request, which must carry the account's key.
    repo::save_scrobble_account(db.pool(), 1, repo::kLastfm, "sk-session", "alice", repo::OwnKeyPair{"own-key", "own-secret"});
    EXPECT_EQ(sc::flush_scrobble_queue(db.pool(), 1), 2);
    ASSERT_EQ(db.lastfm.calls().size(), 1u);
    EXPECT_EQ(form_value(db.lastfm.calls()[0], "api_key"), "own-key");
}

TEST_F(ScrobbleService, ABusyServiceIsSkippedNotAwaited) {
    link_both();
    queue(repo::kListenbrainz, 1);
    queue(repo::kLastfm, 1);
    // Raises the flag as a running pass would. This pass then leaves the ListenBrainz row alone
    // and returns 1, for the Last.fm listen.
    sc::listenbrainz_flush_busy = true;
    EXPECT_EQ(sc::flush_scrobble_queue(db.pool(), 1), 1);
    EXPECT_EQ(pending(repo::kListenbrainz), "1\n");
    EXPECT_EQ(pending(repo::kLastfm), "0\n");
    EXPECT_TRUE(sc::listenbrainz_flush_busy.load());  // not ours to clear
    // The flag is a global that outlives this fixture; left set, it would make later passes skip
    // ListenBrainz.
    sc::listenbrainz_flush_busy = false;

    // Two passes at once: each listen is sent exactly once.
    queue(repo::kLastfm, 60);
    std::thread other([&] { sc::flush_scrobble_queue(db.pool(), 1); });
    sc::flush_scrobble_queue(db.pool(), 1);
    // Both passes must have ended before the flags and the queue are read.
    other.join();
    EXPECT_FALSE(sc::listenbrainz_flush_busy.load());
    EXPECT_FALSE(sc::lastfm_flush_busy.load());
    std::size_t sent = 0;
    for (const auto& pairs : db.lastfm.calls("track.scrobble"))
        for (std::size_t i = 0; form_value(pairs, "artist[" + std::to_string(i) + "]"); ++i) ++sent;
    // 61 is the 1 listen of the first pass plus the 60 queued since. The sum is checked, not an
    // empty queue, because a pass may skip a busy service. A listen sent twice would push the sum
    // above 61.
    EXPECT_EQ(sent + std::stoul(pending(repo::kLastfm)), 61u);
    // The row skipped earlier is either submitted once or still queued, so the two counts add up
    // to 1 in both outcomes.
    EXPECT_EQ(db.lb.submissions().size() + std::stoul(pending(repo::kListenbrainz)), 1u);
}

TEST_F(ScrobbleService, AFailedDeletionEndsTheServicePass) {
    link_both();
    queue(repo::kListenbrainz, 2);
    queue(repo::kLastfm, 2);
    // Makes SQLite abort each deletion from the queue, so listens that were sent stay in it.
    db.exec("CREATE TRIGGER keep_listens BEFORE DELETE ON scrobble_queue BEGIN SELECT RAISE(ABORT, 'kept'); END");
    // 2 + 2 listens count as sent although their rows remain. Reading the queue again would return
    // the same rows, so the pass must stop after one request per service or it would keep sending
    // them.
    EXPECT_EQ(sc::flush_scrobble_queue(db.pool(), 1), 4);
    EXPECT_EQ(db.lb.submissions().size(), 1u);
    EXPECT_EQ(db.lastfm.calls("track.scrobble").size(), 1u);
    // The busy flags are released on this early way out too; otherwise later passes would skip
    // both services.
    EXPECT_FALSE(sc::listenbrainz_flush_busy.load());
    EXPECT_FALSE(sc::lastfm_flush_busy.load());
}

TEST_F(ScrobbleService, PassesSkipServicesWithoutAccountAndVisitEveryProfile) {
    db.exec("INSERT INTO profil (id, name) VALUES (2, 'Autre')");
    repo::save_scrobble_account(db.pool(), 2, repo::kListenbrainz, "lb-token-1", "bob", std::nullopt);
    queue(repo::kLastfm, 2);  // profile 1: no account at all
    repo::queue_listen(db.pool(), 2, repo::kListenbrainz,
                       {.artist = "A", .title = "T", .album = std::nullopt, .duration_ms = std::nullopt, .listened_at = 5});
    sc::flush_all_scrobble_queues(db.pool());
    // Grouping gives one line per profile and service still holding rows. The listens of profile 1
    // remain because it has no account, while the one of profile 2 is gone.
    EXPECT_EQ(db.cli("SELECT profil_id, service FROM scrobble_queue GROUP BY profil_id, service"), "1|lastfm\n");
    EXPECT_EQ(db.lb.submissions().size(), 1u);
    EXPECT_EQ(db.lastfm.request_count(), 0u);
}

TEST_F(ScrobbleService, AListenQueuesOneRowPerAccountWhateverItsSwitch) {
    cache("/music/a.flac", "artist, title, album, duration", "'A', 'T', 'Al', 215.4567");
    cache("/music/blank.flac", "artist, title", "'A', '  '");
    {
        LogCapture log;  // no account: nothing looked up, nothing logged
        // This file has a blank title and would log a line if it were looked up, as it does
        // further down once accounts exist. The empty log thus proves that accounts are checked
        // first.
        EXPECT_FALSE(sc::queue_listen_for_path(db.pool(), 1, "/music/blank.flac", 1));
        EXPECT_TRUE(log.messages(kServiceTarget).empty());
    }
    link_both();
    // These switches govern announcements. Both are off here, yet the listen below is still queued
    // for both services.
    repo::set_scrobble_now_playing(db.pool(), 1, repo::kLastfm, false);
    repo::set_scrobble_now_playing(db.pool(), 1, repo::kListenbrainz, false);
    EXPECT_TRUE(sc::queue_listen_for_path(db.pool(), 1, "/music/a.flac", 4'102'444'800));  // in 2100: stored as is
    EXPECT_EQ(db.cli("SELECT service, listened_at, artist, title, album, duration_ms FROM scrobble_queue ORDER BY service"),
              "lastfm|4102444800|A|T|Al|215456\nlistenbrainz|4102444800|A|T|Al|215456\n");

    LogCapture log;
    EXPECT_FALSE(sc::queue_listen_for_path(db.pool(), 1, "/music/blank.flac", 1));
    EXPECT_THAT(log.messages(kServiceTarget),
                ElementsAre("🎧 Écoute non envoyée (artiste ou titre manquant) : /music/blank.flac"));

    // An episode of the podcast folder is never scrobbled, even fully tagged.
    const std::string episode = (core::podcast::podcasts_dir() / "Show" / "ep.mp3").string();
    cache(episode, "artist, title", "'Host', 'Episode'");
    EXPECT_FALSE(sc::queue_listen_for_path(db.pool(), 1, episode, 1));
    // Shares the podcast folder's path as a text prefix but lies beside it, so a plain prefix
    // comparison would wrongly refuse it.
    const std::string sibling = (core::podcast::podcasts_dir().string() + "-not") + "/ep.mp3";
    cache(sibling, "artist, title", "'Host', 'Episode'");
    EXPECT_TRUE(sc::queue_listen_for_path(db.pool(), 1, sibling, 1));
    // Two rows for a.flac and two for the sibling, one per account; the blank file and the episode
    // added none.
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM scrobble_queue"), "4\n");
}

TEST_F(ScrobbleService, AnnouncementsGoToAccountsThatAllowThem) {
    cache("/music/a.flac", "artist, title", "'A', 'T'");
    link_both();
    sc::announce_now_playing(db.pool(), 1, "/music/a.flac");
    ASSERT_EQ(db.lastfm.calls("track.updateNowPlaying").size(), 1u);
    const auto pairs = db.lastfm.calls("track.updateNowPlaying")[0];
    EXPECT_EQ(form_value(pairs, "artist"), "A");
    // An announcement describes what is playing now, so unlike track.scrobble it carries no time.
    EXPECT_FALSE(form_value(pairs, "timestamp"));
    ASSERT_EQ(db.lb.submissions().size(), 1u);
    EXPECT_EQ(boost::json::parse(db.lb.submissions()[0].body).at("listen_type"), "playing_now");
    EXPECT_EQ(run_check_script("check_listenbrainz_documents.py", {db.lb.submissions()[0].body}), "ok");

    // A refusal is one debug line; the next account is still served.
    db.exec("UPDATE scrobble_accounts SET now_playing = 0 WHERE service = 'listenbrainz'");
    db.lastfm.always("track.updateNowPlaying", 200, R"({"error":6,"message":"Invalid parameters"})");
    LogCapture log;
    sc::announce_now_playing(db.pool(), 1, "/music/a.flac");
    EXPECT_THAT(log.messages(kServiceTarget),
                ElementsAre("🎧 « En cours » non envoyé à lastfm : Rejected(\"Invalid parameters\")"));
    // Still the one submission of the first announcement, since ListenBrainz was switched off
    // before the second.
    EXPECT_EQ(db.lb.submissions().size(), 1u);

    // Nothing queued, nothing announced when no account allows it.
    db.exec("UPDATE scrobble_accounts SET now_playing = 0");
    sc::announce_now_playing(db.pool(), 1, "/music/a.flac");
    // The accepted and the refused announcement make 2; the last call added none.
    EXPECT_EQ(db.lastfm.calls("track.updateNowPlaying").size(), 2u);
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM scrobble_queue"), "0\n");
}

}  // namespace
}  // namespace tavrelo::test
