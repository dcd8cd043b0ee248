// Composers, statistics, last scan time, tag keys and cache rows of the
// interface, through the real command table.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "commands/library/browse_support.hpp"
#include "helper/database/sqlite.hpp"
#include "repository/library/library_repository.hpp"

namespace tavrelo::test {
namespace {

namespace json = boost::json;
using Strings = std::vector<std::string>;

// Fixture for the tests in this suite: SetUp creates library 1 before each of them, so a test only
// adds what it needs. The two helpers build tracks whose interest lies in their tags.
class FiguresTest : public BrowseTest {
protected:
    void SetUp() override { library(1); }
    // Title and id are the same, so a row can be recognised by either. An argument left out stays
    // an empty optional: no tags, no album or no duration.
    void tagged(std::string id, std::optional<std::string> tags, std::optional<std::string> album = {},
                std::optional<double> duration = {}) {
        TrackRow t;
        t.id = id;
        t.title = id;
        t.tags = tags;
        t.album_id = album;
        t.duration = duration;
        track(t);
    }
    // Goes through json::serialize rather than pasting text, so quotes or backslashes in a name
    // are escaped.
    static std::string composer(std::string_view name) {
        return json::serialize(json::object{{"composer", name}});
    }
};

// ---- composers -------------------------------------------------------------------

TEST_F(FiguresTest, ComposersGroupByNameKeyAndFindTheirTracksByAnyFormOfTheName) {
    EXPECT_EQ(ok("get_composers", R"({"libraryId":1})"), json::array());
    artist("bach-artist", "J. S. Bach");
    // The key is forced to 'bach' while the display name stays "J. S. Bach". The composer "Bach"
    // can then only be linked to this artist through the key, not through the name.
    sql("UPDATE artists SET name_normalized = 'bach' WHERE id = 'bach-artist'");
    artist("ar", "Ar");
    album("b", "Bee", "ar");
    album("a", "Aye", "ar");
    tagged("t1", composer("Bach"), "b", 100.0);
    tagged("t2", composer("bach"), "b", 20.0);
    // One tag names two composers, parted by a semicolon. This track counts for "J.S. Bach" and
    // again for Mozart.
    tagged("t3", composer("J.S. Bach; Mozart"), "a");
    tagged("t4", composer("Mozart"));  // no album
    // A placeholder and a blank name are no composers: neither adds to the three names expected
    // below.
    tagged("t5", composer("Unknown"));
    tagged("t6", composer("   "));
    // The numbers follow the expected answer t1, t2 within album b.
    sql("UPDATE library_tracks SET track_number = 2 WHERE id = 't2'");
    sql("UPDATE library_tracks SET track_number = 1 WHERE id = 't1'");
    sql("INSERT INTO composer_images (name_key, image_url) VALUES ('mozart', '/p/mozart.jpg'), ('bach', '')");

    auto list = ok("get_composers", R"({"libraryId":1})").as_array();
    std::map<std::string, json::object> by_name;
    // Keyed by name because the order of the list is not what is tested here.
    for (const auto& c : list) by_name[std::string(c.at("name").as_string())] = c.as_object();
    ASSERT_EQ(by_name.size(), 3u);
    const auto& bach = by_name.at("Bach");  // "Bach" and "bach" once each: the smaller form
    EXPECT_EQ(bach.at("total_tracks"), 2);
    // t1 and t2 share album b, so two tracks make one album, and 100 + 20 gives the 120 seconds
    // below.
    EXPECT_EQ(bach.at("total_albums"), 1);
    EXPECT_DOUBLE_EQ(bach.at("total_duration").as_double(), 120.0);
    EXPECT_EQ(bach.at("artist_id"), "bach-artist");
    EXPECT_TRUE(bach.at("thumbnail_path").is_null());  // an empty portrait is none
    const auto& mozart = by_name.at("Mozart");
    // t4 and the second half of t3's tag. Only t3 has an album, hence one album for two tracks.
    EXPECT_EQ(mozart.at("total_tracks"), 2);
    EXPECT_EQ(mozart.at("total_albums"), 1);
    EXPECT_EQ(mozart.at("thumbnail_path"), "/p/mozart.jpg");
    EXPECT_TRUE(mozart.at("artist_id").is_null());
    EXPECT_EQ(by_name.at("J.S. Bach").at("total_tracks"), 1);

    // Any form with the same key finds the same tracks, without album first.
    const auto ids = [&](std::string_view name) {
        Strings out;
        const auto tracks = ok("get_tracks_by_composer", json::serialize(json::object{{"libraryId", 1}, {"name", name}}));
        for (const auto& t : tracks.as_array()) out.emplace_back(t.at("id").as_string());
        return out;
    };
    EXPECT_EQ(ids("BACH"), (Strings{"t1", "t2"}));
    // A leading "The" is dropped when the key is made, so this asks for the same key as "BACH".
    EXPECT_EQ(ids("The Bach"), (Strings{"t1", "t2"}));
    EXPECT_EQ(ids("mozart"), (Strings{"t4", "t3"}));
    // The placeholder is no more searchable than it is listed, though t5 carries it.
    EXPECT_EQ(ids("Unknown"), Strings{});
    // A name made of SQL must be compared as plain text; run as a condition it would return
    // tracks.
    EXPECT_EQ(ids("' OR 1=1 --"), Strings{});
}

// ---- statistics ------------------------------------------------------------------

TEST_F(FiguresTest, StatisticsAgreeWithTheRowsAndFallBackFigureByFigure) {
    auto empty = ok("get_library_stats", R"({"libraryId":1})").as_object();
    EXPECT_EQ(empty.at("total_tracks"), 0);
    // as_double throws on an integer value, so these figures must be doubles even when the library
    // is empty, and not null either.
    EXPECT_EQ(empty.at("avg_bitrate").as_double(), 0.0);
    EXPECT_EQ(empty.at("total_duration_sec").as_double(), 0.0);
    EXPECT_EQ(empty.at("formats"), json::array());
    Strings keys;
    for (const auto& kv : empty) keys.emplace_back(kv.key());
    // boost::json objects keep insertion order, so this fixes the order of the keys as well as
    // their names.
    EXPECT_EQ(keys, (Strings{"total_tracks", "total_albums", "total_artists", "total_genres", "total_duration_sec",
                             "total_size_bytes", "avg_bitrate", "total_play_count", "formats", "top_genres",
                             "top_artists", "top_played", "quality_hires", "quality_lossless", "quality_lossy"}));

    artist("a1", "One");
    artist("a2", "Two");
    artist("idle", "Idle");  // linked, but nothing names it
    album("al", "Al", "a1");
    // Three spellings of Rock must fold into one genre, which with Jazz makes two. The missing bit
    // depth, format and duration each exercise a fallback, and the four rows must end as one
    // hires, one lossless and two lossy.
    const struct {
        const char* id;
        const char* genre;
        std::optional<std::int64_t> bits;
        const char* format;
        std::optional<double> duration;
    } rows[] = {
        {"h", "Rock", 24, "mp3", 100.0}, {"l", "rock", 16, "FLAC", {}}, {"y", "ROCK", 16, "ape", 50.0},
        {"n", "Jazz", {}, nullptr, 10.0},
    };
    for (const auto& r : rows) {
        TrackRow t;
        t.id = r.id;
        t.title = r.id;
        t.genre = r.genre;
        t.bits_per_sample = r.bits;
        // The null format of 'n' is skipped, since a string must not be built from a null pointer.
        if (r.format) t.audio_format = r.format;
        t.duration = r.duration;
        t.artist_id = "a1";
        track(t);
    }
    sql("UPDATE library_cache SET duration = 999 WHERE title = 'l'");  // the cache's length is not counted
    // The CASE has no ELSE, so 'n' gets NULL. Both that NULL and the 0 of 'l' stay out of the
    // average: (320 + 900) / 2 = 610. Counting the zero would give about 407.
    sql("UPDATE library_tracks SET bitrate = CASE id WHEN 'h' THEN 320 WHEN 'l' THEN 0 WHEN 'y' THEN 900 END");
    sql("UPDATE library_tracks SET play_count = 3 WHERE id = 'y'");
    sql("UPDATE library_tracks SET play_count = 5 WHERE id = 'h'");
    credit("h", "a1");  // main and credited: once
    // This credit is the only thing that names "Two", and it is enough to bring total_artists to
    // 2.
    credit("n", "a2");

    auto stats = ok("get_library_stats", R"({"libraryId":1})").as_object();
    EXPECT_EQ(stats.at("total_tracks"), 4);
    EXPECT_EQ(stats.at("total_albums"), 1);
    EXPECT_EQ(stats.at("total_artists"), 2);
    EXPECT_EQ(stats.at("total_genres"), 2);
    // 100 + 50 + 10. The missing duration of 'l' counts as 0 and is not taken from the 999 in the
    // cache.
    EXPECT_DOUBLE_EQ(stats.at("total_duration_sec").as_double(), 160.0);
    EXPECT_EQ(stats.at("total_size_bytes"), 4000);
    EXPECT_DOUBLE_EQ(stats.at("avg_bitrate").as_double(), 610.0);
    EXPECT_EQ(stats.at("total_play_count"), 8);
    EXPECT_EQ(stats.at("quality_hires"), 1);
    EXPECT_EQ(stats.at("quality_lossless"), 1);
    EXPECT_EQ(stats.at("quality_lossy"), 2);
    const auto& genres = stats.at("top_genres").as_array();
    ASSERT_EQ(genres.size(), 2u);
    // Only the count is checked, so the spelling chosen to stand for Rock is left open.
    EXPECT_EQ(genres[0].at("count"), 3);
    // All four tracks have a1 as main artist. The extra credit on 'h' would make it 5 if credits
    // were simply added.
    EXPECT_EQ(stats.at("top_artists").as_array()[0], (json::object{{"name", "One"}, {"count", 4}}));
    const auto& played = stats.at("top_played").as_array();
    // Tracks never played are left out, and 'h' with 5 plays comes before 'y' with 3.
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0].at("title"), "h");
    EXPECT_EQ(played[0].at("artist"), "One");
    std::map<std::string, std::int64_t> formats;
    for (const auto& f : stats.at("formats").as_array())
        formats[std::string(f.at("name").as_string())] = f.at("count").as_int64();
    EXPECT_EQ(formats, (std::map<std::string, std::int64_t>{{"MP3", 1}, {"FLAC", 2}, {"APE", 1}}));  // n: its extension

