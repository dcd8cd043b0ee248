// Tracks by genre, folder row and folder path; folders with live totals;
// track locations and credits.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <sqlite3.h>

#include <algorithm>

#include <string>
#include <vector>

#include "commands/library/browse_support.hpp"
#include "helper/database/sqlite.hpp"
#include "support/json_fields.hpp"

namespace tavrelo::test {
namespace {

namespace json = boost::json;
using Strings = std::vector<std::string>;

// Works in library 1 with one artist; each test adds the files it needs.
class TrackGroupTest : public BrowseTest {
protected:
    void SetUp() override {
        library(1);
        artist("ar", "Ar");
    }
    // The id doubles as the title, so a list of ids shows which rows came back and in what order.
    // No artist is set here; a test that needs one sets it itself.
    void at(std::string id, std::string path, std::optional<std::string> genre = {},
            std::optional<std::string> album = {}, std::optional<std::int64_t> disc = {},
            std::optional<std::int64_t> number = {}) {
        TrackRow t;
        t.id = id;
        t.title = id;
        t.path = path;
        t.genre = genre;
        t.album_id = album;
        t.disc_number = disc;
        t.track_number = number;
        track(t);
    }
};

TEST_F(TrackGroupTest, AGenreMatchesItsWholeTextWithAsciiCaseIgnored) {
    // "ZED" comes before "alpha" only in byte order, and the ids "up" and "lo" sort the other way
    // round, so the expected order can come neither from a case-blind sort nor from the ids.
    album("up", "ZED", "ar");
    album("lo", "alpha", "ar");
    // r1 is track 1 of disc 2 and r2 is track 2 of disc 1: sorting by track number alone would put
    // r1 first.
    at("r1", "/m/r1.flac", "ROCK", "lo", 2, 1);
    at("r2", "/m/r2.flac", "rock", "lo", 1, 2);
    at("r3", "/m/r3.flac", "Rock", "up");
    at("r4", "/m/r4.flac", "Rock");  // no album: first
    // The text is matched as one genre and is not split at the semicolon, which is why "pop" finds
    // nothing below. The leading space of r6 also counts, so "Rock" leaves it out.
    at("r5", "/m/r5.flac", "rock; pop");
    at("r6", "/m/r6.flac", " Rock");
    at("e1", "/m/e1.flac", "Électro");
    at("e2", "/m/e2.flac", "électro");
    const struct {
        const char* genre;
        Strings ids;
    } cases[] = {
        {"Rock", {"r4", "r3", "r2", "r1"}},  // no album, "ZED" < "alpha", then disc 1 before 2
        {"rock; POP", {"r5"}},
        {"pop", {}},
        {"électro", {"e2"}},
        {"ÉLECTRO", {"e1"}},  // only ASCII letters fold: "Électro", not "électro"
        {"%", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.genre);
        EXPECT_EQ(field(ok("get_tracks_by_genre", json::serialize(json::object{{"libraryId", 1}, {"genre", c.genre}})),
                        "id"),
                  c.ids);
    }
    // r1 matches the search, so its NULL count has to be read. The whole command then fails
    // instead of leaving the row out; the rfind at position 0 tests only that the error starts
    // with the command's name.
    sql("UPDATE library_tracks SET play_count = NULL WHERE id = 'r1'");
    EXPECT_EQ(error("get_tracks_by_genre", R"({"libraryId":1,"genre":"rock"})").rfind("get_tracks_by_genre: ", 0), 0u);
}

TEST_F(TrackGroupTest, APathSelectsEveryDepthBelowItWithoutWildcards) {
    at("a", "D:\\Music\\a.flac");
    at("b", "D:\\Music\\sub\\b.flac");
    // Either separator may follow the folder. D:\Music2 shares the leading text but has no
    // separator after "Music", and e differs in case, so neither belongs to D:\Music.
    at("c", "D:\\Music/c.flac");
    at("d", "D:\\Music2\\d.flac");
    at("e", "d:\\music\\e.flac");
    // As a LIKE pattern "50%_off" would also match "50xxoff", with % and _ taking one x each. Only
    // p may come back.
    at("p", "/srv/50%_off/p.flac");
    at("q", "/srv/50xxoff/q.flac");
    at("s", "/root.flac");
    const struct {
        const char* path;
        Strings ids;
    } cases[] = {
        {"D:\\Music", {"c", "a", "b"}},  // byte order: "/" before "\\"
        {"D:\\Music\\", {"c", "a", "b"}},
        {"D:\\Music\\/\\\\", {"c", "a", "b"}},
        {"/srv/50%_off", {"p"}},
        {"", {"s", "p", "q"}},  // the one-character prefixes
        {"///", {"s", "p", "q"}},
    };
    // Trailing separators of both kinds, in any mixture listed here, leave the result unchanged; a
    // path made only of them acts like the empty one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto ids = field(ok("get_tracks_under_path", json::serialize(json::object{{"libraryId", 1}, {"path", c.path}})),
                         "id");
        EXPECT_EQ(ids, c.ids);
    }
}

