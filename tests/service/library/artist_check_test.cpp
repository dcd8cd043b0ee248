// The check of doubtful artist names on a real catalogue, with MusicBrainz
// played by a scripted transport in virtual time: which names are checked,
// the verdicts stored, the events, the stop after three failures and the
// relinking of split names.

#include "service/library/artist_check.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/metadata/musicbrainz.hpp"
#include "helper/string/percent.hpp"
#include "service/library/artist_split.hpp"
#include "service/library/catalogue_support.hpp"
#include "service/library/library_service.hpp"
#include "support/loopback_http_server.hpp"
#include "support/must_run.hpp"
#include "support/service_config.hpp"

namespace {

namespace mb = tavrelo::core::metadata;
namespace lib = tavrelo::service::library;
using tavrelo::test::CatalogueDatabase;
using tavrelo::test::must_run;

// A pause moves now_ forward and returns at once, so code that sleeps and then reads the time sees
// the wait as served while the test does not block.
class VirtualClock final : public mb::Clock {
public:
    std::chrono::steady_clock::time_point now() override { return now_; }
    void sleep_for(std::chrono::steady_clock::duration pause) override { now_ += pause; }

private:
    std::chrono::steady_clock::time_point now_{};
};

// A MusicBrainz that lists the names of `listed` and refuses those of
// `broken` with a 400; every asked phrase is recorded.
struct FakeMusicBrainz {
    // Names are compared exactly with the asked phrase, and `broken` is looked at first: a name in
    // both sets gets the 400.
    std::set<std::string> listed;
    std::set<std::string> broken;
    std::vector<std::string> asked;
    VirtualClock clock;
    // Must stay below clock: members are initialised in declaration order, and the pacer is built
    // from it.
    mb::Pacer pacer{clock};

    mb::MusicBrainzClient client() {
        // The transport captures this, so the fake must stay alive and in place for as long as the
        // client is used.
        return mb::MusicBrainzClient("http://127.0.0.1:9/ws/2", [this](const std::string& url) {
            // Decodes what follows "query=", then cuts out the phrase between the quotes. In
            // artist:"B & C" the phrase starts at index 8 and the closing quote stands at 13,
            // which leaves the 5 characters B & C. Whatever comes after that quote, such as
            // further URL parameters, is dropped.
            const std::string query = tavrelo::helper::string::percent_decode(url.substr(url.find("query=") + 6));
            const std::string name = query.substr(8, query.find('"', 8) - 8);  // artist:"…"
            // Recorded before the reply is chosen, so refused names appear in `asked` too.
            asked.push_back(name);
            if (broken.contains(name))
                return std::variant<mb::HttpReply, std::string>(mb::HttpReply{400, R"({"error":"bad )" + name + "\"}"});
            // An unlisted name gets a 200 with an empty list, which counts as an answer and not as
            // a failure. Names are pasted into the JSON unescaped, so test names must not hold
            // quotes or backslashes.
            std::string body = R"({"artists":[)";
            if (listed.contains(name)) body += R"({"name":")" + name + "\"}";
            return std::variant<mb::HttpReply, std::string>(mb::HttpReply{200, body + "]}"});
        }, pacer);
    }
};

class ArtistCheckTest : public ::testing::Test {
protected:
    CatalogueDatabase db;
    std::vector<std::pair<std::string, std::string>> events;

    // The call takes no database, so the split rules it replaces live outside the fixture.
    // Emptying them before and after keeps the verdicts of one test out of the next.
    void SetUp() override { lib::replace_split_rules({}); }
    void TearDown() override { lib::replace_split_rules({}); }

    // Adds one track with its cache and file rows, using `id` to build the path and the keys, so
    // an id can serve only once per test. No artist link is written: links found later come from
    // the code under test. Null `tags` are stored as SQL NULL.
    void track(const std::string& id, const std::string& artist, const char* tags = nullptr,
               const std::string& path_prefix = "/m/") {
        const std::string path = path_prefix + id + ".flac";
        auto& c = db.db();
        c.execute("INSERT INTO library_cache (path, artist) VALUES (?, ?)", tavrelo::helper::database::params(path, artist));
        c.execute("INSERT INTO library_files (id, library_id, path, filename) VALUES (?, 1, ?, 'f')",
                  tavrelo::helper::database::params(id + "-f", path));
        // Goes last because it refers to both rows above; the cache id was assigned by the
        // database and is looked up again by path.
        c.execute("INSERT INTO library_tracks (id, library_id, file_id, cache_id, title, title_normalized, tags) "
                  "VALUES (?, 1, ?, (SELECT id FROM library_cache WHERE path = ?), 't', 't', ?)",
                  tavrelo::helper::database::params(id, id + "-f", path,
                                                    tags ? std::optional<std::string>(tags) : std::nullopt));
    }
    lib::EmitEvent recorder() {
        // Payloads are kept as serialized text, so the expectations below also fix the order of
        // the keys. The callback writes to the fixture's `events` and must not outlive it.
        return [this](std::string_view event, const boost::json::value& payload) {
            events.emplace_back(std::string(event), boost::json::serialize(payload));
        };
    }
};

