// The whole-library figures (statistics, genre cards, mix genres, album grid)
// are counted in one pass over the tracks; on a catalogue with the awkward
// rows (forms of one genre, tracks without cache row, album or artist,
// credits that repeat the main artist or name a track of another library)
// they agree with the grouped SQL statements they replace, run here on the
// same database. The passes walk the start-up index in its own order.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <boost/json.hpp>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "commands/library/browse_support.hpp"
#include "helper/database/sqlite.hpp"
#include "repository/schema/migrations.hpp"

namespace tavrelo::test {
namespace {

namespace json = boost::json;
namespace db = helper::database;

// The statements answered before the one-pass counting, kept as the
// reference.
constexpr std::string_view kGenreBase =
    "WITH tagged AS (\n"
    "  SELECT lc.genre AS genre, LOWER(lc.genre) AS k, lt.id AS track_id, lt.library_album_id AS album_id,\n"
    "         lt.artist_id AS artist_id, lt.last_played_at AS last_played_at\n"
    "  FROM library_cache lc INNER JOIN library_tracks lt ON lt.cache_id = lc.id\n"
    "  WHERE lt.library_id = ?1 AND lc.genre IS NOT NULL AND lc.genre <> ''\n"
    "),\n"
    "names AS (\n"
    "  SELECT k, genre AS name FROM (\n"
    "    SELECT k, genre, ROW_NUMBER() OVER (PARTITION BY k ORDER BY COUNT(*) DESC, genre) AS r\n"
    "    FROM tagged GROUP BY k, genre\n"
    "  ) WHERE r = 1\n"
    ")\n";

// The name shown is the most frequent spelling in the group, and at equal counts the one that
// sorts first. The LEFT JOIN keeps tracks without an album: they count as tracks, while
// COUNT(DISTINCT) passes over their null album id.
const std::string kGenres = std::string(kGenreBase) +
                            "SELECT n.name AS name, COUNT(DISTINCT la.id) AS albums, COUNT(DISTINCT g.track_id) AS "
                            "tracks, MAX(g.last_played_at) AS played, COUNT(DISTINCT g.artist_id) AS artists\n"
                            "FROM tagged g JOIN names n ON n.k = g.k\n"
                            "LEFT JOIN library_albums la ON la.id = g.album_id\n"
                            "GROUP BY g.k ORDER BY tracks DESC";

// The three main artists with the most tracks in each genre, by name at equal counts. Tracks
// without a main artist drop out in the join, and grouping by id keeps amy and Amy apart.
constexpr std::string_view kGenreArtists =
    "SELECT k, name FROM (\n"
    "  SELECT LOWER(lc.genre) AS k, a.name AS name,\n"
    "         ROW_NUMBER() OVER (PARTITION BY LOWER(lc.genre) ORDER BY COUNT(*) DESC, a.name) AS rang\n"
    "  FROM library_tracks lt JOIN library_cache lc ON lc.id = lt.cache_id JOIN artists a ON a.id = lt.artist_id\n"
    "  WHERE lt.library_id = ?1 AND lc.genre IS NOT NULL AND lc.genre <> ''\n"
    "  GROUP BY LOWER(lc.genre), a.id\n"
    ") WHERE rang <= 3 ORDER BY k, rang";

// NULLIF turns a bitrate of 0 into null, which AVG leaves out: 0, 300 and null average to 300. The
// outer COALESCE gives 0 where a sum or average has no value to work on.
constexpr std::string_view kTotals =
    "SELECT COUNT(*) AS n, COALESCE(SUM(COALESCE(lt.duration, 0)), 0) AS d, COALESCE(SUM(lf.size), 0) AS s,\n"
    "  COALESCE(AVG(NULLIF(lt.bitrate, 0)), 0) AS b, COALESCE(SUM(lt.play_count), 0) AS p\n"
    "FROM library_tracks lt INNER JOIN library_files lf ON lf.id = lt.file_id WHERE lt.library_id = ?1";

// The unions stand in a query of their own because SQLite takes compound operators from left to
// right. Without it the INTERSECT would apply to the first branch alone and the other two would be
// added unfiltered. UNION also removes repeats, so an artist counts once.
constexpr std::string_view kLiveArtists =
    "SELECT COUNT(*) AS n FROM (\n"
    "  SELECT la.artist_id FROM library_artists la WHERE la.library_id = ?1\n"
    "  INTERSECT SELECT * FROM (\n"
    "    SELECT lt.artist_id FROM library_tracks lt WHERE lt.library_id = ?1 AND lt.artist_id IS NOT NULL\n"
    "    UNION SELECT lta.artist_id FROM library_track_artists lta WHERE lta.library_id = ?1\n"
    "    UNION SELECT lb.artist_id FROM library_albums lb WHERE lb.library_id = ?1 AND lb.artist_id IS NOT NULL))";

// The format in the cache comes before the extension of the file, and upper case joins flac and
// FLAC. A track with neither falls under an empty name.
constexpr std::string_view kFormats =
    "SELECT COALESCE(UPPER(COALESCE(lc.audio_format, lf.extension)), '') AS name, COUNT(*) AS n\n"
    "FROM library_tracks lt INNER JOIN library_files lf ON lf.id = lt.file_id\n"
    "LEFT JOIN library_cache lc ON lc.id = lt.cache_id WHERE lt.library_id = ?1 GROUP BY name";

// A null fails both conditions. Track t3 has 16 bits but no format, so it is neither high
// resolution nor lossless and ends up in the remainder that the statistics call lossy.
constexpr std::string_view kQuality =
    "SELECT (SELECT COUNT(*) FROM library_tracks lt LEFT JOIN library_cache lc ON lc.id = lt.cache_id\n"
    "        WHERE lt.library_id = ?1 AND lc.bits_per_sample >= 24) AS hires,\n"
    "  (SELECT COUNT(*) FROM library_tracks lt LEFT JOIN library_cache lc ON lc.id = lt.cache_id\n"
    "   WHERE lt.library_id = ?1 AND lc.bits_per_sample = 16\n"
    "     AND LOWER(lc.audio_format) IN ('flac', 'wav', 'alac', 'aiff')) AS lossless";

// UNION works on pairs of artist and track, so an artist who is both main and credited on one
// track counts once for it. The credits are filtered by their own library and not by that of the
// track, which is why t91 counts for a2.
constexpr std::string_view kTopArtists =
    "SELECT a.name AS name, COUNT(*) AS n FROM (\n"
    "  SELECT lt.artist_id AS artist_id, lt.id AS track_id FROM library_tracks lt\n"
    "    WHERE lt.library_id = ?1 AND lt.artist_id IS NOT NULL\n"
    "  UNION SELECT lta.artist_id, lt.id FROM library_track_artists lta\n"
    "    INNER JOIN library_tracks lt ON lt.id = lta.library_track_id WHERE lta.library_id = ?1\n"
    ") paires INNER JOIN artists a ON a.id = paires.artist_id GROUP BY a.id";

// The filter is on the library of the album, so tracks of another library on it are counted too.
// Albums without tracks stay, with 0 tracks and 0.0 seconds. The sample rate of the track goes
// before that of the cache.
constexpr std::string_view kAlbums =
    "SELECT la.id AS id, la.title_normalized AS t, COUNT(lt.id) AS n, COALESCE(SUM(lt.duration), 0.0) AS d,\n"
    "  MAX(lc.bits_per_sample) AS bits, MAX(COALESCE(lt.sample_rate, lc.sample_rate)) AS rate\n"
    "FROM library_albums la LEFT JOIN library_tracks lt ON lt.library_album_id = la.id\n"
    "LEFT JOIN library_cache lc ON lc.id = lt.cache_id WHERE la.library_id = ?1 GROUP BY la.id";

// The overloads for SQL rows and JSON values use the same marker, so both sides compare as plain
// text and a null stays different from an empty string.
std::string text_or_null(const db::Row& row, std::string_view column) {
    return row.get_opt_text(column).value_or("<null>");
}
std::string text_or_null(const json::value& v) { return v.is_null() ? "<null>" : std::string(v.as_string()); }
std::string int_or_null(const db::Row& row, std::string_view column) {
    const auto v = row.get_opt_int(column);
    return v ? std::to_string(*v) : "<null>";
}
std::string int_or_null(const json::value& v) { return v.is_null() ? "<null>" : std::to_string(v.as_int64()); }

// Builds one catalogue in which the awkward cases fall at regular intervals, then lets each test
// compare a command with its reference statement. The references are bound to library 1 unless a
// test passes another id.
class TallyTest : public BrowseTest {
protected:
    void SetUp() override {
        // The indexes are created here because the plan test expects some of them by name.
        repository::schema::create_startup_indexes(pool());
        library(1);
        library(2);
        const char* names[] = {"Zoé", "Bob", "amy", "Amy", "Cy", "Dee", "Eli", "Fox", "Gus"};
        for (int a = 0; a < 9; ++a) {
            artist("a" + std::to_string(a), names[a]);
            artist("a" + std::to_string(a), names[a], 2);
        }
        artist("idle", "Idle");  // linked to the library, named by nothing
        for (int b = 0; b < 12; ++b)
            album("b" + std::to_string(b), b % 5 == 0 ? "Same" : "Album " + std::to_string(b),
                  "a" + std::to_string(b % 9));
        album("far", "Far", "a8", 2);
        const std::optional<std::string> genres[] = {"Rock", "rock", "ROCK", "Jazz", "jazz", "Électro",
                                                     "",     "Rock", "rock", std::nullopt};
        const std::optional<std::string> formats[] = {"FLAC", "flac", "mp3", std::nullopt, "ALAC", "ape"};
        // The properties repeat at different intervals, so they meet in many combinations. Tracks
        // 0 to 89 belong to library 1 and 90 to 95 to library 2.
        for (int i = 0; i < 96; ++i) {
            TrackRow t;
            t.id = "t" + std::to_string(i);
            t.title = t.id;
            t.library_id = i < 90 ? 1 : 2;
            t.genre = genres[i % 10];
            // Index 3 is also the spelling "Jazz", so those tracks have no main artist and the
            // leading artists of the genre come from the "jazz" tracks alone.
            if (i % 10 != 3) t.artist_id = "a" + std::to_string((i * 7) % 9);
            // The tracks of library 2 mostly land on albums of library 1 as well: t90 goes to b6.
            // Counting by the library of the track instead of the album would therefore give other
            // figures.
            if (i % 8 != 1) t.album_id = "b" + std::to_string(i % 12);
            if (i == 93) t.album_id = "b4";  // a track of the other library on an album of this one
            if (i == 94) t.album_id = "far";
            if (i % 6 != 0) t.duration = 100.1 + i * 1.37;
            const std::optional<std::int64_t> bits[] = {16, 24, std::nullopt};
            t.bits_per_sample = bits[i % 3];
            t.audio_format = formats[i % 6];
            t.cache_sample_rate = i % 4 == 0 ? 96000 : 44100;
            if (i % 9 == 2) t.sample_rate = 192000;
            if (i % 5 == 1) t.last_played_at = "2026-0" + std::to_string(1 + i % 9) + "-01 10:00:00";
            t.with_cache = i % 13 != 5;
            track(t);
        }
        // The first condition that holds wins, so row 28 gets 0 and not null. Zero and null both
        // have to stay out of the average bitrate.
        sql("UPDATE library_tracks SET bitrate = CASE WHEN rowid % 4 = 0 THEN 0 WHEN rowid % 7 = 0 THEN NULL "
            "ELSE 300 + rowid END, play_count = rowid % 5");
        // A file of unknown size must add nothing to the total without making it null.
        sql("UPDATE library_files SET size = NULL WHERE id = 't7-f'");
        // The formula is that of the main artist above, so where the track has one, the credit
        // names the same person and must not add a second track to the count.
        for (int i = 0; i < 90; i += 3) credit("t" + std::to_string(i), "a" + std::to_string((i * 7) % 9));  // repeats
        for (int i = 1; i < 90; i += 4) credit("t" + std::to_string(i), "a" + std::to_string((i + 1) % 9));
        credit("t3", "a5");       // a track without main artist
        credit("t91", "a2", 1);   // a track of the other library, credited here
    }
    // The value bound to ?1 in the reference statements.
    static std::vector<db::Value> lib() { return db::params(std::int64_t{1}); }
};

TEST_F(TallyTest, GenreCardsAndMixGenresAgreeWithTheGroupedStatements) {
    // In library 1 the three groups have 41, 16 and 8 tracks. No two are equal, so the order by
    // count is settled and the lists can be compared by index; a change to the catalogue that
    // makes a tie would leave the order open.
    const auto expected = pool().fetch_all(kGenres, lib());
    ASSERT_GE(expected.size(), 3u);
    std::map<std::string, std::vector<std::string>> leading;
    // The rows arrive sorted by rank, so adding them at the end keeps the leading artist first.
    for (const auto& row : pool().fetch_all(kGenreArtists, lib())) leading[row.get_text("k")].push_back(row.get_text("name"));

    const auto genres = ok("get_genres", R"({"libraryId":1})").as_array();
    ASSERT_EQ(genres.size(), expected.size());
    for (std::size_t i = 0; i < genres.size(); ++i) {
        const auto& g = genres[i];
        const auto& e = expected[i];
        SCOPED_TRACE(e.get_text("name"));
        EXPECT_EQ(g.at("name"), e.get_text("name").c_str());
        EXPECT_EQ(g.at("total_tracks"), e.get_int("tracks"));
        EXPECT_EQ(g.at("total_albums"), e.get_int("albums"));
        EXPECT_EQ(text_or_null(g.at("last_played_at")), text_or_null(e, "played"));
        std::vector<std::string> top;
        for (const auto& a : g.at("top_artists").as_array()) top.emplace_back(a.as_string());
        std::string key = e.get_text("name");
        // Folds ASCII letters only, as the built-in LOWER of SQLite does, so the key of "Électro"
        // keeps its capital É. A fuller lower-casing would look up a key that the statement never
        // gave.
        for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        EXPECT_EQ(top, leading[key]);
    }

    // The picker keeps the genres of 30 tracks by 5 artists or more.
    json::array mixes;
    for (const auto& e : expected)
        if (e.get_int("tracks") >= 30 && e.get_int("artists") >= 5)
            mixes.push_back(json::object{{"nom", e.get_text("name")}, {"titres", e.get_int("tracks")},
                                         {"artistes", e.get_int("artists")}});
    // At least one genre has to pass and one has to fail, or the thresholds would not be tested.
    // Here Rock passes with 41 tracks, and the other two have fewer than 30.
    ASSERT_FALSE(mixes.empty());
    ASSERT_LT(mixes.size(), expected.size());
    EXPECT_EQ(ok("get_mix_genres", R"({"libraryId":1})"), mixes);
}

TEST_F(TallyTest, StatisticsAgreeWithTheGroupedStatements) {
    const auto stats = ok("get_library_stats", R"({"libraryId":1})").as_object();
    const auto totals = pool().fetch_one(kTotals, lib());
    EXPECT_EQ(stats.at("total_tracks"), totals.get_int("n"));
    // Adding floating-point numbers in another order can change the last digits, so a difference
    // of a few units in the last place is allowed.
    EXPECT_DOUBLE_EQ(stats.at("total_duration_sec").as_double(), totals.get_real("d"));
    EXPECT_EQ(stats.at("total_size_bytes"), totals.get_int("s"));
    EXPECT_DOUBLE_EQ(stats.at("avg_bitrate").as_double(), totals.get_real("b"));
    EXPECT_EQ(stats.at("total_play_count"), totals.get_int("p"));
    EXPECT_EQ(stats.at("total_artists"), pool().fetch_one(kLiveArtists, lib()).get_int("n"));
    const auto quality = pool().fetch_one(kQuality, lib());
    EXPECT_EQ(stats.at("quality_hires"), quality.get_int("hires"));
    EXPECT_EQ(stats.at("quality_lossless"), quality.get_int("lossless"));
    // Lossy is what the other two classes leave, and so includes tracks without a cache row, whose
    // format is unknown.
    EXPECT_EQ(stats.at("quality_lossy").as_int64(),
              totals.get_int("n") - quality.get_int("hires") - quality.get_int("lossless"));

    // Maps take the order out of the comparison, since the reference statements for formats and
    // artists do not sort. Names are the keys and would overwrite each other if equal; amy and Amy
    // differ by case and stay separate.
    const auto as_map = [](const json::value& list) {
        std::map<std::string, std::int64_t> out;
        for (const auto& v : list.as_array()) out[std::string(v.at("name").as_string())] = v.at("count").as_int64();
        return out;
    };
    const auto rows_map = [&](std::string_view sql) {
        std::map<std::string, std::int64_t> out;
        for (const auto& row : pool().fetch_all(sql, lib())) out[row.get_text("name")] = row.get_int("n");
        return out;
    };
    EXPECT_EQ(as_map(stats.at("formats")), rows_map(kFormats));
    EXPECT_EQ(as_map(stats.at("top_artists")), rows_map(kTopArtists));  // nine artists: all of them

    const auto genres = pool().fetch_all(kGenres, lib());
    EXPECT_EQ(stats.at("total_genres"), static_cast<std::int64_t>(genres.size()));
    json::array top;
    // The statistics give the genres in the order of the cards, largest first, so here the arrays
    // are compared with their order.
    for (const auto& e : genres) top.push_back(json::object{{"name", e.get_text("name")}, {"count", e.get_int("tracks")}});
    EXPECT_EQ(stats.at("top_genres"), top);
}

TEST_F(TallyTest, TheAlbumGridAgreesWithTheGroupedStatement) {
    for (const char* args : {R"({"libraryId":1})", R"({"libraryId":2})"}) {
        SCOPED_TRACE(args);
        // Character 13 of the text is the digit of the id, after the 13 characters {"libraryId":
        // that come before it. This holds for ids of one digit.
        const std::int64_t id = args[13] - '0';
        const auto albums = ok("get_albums", args).as_array();
        const auto expected = pool().fetch_all(kAlbums, db::params(id));
        ASSERT_EQ(albums.size(), expected.size());
        std::map<std::string, std::tuple<std::int64_t, double, std::string, std::string>> want, got;
        for (const auto& e : expected)
            want[e.get_text("id")] = {e.get_int("n"), e.get_real("d"), int_or_null(e, "bits"), int_or_null(e, "rate")};
        std::vector<std::pair<std::string, std::string>> order;
        for (const auto& a : albums) {
            got[std::string(a.at("id").as_string())] = {a.at("total_tracks").as_int64(), a.at("total_duration").as_double(),
                                                        int_or_null(a.at("max_bits")), int_or_null(a.at("max_sample_rate"))};
            order.emplace_back(a.at("title_normalized").as_string(), a.at("id").as_string());
        }
        // The sizes were found equal above, so finding each expected id also rules out extra
        // albums. The check for presence comes first because the index operator would add an empty
        // entry for a missing id.
        for (auto& [album, figures] : want) {
            SCOPED_TRACE(album);
            ASSERT_TRUE(got.count(album));
            EXPECT_EQ(std::get<0>(got[album]), std::get<0>(figures));
            EXPECT_DOUBLE_EQ(std::get<1>(got[album]), std::get<1>(figures));
            EXPECT_EQ(std::get<2>(got[album]), std::get<2>(figures));
            EXPECT_EQ(std::get<3>(got[album]), std::get<3>(figures));
        }
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));  // by title, then id
    }
}