    // The same figures recomputed by the sqlite3 shell.
    EXPECT_EQ(cli("SELECT COUNT(*), SUM(COALESCE(duration, 0)), SUM(play_count) FROM library_tracks"), "4|160.0|8\n");
}

// ---- one library -----------------------------------------------------------------

TEST_F(FiguresTest, ALibraryCountsOnlyTheArtistsItStillNames) {
    server(3, true);
    // Library 2 is tied to server 3, which supplies the server_name read below; library 1 has
    // none.
    library(2, 1, 3);
    artist("main", "Main");
    artist("feat", "Feat");
    artist("alb", "Alb");
    artist("idle", "Idle");
    // Inserted by hand instead of through artist(), so that no link to the library is made.
    sql("INSERT INTO artists (id, name, name_normalized, sort_name) VALUES ('free', 'Free', 'free', 'Free')");
    album("al", "Al", "alb");
    TrackRow t;
    t.id = "t";
    t.title = "t";
    t.artist_id = "main";
    track(t);
    // The copy keeps everything not overwritten, so it needs an id and a path of its own.
    TrackRow u = t;
    u.id = "u";
    u.path = "/music/u.flac";
    u.artist_id = "free";  // named, but not linked
    track(u);
    credit("t", "feat");
    auto lib = repository::library::fetch_libraries(pool(), 1);
    // Main by its track, Feat by its credit and Alb by its album. Idle is linked but not named,
    // Free is named but not linked: an artist must be both to count.
    EXPECT_EQ(lib.total_artists, 3);
    EXPECT_FALSE(lib.server_name);
    EXPECT_EQ(repository::library::fetch_libraries(pool(), 2).server_name, "S");
    sql("DELETE FROM library_tracks");
    sql("DELETE FROM library_albums");
    // The artists themselves were not deleted. The count falls to 0 because no track, credit or
    // album names them any longer.
    EXPECT_EQ(repository::library::fetch_libraries(pool(), 1).total_artists, 0);
    // An unknown library is an error, not a row of zeros.
    EXPECT_THROW(repository::library::fetch_libraries(pool(), 77), helper::database::DatabaseError);
}