// Four names are left to check: B & C, Earth, Wind & Fire, Maybe & Not and Simon & Garfunkel,
// whose two spellings count as one. Adele has nothing to split, the remote track is passed over
// and the user's rule for Kept & Whole stands.
TEST_F(ArtistCheckTest, ARunDecidesEachUndecidedDoubtfulNameOnceAndRelinksSplits) {
    track("t1", "Simon & Garfunkel", R"({"custom_tags":[["ARTISTS","Simon"],["ARTISTS","Garfunkel"]]})");
    track("t2", "simon & garfunkel");
    track("t3", "A feat. B & C");
    track("t4", "Earth, Wind & Fire");
    track("t5", "Remote & Only", nullptr, "remote://3/");
    track("t6", "Adele");
    track("t7", "Kept & Whole");
    track("t8", "Maybe & Not");
    // An 'unknown' rule does not count as decided: Maybe & Not is asked again, and its source
    // changes from tag to musicbrainz.
    db.db().execute_script(
        "INSERT INTO artist_split_rules (name_key, name, decision, parts, source) VALUES "
        "('kept & whole', 'Kept & Whole', 'whole', NULL, 'user'), "
        "('maybe & not', 'Maybe & Not', 'unknown', '[\"Maybe\",\"Not\"]', 'tag')");
    FakeMusicBrainz service;
    service.listed = {"Earth, Wind & Fire", "B", "C"};
    auto client = service.client();
    // Raised by the caller before the run starts; run_artist_check itself has to lower it by the
    // time it returns.
    lib::ARTIST_CHECK_RUNNING = true;

    lib::run_artist_check(*db.pool(), client, recorder());

    EXPECT_FALSE(lib::ARTIST_CHECK_RUNNING.load());
    // A run_id shown as "-" marks the one rule this run did not write.
    EXPECT_EQ(db.cli("SELECT name, decision, COALESCE(parts, '-'), source, COALESCE(run_id, '-') FROM "
                     "artist_split_rules ORDER BY name_key"),
              "B & C|split|[\"B\",\"C\"]|musicbrainz|1\n"
              "Earth, Wind & Fire|whole|-|musicbrainz|1\n"
              "Kept & Whole|whole|-|user|-\n"
              "Maybe & Not|unknown|[\"Maybe\",\"Not\"]|musicbrainz|1\n"
              "Simon & Garfunkel|split|[\"Simon\",\"Garfunkel\"]|tag|1\n");
    EXPECT_EQ(db.cli("SELECT id, checked, error IS NULL, finished_at IS NOT NULL FROM artist_check_runs"),
              "1|4|1|1\n");
    // The tag decided Simon & Garfunkel without a request; the whole name is
    // asked before any part.
    EXPECT_EQ(service.asked, (std::vector<std::string>{"B & C", "B", "C", "Earth, Wind & Fire", "Maybe & Not",
                                                       "Maybe"}));
    // One opening event, two for each of the 4 names (before and after its verdict) and the
    // closing one: 1 + 2 * 4 + 1 = 10.
    ASSERT_EQ(events.size(), 10u);
    EXPECT_EQ(events[0].second, R"({"done":0,"total":4,"name":"","decision":"","parts":[]})");
    EXPECT_EQ(events[1].second, R"({"done":0,"total":4,"name":"B & C","decision":"","parts":[],"images":{}})");
    EXPECT_EQ(events[2].second,
              R"({"done":1,"total":4,"name":"B & C","decision":"split","parts":["B","C"],"images":{}})");
    EXPECT_EQ(events.back(), (std::pair<std::string, std::string>{"artist-check-done", R"({"run_id":1,"error":null})"}));
    // Both spellings of Simon & Garfunkel were relinked to the two artists.
    EXPECT_EQ(db.cli("SELECT t.id, a.name FROM library_track_artists l JOIN artists a ON a.id = l.artist_id "
                     "JOIN library_tracks t ON t.id = l.library_track_id ORDER BY t.id, a.name"),
              "t1|Garfunkel\nt1|Simon\nt2|Garfunkel\nt2|Simon\nt3|A\nt3|B\nt3|C\n");
}

