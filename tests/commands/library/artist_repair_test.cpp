// Rebuilding artist links from the stored artist tags through the real
// command table: the counters, a second run that finds nothing to do, the
// library filter, and a failure that leaves the catalogue as it was.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

#include "commands/library/browse_support.hpp"
#include "service/library/artist_split.hpp"

namespace tavrelo::test {
namespace {

namespace json = boost::json;

// The seeded catalogue decides every counter below. Library 1 holds t1 to t6 and library 2 only
// t7, so a track added here or moved between libraries changes the expected reports.
class ArtistRepairTest : public BrowseTest {
protected:
    void SetUp() override {
        service::library::replace_split_rules({});
        library(1);
        library(2);
        artist("old", "Old");
        tagged("t1", "Alice; Bob", "old");  // two artists; "old" was its credit
        credit("t1", "old");
        tagged("t2", "Beyoncé");
        tagged("t3", "Beyonce");
        tagged("t4", "   ", "old");
        // t5 gets no cache row, so it has no stored artist tag at all, unlike t4, whose tag exists
        // but is blank.
        TrackRow bare;
        bare.id = "t5";
        bare.title = "t5";
        bare.artist_id = "old";
        bare.with_cache = false;
        track(bare);
        tagged("t6", "!!!", "old");
        tagged("t7", "Carol", {}, 2);
    }
    void TearDown() override { service::library::replace_split_rules({}); }

    void tagged(const std::string& id, const std::string& tag, std::optional<std::string> main = {},
                std::int64_t library_id = 1) {
        TrackRow t;
        t.id = id;
        t.title = id;
        t.library_id = library_id;
        t.artist_id = std::move(main);
        t.cache_artist = tag;
        track(t);
    }

    // The argument is pasted into the JSON without quotes, so "1" becomes a number and "null" a
    // JSON null, which covers all libraries: 7 tracks seen instead of 6.
    std::string repair(std::string_view library) {
        return call("repair_artist_links", R"({"libraryId":)" + std::string(library) + "}");
    }

    // Prints one line per track as id, main artist and sorted credits, then the two table counts.
    // A track without credits ends in an empty field, as in "t4|Old|".
    std::string catalogue() {
        return cli("SELECT id, COALESCE((SELECT name FROM artists WHERE id = t.artist_id), '-'), "
                   "(SELECT group_concat(a.name, ',') FROM (SELECT a.name FROM library_track_artists l JOIN artists a "
                   "ON a.id = l.artist_id WHERE l.library_track_id = t.id ORDER BY a.name) a) "
                   "FROM library_tracks t ORDER BY id; "
                   "SELECT COUNT(*) FROM artists; SELECT COUNT(*) FROM library_artists");
    }
};

TEST_F(ArtistRepairTest, RebuildsLinksOnceAndTheSecondRunFindsNothing) {
    // First run: Alice and Bob for t1 plus Beyoncé for t2 and t3 make four links but three
    // artists, and those three tracks change main artist. The first null run adds just Carol for
    // t7.
    struct Run {
        const char* library;
        const char* report;
    } runs[] = {
        {"1", R"({"tracks_seen":6,"tracks_multi":1,"links_created":4,"artists_created":3,"main_artist_fixed":3})"},
        {"1", R"({"tracks_seen":6,"tracks_multi":1,"links_created":0,"artists_created":0,"main_artist_fixed":0})"},
        {"null", R"({"tracks_seen":7,"tracks_multi":1,"links_created":1,"artists_created":1,"main_artist_fixed":1})"},
        {"null", R"({"tracks_seen":7,"tracks_multi":1,"links_created":0,"artists_created":0,"main_artist_fixed":0})"},
    };
    for (const auto& run : runs) EXPECT_EQ(repair(run.library), std::string("ok:") + run.report) << run.library;

    // The old credit stays; blank, missing and punctuation-only tags change
    // nothing; both spellings share the artist first stored.
    EXPECT_EQ(catalogue(),
              "t1|Alice|Alice,Bob,Old\n"
              "t2|Beyoncé|Beyoncé\n"
              "t3|Beyoncé|Beyoncé\n"
              "t4|Old|\n"
              "t5|Old|\n"
              "t6|Old|\n"
              "t7|Carol|Carol\n"
              "5\n"
              "5\n");
}

TEST_F(ArtistRepairTest, AFailureOnALaterTrackLeavesTheCatalogueUntouched) {
    const std::string before = catalogue();
    // The abort comes while main artists are being corrected, so an unchanged catalogue afterwards
    // means that whatever was written before t3 was undone too.
    sql("CREATE TRIGGER refuse_t3 BEFORE UPDATE OF artist_id ON library_tracks WHEN NEW.id = 't3' "
        "BEGIN SELECT RAISE(ABORT, 'refus'); END");
    std::string failure = repair("null");
    EXPECT_TRUE(failure.starts_with("Correction de l'artiste : ") && failure.ends_with("refus")) << failure;
    EXPECT_EQ(catalogue(), before);

    sql("DROP TRIGGER refuse_t3");
    // This trigger stops a different step, the insertion of a credit. t7 is in library 2, so the
    // run must cover all libraries to reach it.
    sql("CREATE TRIGGER refuse_link BEFORE INSERT ON library_track_artists WHEN NEW.library_track_id = 't7' "
        "BEGIN SELECT RAISE(ABORT, 'lien'); END");
    failure = repair("null");
    EXPECT_TRUE(failure.starts_with("Liaison piste ↔ artiste : ") && failure.ends_with("lien")) << failure;
    EXPECT_EQ(catalogue(), before);
}

}  // namespace
}  // namespace tavrelo::test