// ---- last scan -------------------------------------------------------------------

TEST_F(FiguresTest, TheLastScanIsTheLatestFolderScanInUtc) {
    EXPECT_EQ(call("get_library_last_scan", R"({"libraryId":1})"), "ok:null");
    // Unlike fetch_libraries, an unknown library gives null here, the same answer as one without
    // folders.
    EXPECT_EQ(call("get_library_last_scan", R"({"libraryId":99})"), "ok:null");
    // A time without offset is read as UTC, and one with an offset is converted: 14:05:07+02:00
    // becomes 12:05:07Z. The fraction is written with 0, 3, 6 or 9 digits, so .5 becomes .500.
    const struct {
        const char* stored;
        const char* answer;
    } cases[] = {
        {"2026-03-09 14:05:07", R"("2026-03-09T14:05:07Z")"},
        {"2026-03-09T14:05:07+02:00", R"("2026-03-09T12:05:07Z")"},
        {"2026-03-09 14:05:07.5", R"("2026-03-09T14:05:07.500Z")"},
        {"2026-03-09 14:05:07.000123", R"("2026-03-09T14:05:07.000123Z")"},
        {"2026-03-09 14:05:07.000000123", R"("2026-03-09T14:05:07.000000123Z")"},
    };
    // A folder never scanned has a NULL time and must not count as a scan.
    sql("INSERT INTO library_dirs (id, library_id, path, name) VALUES ('never', 1, '/n', 'n')");
    EXPECT_EQ(call("get_library_last_scan", R"({"libraryId":1})"), "ok:null");
    // Stays in place through all the cases below, so each answer also shows that the later of two
    // scans wins.
    sql("INSERT INTO library_dirs (id, library_id, path, name, last_scan_at) VALUES ('old', 1, '/o', 'o', "
        "'2000-01-01 00:00:00')");
    sql("INSERT INTO library_dirs (id, library_id, path, name) VALUES ('d', 1, '/d', 'd')");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        sql("UPDATE library_dirs SET last_scan_at = " + sql_text(std::string(c.stored)) + " WHERE id = 'd'");
        EXPECT_EQ(call("get_library_last_scan", R"({"libraryId":1})"), std::string("ok:") + c.answer);
    }
    sql("UPDATE library_dirs SET last_scan_at = 'soon' WHERE id = 'd'");
    // One unreadable time makes the whole command fail, even with a valid one in 'old'. rfind from
    // position 0 tests the prefix only, leaving the detail after it free.
    EXPECT_EQ(error("get_library_last_scan", R"({"libraryId":1})").rfind("Lecture de la dernière analyse impossible : ", 0), 0u);
}