TEST_F(ArtistCheckTest, ThreeFailuresInARowEndTheLoopAndTheRunStillFinishes) {
    // The names come up in the order n1 to n7. n1 and n2 fail, n3 succeeds and sets the count of
    // failures back to zero, then n4, n5 and n6 fail in a row and end the loop before n7.
    for (int i = 1; i <= 7; ++i) track("t" + std::to_string(i), "n" + std::to_string(i) + " & x");
    FakeMusicBrainz service;
    service.broken = {"n1 & x", "n2 & x", "n4 & x", "n5 & x", "n6 & x"};
    service.listed = {"n3 & x"};
    auto client = service.client();
    lib::run_artist_check(*db.pool(), client, recorder());

    // `checked` counts verdicts and not attempts, so it is 1 for n3 after six names tried. The row
    // keeps the message of the last failure, taken from the "error" field of the reply.
    EXPECT_EQ(db.cli("SELECT checked, error, finished_at IS NOT NULL FROM artist_check_runs"),
              "1|MusicBrainz : bad n6 & x|1\n");
    // A failed name leaves no rule behind, so it remains undecided.
    EXPECT_EQ(db.cli("SELECT name, decision FROM artist_split_rules"), "n3 & x|whole\n");
    for (const auto& name : service.asked) EXPECT_NE(name, "n7 & x");
    // Failed lookups are reported in the run row only; the closing event carries an error when the
    // run itself breaks down, as in the next test.
    EXPECT_EQ(events.back().second, R"({"run_id":1,"error":null})");
    // 1 initial, 2 for the verdict, 1 per failed name.
    EXPECT_EQ(events.size(), 1u + 2u + 5u + 1u);
}

TEST_F(ArtistCheckTest, ARunThatCannotReadTheCatalogueReportsItsError) {
    // Without the rules table the run fails before it has created its row or sent the opening
    // event. The closing event is then the only one, with a null run_id.
    db.db().execute_script("DROP TABLE artist_split_rules");
    FakeMusicBrainz service;
    auto client = service.client();
    lib::run_artist_check(*db.pool(), client, recorder());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "artist-check-done");
    EXPECT_NE(events[0].second.find(R"("run_id":null,"error":")"), std::string::npos) << events[0].second;
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM artist_check_runs"), "0\n");
}