// ---- plans ----------------------------------------------------------------------

std::mutex traced_mutex;
// Filled by the callback on whichever connection runs a statement; the callback and the later
// reading take the mutex around it.
std::vector<std::string> traced;

// SQLite calls this when a traced statement starts. The text is the one that was prepared, with ?1
// still in place, so it can be explained and bound again later.
int keep_statement(unsigned, void*, void* statement, void*) {
    if (const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(statement))) {
        std::lock_guard lock(traced_mutex);
        traced.emplace_back(text);
    }
    return 0;
}

TEST_F(TallyTest, ThePassesReadTheTrackIndexInItsOrderAndNoTrackRow) {
    // Every connection the pool may lend, traced.
    {
        // The connections are held together in the vector; taken and given back one at a time, the
        // pool could lend the same one ten times. The block ends before the commands run, which
        // returns them.
        std::vector<db::PooledConnection> all;
        for (int i = 0; i < 10; ++i) {
            all.push_back(pool().acquire());
            sqlite3_trace_v2(all.back()->raw(), SQLITE_TRACE_STMT, keep_statement, nullptr);
        }
    }
    // Drops whatever was recorded up to here, so that what follows comes from the four commands.
    traced.clear();
    for (const char* command : {"get_library_stats", "get_genres", "get_mix_genres", "get_albums"}) ok(command, R"({"libraryId":1})");
    std::set<std::string> passes;
    {
        std::lock_guard lock(traced_mutex);
        // A pass is recognised by its sort on the columns of lt and by ending in lt.cache_id.
        // Changing the end of such a statement takes it out of the set and fails the count below.
        for (const auto& text : traced)
            if (text.find("ORDER BY lt.") != std::string::npos && text.ends_with("lt.cache_id")) passes.insert(text);
    }
    // Statistics (totals, main artists), genres and mixes, albums.
    ASSERT_EQ(passes.size(), 4u);
    auto conn = pool().acquire();
    // An empty mask with no callback ends the tracing on this connection, so the EXPLAIN
    // statements are not recorded.
    sqlite3_trace_v2(conn->raw(), 0, nullptr, nullptr);
    for (const auto& sql : passes) {
        // Not each pass has to take a parameter; a value is passed only if the text has a place
        // for it.
        const auto values = sql.find("?1") != std::string::npos ? lib() : std::vector<db::Value>{};
        std::string plan;
        conn->for_each("EXPLAIN QUERY PLAN " + sql, values, [&](const db::Row& row) {
            plan += row.get_text("detail") + "\n";
            return true;
        });
        SCOPED_TRACE(sql);
        // A covering index holds all the columns that the query needs, so SQLite does not go to
        // the track rows at all.
        EXPECT_NE(plan.find(" lt USING COVERING INDEX idx_lt_library_cache"), std::string::npos) << plan;
        if (sql.find("library_cache lc") != std::string::npos)
            EXPECT_NE(plan.find("SEARCH lc USING INTEGER PRIMARY KEY"), std::string::npos) << plan;
        // The index already gives the rows in the order asked for. A temporary B-tree here would
        // mean that SQLite sorts them again.
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
    }
    std::string files;
    // Reading the size and extension of all files has to stay within an index too. The whole plan
    // is compared, so an additional step would fail as well.
    conn->for_each("EXPLAIN QUERY PLAN SELECT id, size, extension FROM library_files", {}, [&](const db::Row& row) {
        files += row.get_text("detail");
        return true;
    });
    EXPECT_EQ(files, "SCAN library_files USING COVERING INDEX idx_lf_sizes");
}

}  // namespace
}  // namespace tavrelo::test