// ---- tag keys --------------------------------------------------------------------

TEST_F(FiguresTest, TagKeysCountFilledValuesAndSkipUnreadableTags) {
    EXPECT_EQ(ok("get_library_tag_keys", R"({"libraryId":1})"), json::array());
    // 0 and false are filled values, blank text is not, and attached_images is never listed. In
    // custom_tags a pair needs a non-blank text value: "num" and "blank" drop out, while a blank
    // key is kept as "custom: " and a third element is ignored.
    tagged("a", R"({"comment":"   ","mood":0,"Zed":false,"attached_images":[1],
                   "custom_tags":[["Ké","v"],[" ","x"],["blank","  "],["num",3],["three","v","extra"]]})");
    // custom_tags as an object adds nothing, so Ké stays at 1. An empty list is not filled, an
    // object with content is.
    tagged("b", R"({"mood":"calm","custom_tags":{"Ké":"v"},"list":[],"obj":{"k":1}})");
    tagged("c", "not json");
    tagged("d", "[1,2]");
    tagged("e", {});
    // Keys met only empty may be listed with 0; the filled ones come first.
    json::array filled;
    const json::value keys = ok("get_library_tag_keys", R"({"libraryId":1})");
    for (const auto& k : keys.as_array())
        if (k.at("filled").as_int64() > 0) filled.push_back(k);
    json::array expected;
    // Highest count first, then byte order: "Z" sorts before "c", and the space in "custom: "
    // before "K".
    for (auto [key, count] : std::vector<std::pair<const char*, int>>{
             {"mood", 2}, {"Zed", 1}, {"custom: ", 1}, {"custom:Ké", 1}, {"custom:three", 1}, {"obj", 1}})
        expected.push_back(json::object{{"key", key}, {"filled", count}});
    EXPECT_EQ(filled, expected);
    // Independent count of one key with SQLite's own JSON functions.
    EXPECT_EQ(cli("SELECT COUNT(*) FROM library_tracks WHERE CASE WHEN json_valid(tags) THEN CASE WHEN "
                  "json_type(tags) = 'object' THEN json_type(tags, '$.mood') END END IN ('integer', 'text')"),
              "2\n");
}