TEST_F(ArtistCheckTest, DecisionsFollowTheTagsThenTheGroupings) {
    FakeMusicBrainz service;
    auto client = service.client();
    struct Case {
        const char* name;
        const char* artists_tags;  // JSON custom_tags of the one track, or none
        std::set<std::string> listed;
        const char* verdict;  // decision|parts|source
    };
    // A tag that repeats the full name settles it as whole, but a single ARTISTS value such as "A"
    // settles nothing and MusicBrainz is asked. A listed whole name beats its listed parts, and "A
    // & B & C" becomes A and B & C because groupings with fewer parts are tried first. A listed
    // name of exactly 30 characters stays unknown while one of 31 is whole, and seven listed parts
    // still give unknown.
    const Case cases[] = {
        {"Earth, Wind & Fire", R"([["ARTISTS","Earth, Wind & Fire"],["ARTISTS","Someone"]])", {}, "whole||tag"},
        {"A & B", R"([["ARTISTS","A"]])", {"A", "B"}, "split|A,B|musicbrainz"},
        {"Joanne & Bob", R"([["ARTISTS","Ann"],["ARTISTS","Bob"]])", {}, "split|Ann,Bob|tag"},
        {"A & B & C", nullptr, {"A", "B & C", "B", "C"}, "split|A,B & C|musicbrainz"},
        {"Whole & Listed", nullptr, {"Whole & Listed", "Whole", "Listed"}, "whole||musicbrainz"},
        {"Exactly thirty characters & xy", nullptr, {"Exactly thirty characters & xy"},
         "unknown|Exactly thirty characters,xy|musicbrainz"},
        {"Exactly thirty-one characters&x", nullptr, {"Exactly thirty-one characters&x"}, "whole||musicbrainz"},
        {"a/b/c/d/e/f/g", nullptr, {"a", "b", "c", "d", "e", "f", "g"}, "unknown|a,b,c,d,e,f,g|musicbrainz"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "d" + std::to_string(++n);
        // Kept in a named string because track receives a pointer into it.
        const std::string tags =
            c.artists_tags ? std::string(R"({"custom_tags":)") + c.artists_tags + "}" : std::string();
        track(id, c.name, c.artists_tags ? tags.c_str() : nullptr);
        service.listed = c.listed;
        service.asked.clear();
        // A new context for each case, so that answers remembered from one case cannot stand in
        // for the different `listed` set of the next.
        mb::ArtistLookupContext context;
        const auto verdict = lib::decide_artist_split(*db.pool(), client, context, c.name);
        std::string parts;
        for (const auto& p : verdict.parts) parts += (parts.empty() ? "" : ",") + p;
        EXPECT_EQ(verdict.decision + "|" + parts + "|" + verdict.source, c.verdict) << c.name;
        // A verdict drawn from tags must not cost a single request.
        if (std::string(c.verdict).ends_with("tag")) EXPECT_TRUE(service.asked.empty()) << c.name;
        // Removes the track so its tags cannot influence the next case. The cache and file rows
        // are not deleted here, which is why each case takes a new id.
        db.db().execute("DELETE FROM library_tracks");
    }
}

TEST_F(ArtistCheckTest, OneNameOnDemandStoresItsVerdictUnderItsOwnRun) {
    FakeMusicBrainz service;
    auto client = service.client();
    try {
        // A name with nothing to split is rejected by an exception before a run row exists, hence
        // the count of 0 below.
        lib::check_artist_name(*db.pool(), client, "Adele");
        ADD_FAILURE() << "Adele is not doubtful";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "not_doubtful");
    }
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM artist_check_runs"), "0\n");

    track("t1", "Simon & Garfunkel", R"({"custom_tags":[["ARTISTS","Simon"],["ARTISTS","Garfunkel"]]})");
    // Unlike the full run, a check on demand replaces even a rule set by the user: 'whole' becomes
    // 'split' with source 'tag'.
    db.db().execute_script("INSERT INTO artist_split_rules (name_key, name, decision, source) VALUES "
                           "('simon & garfunkel', 'Simon & Garfunkel', 'whole', 'user')");
    EXPECT_EQ(lib::check_artist_name(*db.pool(), client, "Simon & Garfunkel"), 1);
    EXPECT_EQ(db.cli("SELECT decision, parts, source, run_id FROM artist_split_rules"),
              "split|[\"Simon\",\"Garfunkel\"]|tag|1\n");
    EXPECT_EQ(db.cli("SELECT a.name FROM library_track_artists l JOIN artists a ON a.id = l.artist_id ORDER BY 1"),
              "Garfunkel\nSimon\n");

    // A failed decision is the run row's, not the command's.
    service.broken = {"X & Y"};
    // The return value is the run's id, given even when the lookup failed; the caller has to read
    // the row to learn of the error.
    EXPECT_EQ(lib::check_artist_name(*db.pool(), client, "X & Y"), 2);
    EXPECT_EQ(db.cli("SELECT checked, error FROM artist_check_runs WHERE id = 2"), "0|MusicBrainz : bad X & Y\n");
    EXPECT_TRUE(service.asked.size() >= 1u);
}

