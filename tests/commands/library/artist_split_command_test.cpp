// The artist-split commands through the real command table: the doubt
// test, the check flag, the composer configuration and the user's own
// decisions with the relinking they start, read back by sqlite3.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/library/browse_support.hpp"
#include "support/loopback_http_server.hpp"
#include "support/service_config.hpp"
#include "service/library/artist_split.hpp"

namespace tavrelo::test {
namespace {

namespace json = boost::json;

// Starts with two libraries and no artist. The split rules live in memory shared by the whole test
// process, so they are emptied on both sides of each test; a rule left behind would change how the
// next one splits names.
class ArtistSplitCommandTest : public BrowseTest {
protected:
    void SetUp() override {
        library(1);
        library(2);
        service::library::replace_split_rules({});
    }
    void TearDown() override { service::library::replace_split_rules({}); }

    // "name|main" for a track, then its credited artists by name.
    std::string links(std::string_view track) {
        // The first line of the result is the main artist, or "-" if there is none, and each
        // further line is one credit. "A\nA\nB\n" thus means main artist A, credited with A and B.
        const std::string id = sql_text(std::string(track));
        return cli("SELECT COALESCE((SELECT name FROM artists WHERE id = t.artist_id), '-') FROM library_tracks t "
                   "WHERE t.id = " + id + "; SELECT a.name FROM library_track_artists l JOIN artists a ON a.id = "
                   "l.artist_id WHERE l.library_track_id = " + id + " ORDER BY a.name");
    }
};

TEST_F(ArtistSplitCommandTest, DoubtFlagAndComposerConfigAnswerWithoutTheDatabase) {
    EXPECT_EQ(call("artist_is_doubtful", R"({"name":"Simon & Garfunkel"})"), "ok:true");
    EXPECT_EQ(call("artist_is_doubtful", R"({"name":"A,,B"})"), "ok:false");
    // The two failures differ in what they must name: a value of the wrong type names the command,
    // an absent one names the missing argument.
    EXPECT_NE(error("artist_is_doubtful", R"({"name":3})").find("artist_is_doubtful"), std::string::npos);
    EXPECT_NE(error("artist_is_doubtful", "{}").find("name"), std::string::npos);

    EXPECT_EQ(call("artist_check_running"), "ok:false");
    // The flag is set by hand, so no check has to run. It is global to the process and must be
    // lowered again, or a later start would answer "busy".
    service::library::ARTIST_CHECK_RUNNING = true;
    EXPECT_EQ(call("artist_check_running"), "ok:true");
    service::library::ARTIST_CHECK_RUNNING = false;

    auto config = ok("composer_split_config", "{}");
    EXPECT_EQ(config.at("junk").as_array().size(), 14u);
    EXPECT_EQ(config.at("junk").as_array()[0], "-");
    EXPECT_TRUE(config.at("rules").as_object().empty());
    // The rules are replaced in memory and no row is written, so seeing them in the next answer
    // shows that the configuration is read from memory each time it is asked for.
    service::library::replace_split_rules({{"a & b", {"A", "B"}}});
    config = ok("composer_split_config", "{}");
    EXPECT_EQ(json::serialize(config.at("rules")), R"({"a & b":["A","B"]})");
}

TEST_F(ArtistSplitCommandTest, BadDecisionsAreRefusedBeforeAnyWrite) {
    struct Case {
        const char* args;
        const char* answer;
    };
    // Decisions are compared with their exact letter case, and "unknown" is refused although the
    // rules table can hold it. A blank part does not count as an artist, so ["A","   "] has one
    // part and fails like ["A"].
    const Case cases[] = {
        {R"({"name":"A & B","decision":"Whole","parts":[]})", "décision inconnue : Whole"},
        {R"({"name":"A & B","decision":"unknown","parts":["A","B"]})", "décision inconnue : unknown"},
        {R"({"name":"A & B","decision":"split","parts":["A"]})", "Au moins deux artistes pour séparer"},
        {R"({"name":"A & B","decision":"split","parts":["A","   "]})", "Au moins deux artistes pour séparer"},
    };
    for (const auto& c : cases) EXPECT_EQ(call("artist_rule_set", c.args), c.answer) << c.args;
    EXPECT_NE(error("artist_rule_set", R"({"name":"A & B","decision":"split","parts":"A,B"})").find("parts"),
              std::string::npos);
    // The count covers all the refused calls above: one that saved its rule before checking the
    // parts would leave a row here.
    EXPECT_EQ(cli("SELECT COUNT(*) FROM artist_split_rules"), "0\n");
}

TEST_F(ArtistSplitCommandTest, SplitRelinksLocalTracksAtOnceAndWholeKeepsTheRun) {
    // Written directly because artist() would store "sg-key" as the normalized name. The artist
    // also needs a row in both libraries, since the counters are compared for each library further
    // down.
    sql("INSERT INTO artists (id, name, name_normalized, sort_name) VALUES "
        "('sg', 'Simon & Garfunkel', 'simon garfunkel', 'Simon & Garfunkel')");
    sql("INSERT INTO library_artists (library_id, artist_id) VALUES (1, 'sg'), (2, 'sg')");
    // The four tracks share a main artist and differ in what should protect them or not: t1
    // carries the plain tag, t2 another letter case with a "feat." and its own ARTISTS tags, r1 a
    // remote path, and o1 an unrelated cache tag.
    TrackRow t1{.id = "t1", .title = "Boxer", .artist_id = "sg", .cache_artist = "Simon & Garfunkel"};
    TrackRow t2{.id = "t2", .library_id = 2, .title = "Cecilia", .artist_id = "sg",
                .tags = R"({"custom_tags":[["ARTISTS","Paul"],["ARTISTS","Art"]]})",
                .cache_artist = "simon & GARFUNKEL feat. X"};
    TrackRow remote{.id = "r1", .title = "Remote", .artist_id = "sg", .path = "remote://7/r1",
                    .cache_artist = "Simon & Garfunkel"};
    TrackRow other{.id = "o1", .title = "Other", .artist_id = "sg", .cache_artist = "Someone"};
    for (const auto& t : {t1, t2, remote, other}) track(t);
    credit("t1", "sg");
    credit("r1", "sg");

    // The blanks around the name and the empty middle part are there to be cleaned: the stored row
    // has the trimmed name, a lower-case key and two trimmed parts.
    EXPECT_EQ(call("artist_rule_set",
                   R"({"name":"  Simon & Garfunkel ","decision":"split","parts":["Paul Simon","","Art Garfunkel "]})"),
              "ok:null");
    EXPECT_EQ(cli("SELECT name_key, name, parts, source, run_id IS NULL FROM artist_split_rules"),
              "simon & garfunkel|Simon & Garfunkel|[\"Paul Simon\",\"Art Garfunkel\"]|user|1\n");
    // The first part given becomes the main artist, while the credits are listed by name, hence
    // Paul Simon first and again last.
    EXPECT_EQ(links("t1"), "Paul Simon\nArt Garfunkel\nPaul Simon\n");
    // Two ARTISTS values win over every rule.
    EXPECT_EQ(links("t2"), "Paul\nArt\nPaul\n");
    // The remote track has the same tag as t1 and still keeps its old main artist and credit: the
    // relinking passes over it.
    EXPECT_EQ(links("r1"), "Simon & Garfunkel\nSimon & Garfunkel\n");
    // o1 never had a credit, so its main artist is the single line. With r1 it makes up the 2
    // tracks left to the old artist in library 1; totals count main artists and not credits, which
    // is why Art Garfunkel stands at 0.
    EXPECT_EQ(links("o1"), "Simon & Garfunkel\n");
    // The old artist keeps its rows; its counters follow the tracks.
    EXPECT_EQ(cli("SELECT l.library_id, a.name, l.total_tracks FROM library_artists l JOIN artists a ON "
                  "a.id = l.artist_id ORDER BY l.library_id, a.name"),
              "1|Art Garfunkel|0\n1|Paul Simon|1\n1|Simon & Garfunkel|2\n2|Art|0\n2|Paul|1\n2|Simon & Garfunkel|0\n");
    // SQLite prints one row per dangling reference here, so empty output means that the relinking
    // left none.
    EXPECT_EQ(cli("PRAGMA foreign_key_check"), "");
    // The next import sees the rule without a restart.
    const auto rules = service::library::split_rules_snapshot();
    // The map is looked up by the trimmed, lower-case key, not by the name as the user typed it.
    ASSERT_TRUE(rules->contains("simon & garfunkel"));

    // A check run's rule keeps its run when the user settles it.
    sql("INSERT INTO artist_check_runs (id) VALUES (12)");
    // Dresses the saved rule up as one left by check run 12, with an old date so that the next
    // write shows in updated_at.
    sql("UPDATE artist_split_rules SET source = 'musicbrainz', run_id = 12, updated_at = '2000-01-01 00:00:00'");
    // Another letter case of the name reaches the same key, so the row is rewritten rather than
    // doubled: its parts become NULL and its source "user", while run_id stays 12.
    EXPECT_EQ(call("artist_rule_set", R"({"name":"SIMON & GARFUNKEL","decision":"whole","parts":[]})"), "ok:null");
    EXPECT_EQ(cli("SELECT name, decision, parts IS NULL, source, run_id, updated_at > '2000' FROM "
                  "artist_split_rules"),
              "SIMON & GARFUNKEL|whole|1|user|12|1\n");
    // "whole" undoes the split: both part credits are gone and the track points to the artist that
    // had been kept in the table.
    EXPECT_EQ(links("t1"), "Simon & Garfunkel\nSimon & Garfunkel\n");
}

// The rule's key is lowered with accents included, to "élodie & marc", but tags are lowered by
// SQLite, for ASCII letters only. "élodie & MARC" therefore matches, while "Élodie & Marc" becomes
// "Élodie & marc" and does not, even though it is spelled exactly like the rule's name.
TEST_F(ArtistSplitCommandTest, TheSearchFoldsOnlyAsciiCaseAndKeepsQuotesAndWildcardsAsData) {
    struct Case {
        const char* id;
        const char* cache_artist;
        bool relinked;
    };
    const Case cases[] = {
        {"e1", "élodie & MARC", true},
        {"e2", "Élodie & Marc", false},  // SQLite's LOWER leaves "É" as it is
        {"e3", "ÉLODIE & MARC", false},
    };
    artist("old", "Old");
    for (const auto& c : cases) {
        track(TrackRow{.id = c.id, .title = c.id, .artist_id = "old", .cache_artist = c.cache_artist});
        credit(c.id, "old");
    }
    EXPECT_EQ(call("artist_rule_set", R"({"name":"Élodie & Marc","decision":"split","parts":["Élodie","Marc"]})"),
              "ok:null");
    for (const auto& c : cases) {
        // Each track starts with main artist Old and one credit for Old, so any other text means
        // that it was relinked.
        const bool changed = links(c.id) != "Old\nOld\n";
        EXPECT_EQ(changed, c.relinked) << c.cache_artist << ": " << links(c.id);
    }
    EXPECT_EQ(links("e1"), "Élodie\nMarc\nÉlodie\n");

    // Quotes, "%" and "_" in a name match only themselves.
    track(TrackRow{.id = "q1", .title = "q1", .artist_id = "old", .cache_artist = "O'Neil 100% & _Co"});
    // q2 differs from q1 only where the name has "%" and "_". Used as a LIKE pattern the name
    // would match both, with "X" for "%" and "a" for "_"; q2 must stay with Old.
    track(TrackRow{.id = "q2", .title = "q2", .artist_id = "old", .cache_artist = "O'Neil 100X & aCo"});
    EXPECT_EQ(call("artist_rule_set", R"({"name":"o'neil 100% & _co","decision":"split","parts":["O'Neil","Co"]})"),
              "ok:null");
    EXPECT_EQ(links("q1"), "O'Neil\nCo\nO'Neil\n");
    // A single line, because q2 was given a main artist but no credit.
    EXPECT_EQ(links("q2"), "Old\n");
}

TEST_F(ArtistSplitCommandTest, AFailedRelinkLeavesEveryLinkButKeepsTheRule) {
    // artist() also adds the library_artists row, and the trigger below needs it: a row trigger
    // fires only when the update finds a row.
    artist("ab", "A & B");
    track(TrackRow{.id = "t1", .title = "x", .artist_id = "ab", .cache_artist = "A & B"});
    credit("t1", "ab");
    // Blocks the recount of tracks, a step that touches library_artists after the rule is saved,
    // so the failure falls between saving the rule and completing the relink.
    sql("CREATE TRIGGER refuse_recount BEFORE UPDATE OF total_tracks ON library_artists "
        "BEGIN SELECT RAISE(ABORT, 'recount refused'); END");
    const std::string failure = call("artist_rule_set", R"({"name":"A & B","decision":"split","parts":["A","B"]})");
    EXPECT_TRUE(failure.ends_with("recount refused")) << failure;
    EXPECT_EQ(failure.find("ok:"), std::string::npos);
    EXPECT_EQ(links("t1"), "A & B\nA & B\n");
    // Only "A & B" is left: the rows for A and B are undone together with the links.
    EXPECT_EQ(cli("SELECT COUNT(*) FROM artists"), "1\n");
    // The decision outlives the failed relink, so the user's choice is not lost.
    EXPECT_EQ(cli("SELECT decision FROM artist_split_rules"), "split\n");
    sql("DROP TRIGGER refuse_recount");
    // Sending the same decision again is enough to finish the work, although its rule is already
    // stored.
    EXPECT_EQ(call("artist_rule_set", R"({"name":"A & B","decision":"split","parts":["A","B"]})"), "ok:null");
    EXPECT_EQ(links("t1"), "A\nA\nB\n");
}

TEST_F(ArtistSplitCommandTest, CheckingOneNameAsksTheConfiguredMusicBrainz) {
    // Knows a single question, recognised by the percent-encoded "A & B" in the target. Anything
    // else gets a 400 with an error body, which the second half of the test relies on.
    LoopbackHttpServer musicbrainz([](const SeenRequest& request, LoopbackConnection& connection) {
        if (request.target.find("A%20%26%20B") != std::string::npos)
            connection.respond(200, R"({"artists":[{"name":"A and B","score":100}]})");
        else
            connection.respond(400, R"({"error":"bad query"})");
    });
    // Has to stay in scope for both checks: it is what directs the MusicBrainz address to the
    // loopback server.
    tavrelo::test::ServiceConfigHome services{{{"musicbrainz_url", musicbrainz.base()}}};

    // A name without doubt is answered on the spot. The request count read after the next call is
    // still 1, so nothing was sent for it.
    EXPECT_EQ(call("artist_check_name", R"({"name":"Adele"})"), "not_doubtful");
    // The number after "ok:" is the id of the check run made for this one name; the stored rule
    // carries the same run_id.
    EXPECT_EQ(call("artist_check_name", R"({"name":"A & B"})"), "ok:1");
    ASSERT_EQ(musicbrainz.request_count(), 1u);
    const auto seen = musicbrainz.requests().front();
    EXPECT_EQ(seen.target.rfind("/ws/2/artist?query=", 0), 0u) << seen.target;
    EXPECT_TRUE(seen.target.ends_with("&limit=10&fmt=json")) << seen.target;
    // MusicBrainz asks clients to identify themselves by User-Agent, so the header is compared in
    // full.
    EXPECT_EQ(seen.headers.at("user-agent"), "Tavrelo/0.4.3 ( https://tavrelo.app )");
    // The server's "A and B" settles "A & B" as one artist: the two spellings of the conjunction
    // count as the same name, and the rule keeps the name that was asked.
    EXPECT_EQ(cli("SELECT name, decision, source, run_id FROM artist_split_rules"), "A & B|whole|musicbrainz|1\n");

    // A refused question is recorded in the run, not thrown.
    EXPECT_EQ(call("artist_check_name", R"({"name":"C & D"})"), "ok:2");
    // The refused run is closed like the other one, with finished_at set, but its checked count
    // stays 0 and the server's message is kept in its error column.
    EXPECT_EQ(cli("SELECT id, checked, error, finished_at IS NOT NULL FROM artist_check_runs ORDER BY id"),
              "1|1||1\n2|0|MusicBrainz : bad query|1\n");
}

// A start of the real program (tavrelo_invoke) on a catalogue with legacy
// albums, one of whose folder an album of the same title already has: one
// start merges them into it and consolidates the others, with no warning;
// the next start finds nothing to do.
TEST_F(ArtistSplitCommandTest, ALegacyCatalogueConsolidatesInOneStartEvenOnACollidingFolder) {
    artist("p", "Pat");
    artist("q", "Quinn");
    artist("r", "Rae");
    // x1 and x2 share a title but not an artist, and their tracks lie in CD1 and CD2 of one
    // folder, /music/X. z1 is alone in its folder, so it has nothing to merge with.
    album("x1", "album", "p");
    album("x2", "album", "q");
    album("z1", "other", "r");
    track(TrackRow{.id = "t1", .title = "a", .artist_id = "p", .album_id = "x1", .path = "/music/X/CD1/01.flac"});
    track(TrackRow{.id = "t2", .title = "b", .artist_id = "q", .album_id = "x2", .path = "/music/X/CD2/01.flac"});
    track(TrackRow{.id = "t3", .title = "c", .artist_id = "r", .album_id = "z1", .path = "/music/Z/01.flac"});
    // An album without a folder is what makes it a legacy one here. This runs before the album
    // "old" is added, which gets its folder just below.
    sql("UPDATE library_albums SET album_dir = NULL");
    // Runs the built program in a process of its own, on the test's data folder. The command
    // passed is a mere query; the consolidation under test happens while the program starts.
    auto start = [&] {
        return run_process({built_program("tavrelo_invoke").string(), "artist_check_running", "{}"},
                           {{"HOME", home.string()}, {"XDG_DATA_HOME", (root / "data").string()}});
    };

    album("old", "album", "r");
    // "old" owns /music/X without having any track, so giving x1 or x2 that folder would collide
    // with it.
    sql("UPDATE library_albums SET album_dir = '/music/X' WHERE id = 'old'");
    auto first = start();
    EXPECT_EQ(first.exit_code, 0) << first.err;
    // A failed consolidation would show up as this warning and not as an exit code, so both are
    // looked at.
    EXPECT_EQ(first.err.find("⚠️ Rassemblement des albums"), std::string::npos) << first.err;
    EXPECT_EQ(cli("SELECT b.id, b.album_dir, b.album_type, a.name, b.total_tracks FROM library_albums b JOIN artists "
                  "a ON a.id = b.artist_id ORDER BY b.id"),
              "old|/music/X|compilation|Various Artists|2\nz1|/music/Z|album|Rae|1\n");
    // Both tracks moved to "old" and x1 and x2 are gone. Since the tracks have different artists,
    // the merged album became a compilation by Various Artists with 2 tracks.
    EXPECT_EQ(cli("SELECT id, library_album_id FROM library_tracks ORDER BY id"), "t1|old\nt2|old\nt3|z1\n");
    EXPECT_EQ(cli("PRAGMA foreign_key_check"), "");

    // Whole rows are kept for comparison, so a second start that rewrote any column of an album or
    // a track would be noticed.
    const std::string after = cli("SELECT * FROM library_albums ORDER BY id; SELECT * FROM library_tracks ORDER BY id");
    auto second = start();
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.err.find("Albums rassemblés"), std::string::npos) << second.err;
    EXPECT_EQ(cli("SELECT * FROM library_albums ORDER BY id; SELECT * FROM library_tracks ORDER BY id"), after);
}

TEST_F(ArtistSplitCommandTest, OneCheckRunsAtATimeAndAFinishedOneFreesTheStart) {
    // Raising the flag by hand stands for a check in progress. The refused start must neither
    // lower it nor add a run, as the two lines after the answer verify.
    service::library::ARTIST_CHECK_RUNNING = true;
    EXPECT_EQ(call("artist_check_start"), "busy");
    EXPECT_TRUE(service::library::ARTIST_CHECK_RUNNING.load());  // the running check goes on
    EXPECT_EQ(cli("SELECT COUNT(*) FROM artist_check_runs"), "0\n");

    service::library::ARTIST_CHECK_RUNNING = false;
    // The answer comes without waiting for the check, which is why the test then polls the flag.
    EXPECT_EQ(call("artist_check_start"), "ok:null");
    // No doubtful name: the run ends on its own and frees the flag.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The deadline turns a check that never ends into a failed assertion instead of a hang. The
    // run's row is read only after the flag falls, when its finished_at can be expected.
    while (service::library::ARTIST_CHECK_RUNNING.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(service::library::ARTIST_CHECK_RUNNING.load());
    EXPECT_EQ(cli("SELECT COUNT(*), finished_at IS NOT NULL FROM artist_check_runs"), "1|1\n");
    // A second start is accepted as soon as the first has ended, which shows that the flag was
    // really given back.
    EXPECT_EQ(call("artist_check_start").rfind("ok:", 0), 0u);
    while (service::library::ARTIST_CHECK_RUNNING.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Waiting here as well keeps a background check from running on into the teardown and the next
    // test.
    ASSERT_FALSE(service::library::ARTIST_CHECK_RUNNING.load());
}

TEST_F(ArtistSplitCommandTest, TheReportListsARunsDecisionsEveryUndecidedRuleAndTheirPortraits) {
    // Run 2 is the latest and is unfinished, so the report has to pass its NULL finished_at on as
    // a JSON null.
    sql("INSERT INTO artist_check_runs (id, started_at, finished_at, checked, error) VALUES "
        "(1, '2026-01-01 10:00:00', '2026-01-01 10:05:00', 4, NULL), (2, '2026-02-01 10:00:00', NULL, 0, NULL)");
    // Inserts a rule as a check would leave it. The key is simply the name with "-key" added,
    // enough to be distinct for each name used here.
    auto rule = [&](std::string_view name, std::string_view decision, std::optional<std::string> parts,
                    std::optional<std::int64_t> run) {
        sql("INSERT INTO artist_split_rules (name_key, name, decision, parts, source, run_id) VALUES (" +
            sql_text(std::string(name) + "-key") + ", " + sql_text(std::string(name)) + ", " +
            sql_text(std::string(decision)) + ", " + sql_text(parts) + ", 'tag', " + sql_int(run) + ")");
    };
    rule("b & c", "split", R"(["B","Cé"])", 2);
    // Parts that are not valid JSON come out as an empty list, and the report still succeeds. This
    // rule is inserted after "b & c" but listed before it: the lists go by name, not by insertion.
    rule("A & Z", "split", "not json", 2);
    rule("Duo", "whole", {}, 2);
    rule("Odd", "Split", R"(["O","D"])", 2);  // another letter case: in no list
    // Undecided rules are listed whatever their run, but run_unknown counts only those of the run
    // reported. Runs 1 and 2 therefore each show both rules with a count of 1.
    rule("new & one", "unknown", R"(["new","one"])", 2);
    rule("old & one", "unknown", {}, 1);
    rule("kept & one", "whole", {}, 1);
    // artist() stores "duo-key" as the normalized name, so the update puts the real one in place.
    // The blanks in " Duo " do not stop the portrait from being found for the rule "Duo".
    artist("duo", " Duo ", 1, "/img/duo.jpg");
    sql("UPDATE artists SET name_normalized = 'duo' WHERE id = 'duo'");
    artist("ce", "Cé", 1, "/img/ce.jpg");
    sql("UPDATE artists SET name_normalized = 'ce' WHERE id = 'ce'");

    const std::string unknown =
        R"("unknown":[{"name":"new & one","parts":["new","one"],"source":"tag"},)"
        R"({"name":"old & one","parts":[],"source":"tag"}])";
    struct Case {
        const char* args;
        std::string expected;
    } cases[] = {
        {R"({"runId":null})",
         R"({"run":{"id":2,"started_at":"2026-02-01 10:00:00","finished_at":null,"checked":0,"error":null},)"
         R"("split":[{"name":"A & Z","parts":[],"source":"tag"},{"name":"b & c","parts":["B","Cé"],"source":"tag"}],)"
         R"("whole":[{"name":"Duo","parts":[],"source":"tag"}],)" + unknown +
             R"(,"run_unknown":1,"images":{"cé":"/img/ce.jpg","duo":"/img/duo.jpg"}})"},
        {R"({"runId":1})",
         R"({"run":{"id":1,"started_at":"2026-01-01 10:00:00","finished_at":"2026-01-01 10:05:00","checked":4,)"
         R"("error":null},"split":[],"whole":[{"name":"kept & one","parts":[],"source":"tag"}],)" + unknown +
             R"(,"run_unknown":1,"images":{}})"},
        {R"({"runId":7})", R"({"run":null,"split":[],"whole":[],)" + unknown + R"(,"run_unknown":0,"images":{}})"},
    };
    // JSON objects compare equal whatever the order of their keys, so the order of the top-level
    // keys is checked separately below.
    for (const auto& c : cases) {
        const json::value report = ok("artist_check_report", c.args);
        EXPECT_EQ(report, json::parse(c.expected)) << c.args << " → " << json::serialize(report);
        // ok() returns null after a failed command; leaving the round here avoids reading that
        // null as an object.
        if (!report.is_object()) continue;
        std::vector<std::string> keys;
        for (const auto& kv : report.as_object()) keys.emplace_back(kv.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"run", "split", "whole", "unknown", "run_unknown", "images"}));
    }
    // Leaving runId out works like passing null: the latest run is reported.
    EXPECT_EQ(ok("artist_check_report", "{}").at("run").at("id"), 2);
}

}  // namespace
}  // namespace tavrelo::test