// ---- cache rows ------------------------------------------------------------------

TEST_F(FiguresTest, CacheRowsAreUpsertedFromAStrictPayload) {
    // The unknown key "other" is ignored, the whole number 245 is stored as a real, and a negative
    // size is accepted as it is.
    auto first = ok("create_library_cache", R"({"payload":{"path":"/x.flac","title":"T","thumbnail_path":"/t.jpg",
                                                "duration":245,"file_size":-1,"other":1}})");
    const auto id = first.at("id").as_int64();
    EXPECT_EQ(first.at("title"), "T");
    EXPECT_EQ(first.as_object().size(), 21u);
    EXPECT_EQ(cli("SELECT typeof(duration), file_size FROM library_cache WHERE path = '/x.flac'"), "real|-1\n");

    // The payload may also be an array with one value per field in a fixed order. It starts as 19
    // nulls, and only path, title and track number are filled in.
    json::array values(19);
    values[0] = "/x.flac";
    values[1] = "Again";
    values[7] = 3;
    auto second = ok("create_library_cache", json::serialize(json::object{{"payload", values}}));
    // Same path, same row: the id survives the second call.
    EXPECT_EQ(second.at("id"), id);
    EXPECT_EQ(second.at("title"), "Again");
    EXPECT_EQ(second.at("track_number"), 3);
    EXPECT_TRUE(second.at("thumbnail_path").is_null());  // replaced by the new null

    // Integers must be written as integers, so 3.0 and 1e3 fail despite their whole values, and
    // 2147483648 is one above the 32-bit maximum. A year must not be a number, and keys are
    // case-sensitive, so "Path" leaves the path missing. A one-element array is too short.
    const char* refused[] = {
        R"({"payload":{"path":"/y","track_number":3.0}})",
        R"({"payload":{"path":"/y","track_number":2.5}})",
        R"({"payload":{"path":"/y","bitrate":1e3}})",
        R"({"payload":{"path":"/y","sample_rate":2147483648}})",
        R"({"payload":{"path":"/y","year":2001}})",
        R"({"payload":{"path":null}})",
        R"({"payload":{"Path":"/y"}})",
        R"({"payload":["/y"]})",
        R"({"payload":"/y"})",
    };
    for (const char* args : refused) {
        SCOPED_TRACE(args);
        EXPECT_EQ(error("create_library_cache", args).rfind("invalid args `payload` for command `create_library_cache`: ", 0),
                  0u);
    }
    // One value more than the 19 accepted above.
    json::array twenty(20);
    twenty[0] = "/y";
    EXPECT_NE(error("create_library_cache", json::serialize(json::object{{"payload", twenty}})).find("payload"),
              std::string::npos);
    // Every refusal happens before anything is written.
    EXPECT_EQ(cli("SELECT COUNT(*) FROM library_cache WHERE path = '/y'"), "0\n");
    // The path must be present and not null, but it may be empty.
    EXPECT_EQ(ok("create_library_cache", R"({"payload":{"path":""}})").at("path"), "");
}

}  // namespace
}  // namespace tavrelo::test