// Files made by ffmpeg and tagged by metaflac, indexed as a scan does, then
// checked against a MusicBrainz stand-in on 127.0.0.1 reached through the
// real HTTP client, with the real pacing.
TEST_F(ArtistCheckTest, ImportedFilesCheckedAgainstAStandInGiveRulesLinksAndCounters) {
    namespace fs = std::filesystem;
    const fs::path music = db.dir() / "music";
    fs::create_directories(music);
    // The title is set to the file name so that the SQL below can find a track by it. metaflac
    // runs once per value, and each --set-tag adds another ARTISTS field instead of replacing the
    // previous one.
    auto flac = [&](const std::string& name, const std::string& artist, std::vector<std::string> artists) {
        const fs::path file = music / name;
        must_run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=0.2:sample_rate=44100",
                  "-metadata", "title=" + name, "-metadata", "artist=" + artist, file.string()});
        for (const auto& value : artists) must_run({"metaflac", "--set-tag=ARTISTS=" + value, file.string()});
        return file;
    };
    const auto duo = flac("duo.flac", "Simon & Garfunkel", {"Simon", "Garfunkel"});
    flac("hall.flac", "Hall & Oates", {});
    flac("ewf.flac", "Earth, Wind & Fire", {});
    const auto context = lib::app_covers_dir(db.dir().path(), db.pool());
    for (const char* name : {"duo.flac", "hall.flac", "ewf.flac"})
        lib::index_path((music / name).string(), std::nullopt, context, 1);
    // The file was tagged again after the import: only the file itself
    // still says who plays, and the import linked the whole credit.
    db.db().execute_script(
        "UPDATE library_tracks SET tags = NULL WHERE title = 'duo.flac';"
        "INSERT INTO artists (id, name, name_normalized, sort_name) VALUES ('sg', 'Simon & Garfunkel', "
        "'simon garfunkel', 'Simon & Garfunkel');"
        "INSERT OR IGNORE INTO library_artists (library_id, artist_id) VALUES (1, 'sg');"
        "UPDATE library_tracks SET artist_id = 'sg' WHERE title = 'duo.flac';"
        "DELETE FROM library_track_artists WHERE library_track_id = (SELECT id FROM library_tracks WHERE title = "
        "'duo.flac');"
        "INSERT INTO library_track_artists (library_id, library_track_id, artist_id) SELECT 1, id, 'sg' FROM "
        "library_tracks WHERE title = 'duo.flac'");

    tavrelo::test::LoopbackHttpServer musicbrainz([](const tavrelo::test::SeenRequest& request,
                                                     tavrelo::test::LoopbackConnection& connection) {
        // The target is still percent-encoded here, so the encoded form is what must be searched
        // for. The reply spells neither name nor alias exactly as asked; the alias writes "and"
        // for "&", and the verdict expected below is still whole.
        if (request.target.find("Hall%20%26%20Oates") != std::string::npos)
            connection.respond(200, R"({"artists":[{"name":"Daryl Hall & John Oates",
                "aliases":[{"name":"Hall and Oates","sort-name":"Hall and Oates"}]}]})");
        else
            connection.respond(200, R"({"count":0,"artists":[]})");
    });
    // Must be in place before the client is created, so that its requests go to the loopback
    // server.
    tavrelo::test::ServiceConfigHome services{{{"musicbrainz_url", musicbrainz.base()}}};
    auto client = lib::musicbrainz_client(*db.pool());
    lib::run_artist_check(*db.pool(), client, recorder());

    EXPECT_EQ(events.back().second, R"({"run_id":1,"error":null})");
    // The tags column of duo.flac is NULL by now, so its 'tag' verdict comes from reading the
    // ARTISTS fields in the file. The unknown name keeps its finest split as parts.
    EXPECT_EQ(db.cli("SELECT name, decision, COALESCE(parts, '-'), source FROM artist_split_rules ORDER BY name_key"),
              "Earth, Wind & Fire|unknown|[\"Earth\",\"Wind\",\"Fire\"]|musicbrainz\n"
              "Hall & Oates|whole|-|musicbrainz\n"
              "Simon & Garfunkel|split|[\"Simon\",\"Garfunkel\"]|tag\n");
    // Whole name first, then "Earth" (the first grouping stops there), then
    // "Earth, Wind"; the memo spares "Earth" the third time.
    EXPECT_EQ(musicbrainz.request_count(), 4u);
    EXPECT_EQ(db.cli("SELECT a.name FROM library_track_artists l JOIN artists a ON a.id = l.artist_id JOIN "
                     "library_tracks t ON t.id = l.library_track_id WHERE t.title = 'duo.flac' ORDER BY a.name"),
              "Garfunkel\nSimon\n");
    // The single track counts for Simon, the first part, alone. Garfunkel is linked to it but has
    // a total of 0, and the former joint artist keeps its row with its total brought down to 0.
    EXPECT_EQ(db.cli("SELECT a.name, la.total_tracks FROM library_artists la JOIN artists a ON a.id = la.artist_id "
                     "WHERE a.name IN ('Simon', 'Garfunkel', 'Simon & Garfunkel') ORDER BY a.name"),
              "Garfunkel|0\nSimon|1\nSimon & Garfunkel|0\n");
    // SQLite returns one row per broken reference, so empty output means that relinking left no
    // dangling ids.
    EXPECT_EQ(db.cli("PRAGMA foreign_key_check"), "");
}

}  // namespace