TEST_F(TrackGroupTest, FoldersCountTheirFilesLiveAndTheirTracksAreListedByPath) {
    EXPECT_EQ(ok("get_library_dirs", R"({"libraryId":1})"), json::array());
    // The stored totals of 99 and 5 are deliberately different from the real files, so an answer
    // that copied them would show. The later created_at puts "new" first.
    sql("INSERT INTO library_dirs (id, library_id, path, name, total_files, total_size, created_at) VALUES "
        "('old', 1, '/m', 'm', 99, 99, '2026-01-01 00:00:00'), ('new', 1, '/n', 'n', 5, 5, '2026-02-01 00:00:00')");
    at("b", "/m/b.flac");
    at("a", "/m/a.flac");
    at("z", "/n/z.flac");
    // z lies under /n but is never linked to "new", whose count therefore stays 0: membership
    // follows library_dir_id, not the path.
    sql("UPDATE library_files SET library_dir_id = 'old' WHERE path LIKE '/m/%'");
    // b still counts as a file, while its NULL size adds nothing, so the 1000 expected below is
    // the size of a alone.
    sql("UPDATE library_files SET size = NULL, is_available = 0, status = 'error' WHERE path = '/m/b.flac'");
    auto dirs = ok("get_library_dirs", R"({"libraryId":1})");
    EXPECT_EQ(field(dirs, "id"), (Strings{"new", "old"}));
    EXPECT_EQ(field(dirs, "total_files"), (Strings{"0", "2"}));
    EXPECT_EQ(field(dirs, "total_size"), (Strings{"0", "1000"}));

    sql("UPDATE library_files SET size = 7 WHERE path = '/m/b.flac'");
    // b was inserted first and is still unavailable with status "error", yet it is listed, after a
    // by path.
    EXPECT_EQ(field(ok("get_tracks_by_dir", R"({"libraryId":1,"dirId":"old"})"), "id"), (Strings{"a", "b"}));
    // A folder of another library and an unknown folder both give an empty list, not an error.
    EXPECT_EQ(ok("get_tracks_by_dir", R"({"libraryId":2,"dirId":"old"})"), json::array());
    EXPECT_EQ(ok("get_tracks_by_dir", R"({"libraryId":1,"dirId":"none"})"), json::array());
}

TEST_F(TrackGroupTest, LocationsResolveExactPathsInEveryLibraryInOneStatement) {
    library(2);
    at("a", "/m/a.flac");
    // Filled in by hand because at() does not set a library: the same path now exists in libraries
    // 1 and 2.
    TrackRow twin;
    twin.id = "a2";
    twin.title = "a";
    twin.library_id = 2;
    twin.path = "/m/a.flac";
    twin.artist_id = "ar";
    track(twin);
    at("b", "/m/b.flac");

    EXPECT_EQ(ok("get_track_locations", R"({"paths":[]})"), json::array());
    // The repeated path adds no second row, and neither the other case nor the backslash form
    // matches. The ids are sorted before the comparison, so row order is not part of the check.
    auto rows = ok("get_track_locations", R"({"paths":["/m/a.flac","/M/a.flac","\\m\\b.flac","/m/a.flac"]})");
    Strings got = field(rows, "library_track_id");
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (Strings{"a", "a2"}));
    std::vector<std::string> keys;
    for (const auto& kv : rows.as_array()[0].as_object()) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (Strings{"path", "library_id", "library_track_id", "artist_id", "library_album_id"}));

    // One bound value per path: a list past the connection's limit fails whole.
    const auto conn = pool().acquire();
    // A new value of -1 makes sqlite3_limit report the limit without changing it.
    const int limit = sqlite3_limit(conn->raw(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    json::array many;
    // The inclusive bound gives one path too many: a limit of 999 would make 1000 paths.
    for (int i = 0; i <= limit; ++i) many.emplace_back("/x/" + std::to_string(i));
    const std::string answer = error("get_track_locations", json::serialize(json::object{{"paths", many}}));
    EXPECT_EQ(answer.rfind("Localisation des titres impossible : ", 0), 0u) << answer.substr(0, 200);
    EXPECT_NE(error("get_track_locations", R"({"paths":[1]})").find("paths"), std::string::npos);
}

TEST_F(TrackGroupTest, CreditsComeInTheirRecordedOrder) {
    artist("z", "Zed");
    artist("m", "Mid");
    // Inserted directly into artists, so "o" has no entry in the library, which is why its
    // library_artist_id is "<null>" below.
    sql("INSERT INTO artists (id, name, name_normalized, sort_name) VALUES ('o', 'Out', 'out', 'Out')");
    at("t", "/m/t.flac");
    sql("UPDATE library_tracks SET artist_id = 'ar'");
    EXPECT_EQ(ok("get_track_artists", R"({"trackId":"t"})"), json::array());  // the main artist alone is no credit
    // The order z, o, m follows neither the ids nor the names Mid, Out, Zed, so only the order of
    // recording can produce it.
    credit("t", "z");
    credit("t", "o");
    credit("t", "m");
    auto credits = ok("get_track_artists", R"({"trackId":"t"})");
    EXPECT_EQ(field(credits, "name"), (Strings{"Zed", "Out", "Mid"}));
    EXPECT_EQ(field(credits, "library_artist_id"), (Strings{"z-l1", "<null>", "m-l1"}));
}

}  // namespace
}  // namespace tavrelo::test
