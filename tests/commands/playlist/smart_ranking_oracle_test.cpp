// The top-played rules of the artist and album fields against the ranking
// statement they ran before it summed per artist or album first: the same
// tracks in the same order, and the same counts, on a generated catalogue
// with equal sums at every cut, shared names and titles, blank values,
// tracks without artist, album or plays, a remote library and tracks whose
// file row is gone.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/library/browse_support.hpp"
#include "helper/database/sqlite.hpp"
#include "repository/smart_playlist/engine.hpp"
#include "repository/smart_playlist/rules.hpp"

namespace tavrelo::test {
namespace {

namespace smart = repository::smart_playlist;
using Strings = std::vector<std::string>;

// The engine's list columns (its first parameter, the playlist id, as 0).
constexpr std::string_view kOracleColumns =
    "SELECT 0 AS playlist_item_id, 0 AS playlist_id, 0 AS sort_index, lt.id AS library_track_id, lt.title AS title, "
    "COALESCE(lt.duration, lc.duration) AS duration, COALESCE(lt.play_count, 0) AS play_count, "
    "lt.track_number AS track_number, lt.disc_number AS disc_number, la.id AS album_id, la.title AS album_title, "
    "a.id AS artist_id, a.name AS artist_name, lf.path AS path, lc.thumbnail_path AS thumbnail_path";

// One ranked field seen from both sides: key is its name in the rules, sql the column that the
// former statement grouped by, and join the clause that brings in this column's table.
struct RankedField {
    const char* key;
    const char* sql;
    const char* join;
};
// The join text starts with a newline because former_ranking appends it straight after the join on
// library_files.
constexpr RankedField kArtist{"artist", "a.name", "\n    LEFT JOIN artists a ON a.id = lt.artist_id"};
constexpr RankedField kAlbum{"album", "la.title", "\n    LEFT JOIN library_albums la ON la.id = lt.library_album_id"};

// The former condition: every track grouped by its value.
std::string former_ranking(const RankedField& f, int ranks) {
    // Grouping by the value and not by the row id makes artists or albums of the same name add up
    // their plays. The inner join drops tracks whose file row is gone, and HAVING removes NULL and
    // blank values before LIMIT cuts, so they take up no rank. No source appears here: the ranking
    // covers the whole catalogue, and the source narrows only the tracks selected by it.
    return std::string(f.sql) + " IN (SELECT v FROM (SELECT " + f.sql +
           " AS v, SUM(COALESCE(lt.play_count, 0)) AS ecoutes FROM library_tracks lt\n"
           "    INNER JOIN library_files lf ON lf.id = lt.file_id" +
           f.join + " GROUP BY v HAVING v IS NOT NULL AND TRIM(CAST(v AS TEXT)) <> '' ORDER BY ecoutes DESC LIMIT " +
           std::to_string(ranks) + "))";
}

// Gives a single rule, which the test places inside a "rules" array, alone or next to others.
std::string top_rule(const RankedField& f, int ranks) {
    return std::string(R"({"field":")") + f.key + R"(","op":"in_top_played","value":)" + std::to_string(ranks) + "}";
}

// Starts with AND, so it has to follow a condition in parentheses. Source 0 means the local
// libraries: their NULL server_id becomes 0 through COALESCE. Without a source nothing is added.
std::string source_filter(std::optional<std::int64_t> source) {
    return source ? " AND lt.library_id IN (SELECT id FROM library WHERE COALESCE(server_id, 0) = " +
                        std::to_string(*source) + ")"
                  : std::string();
}

// Runs the same rules twice over one catalogue, through the engine with rows() and through the
// former SQL with former_rows() and former_count(), so that the test can compare them.
class SmartRankingOracleTest : public BrowseTest {
protected:
    // Values come from modular arithmetic and not from random numbers, so the catalogue is the
    // same on every run. Rows are inserted from parents to children: artists and albums, then
    // files, then the tracks that refer to all three.
    void SetUp() override {
        library(1);
        server(7, true);
        library(2, 1, 7);
        // Names and titles repeat (a value of two rows), two of each are
        // blank, and plays fall in a small range so that sums tie.
        sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 31)\n"
            "INSERT INTO artists (id, name, name_normalized, sort_name)\n"
            "SELECT printf('ar%02d', i), CASE i WHEN 30 THEN ' ' WHEN 31 THEN '' ELSE 'Artiste ' || (i % 26) END,\n"
            "  printf('ar%02d-key', i), 'x' FROM n");
        // Twenty albums share 13 titles, so al00 and al13 are both "Album 0" and must be ranked as
        // one value; al20 and al21 are blank.
        sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 21)\n"
            "INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized)\n"
            "SELECT printf('al%02d', i), 1, 'ar00', CASE i WHEN 20 THEN '  ' WHEN 21 THEN '' ELSE 'Album ' || (i % 13) END,\n"
            "  'x' FROM n");
        // Every seventh file goes to the remote library 2. The tracks below repeat the same CASE,
        // which keeps a track and its file in one library.
        sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 899)\n"
            "INSERT INTO library_files (id, library_id, path, filename, extension, size, status)\n"
            "SELECT printf('f%03d', i), CASE WHEN i % 7 = 3 THEN 2 ELSE 1 END, printf('/music/%03d.flac', i),\n"
            "  printf('%03d.flac', i), 'flac', 1000, 'indexed' FROM n");
        // 389 and 900 share no factor, so (i * 389) % 900 gives each track a different id while
        // the order of ids differs from the order of insertion. Plays run from 0 to 5, or are NULL
        // when i is a multiple of 13.
        sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 899)\n"
            "INSERT INTO library_tracks (id, library_id, file_id, artist_id, library_album_id, title, title_normalized,\n"
            "  play_count)\n"
            "SELECT printf('t%03d', (i * 389) % 900), CASE WHEN i % 7 = 3 THEN 2 ELSE 1 END, printf('f%03d', i),\n"
            "  CASE WHEN i % 11 = 0 THEN NULL ELSE printf('ar%02d', (i * 7) % 32) END,\n"
            "  CASE WHEN i % 9 = 0 THEN NULL ELSE printf('al%02d', (i * 5) % 22) END,\n"
            "  'Titre ' || i, 'titre ' || i, CASE WHEN i % 13 = 0 THEN NULL ELSE (i * 37) % 6 END FROM n");
        // Tracks whose file row is gone (the keys left unchecked) have many
        // plays: a ranking that counted them would rank differently.
        auto conn = pool().acquire();
        // SQLite keeps the foreign_keys setting per connection, so the whole script has to run on
        // the one acquired here, and the setting is switched back on before the connection is used
        // again. With the checks off, the delete leaves the tracks in place without their files.
        // Their 40 plays stand far above the usual maximum of 5.
        conn->execute_script(
            "PRAGMA foreign_keys = OFF;"
            "UPDATE library_tracks SET play_count = 40 WHERE file_id IN ('f001', 'f002', 'f004', 'f005', 'f006');"
            "DELETE FROM library_files WHERE id IN ('f001', 'f002', 'f004', 'f005', 'f006');"
            "PRAGMA foreign_keys = ON;");
    }

    // The parentheses keep an OR inside the condition from escaping the source filter. The tail
    // with its ORDER BY and LIMIT has to come last.
    Strings former_rows(const std::string& condition, std::optional<std::int64_t> source, const std::string& tail) {
        Strings out;
        const std::string statement = std::string(kOracleColumns) + "\n" + std::string(smart::kTrackJoin) +
                                      "\nWHERE (" + condition + ")" + source_filter(source) + tail;
        for (const auto& row : pool().fetch_all(statement)) out.push_back(row.get_text("library_track_id"));
        return out;
    }
    // Takes no tail, because the engine's count ignores the limit of the rules as well.
    std::int64_t former_count(const std::string& condition, std::optional<std::int64_t> source) {
        return pool()
            .fetch_one("SELECT COUNT(*) AS n\n" + std::string(smart::kTrackJoin) + "\nWHERE (" + condition + ")" +
                       source_filter(source))
            .get_int("n");
    }
    // The rules pass through the real parser, and the ids keep the engine's order. Playlist id 0
    // matches the constant in the oracle's columns.
    Strings rows(const std::string& rules, std::optional<std::int64_t> source) {
        Strings out;
        for (const auto& t : smart::run_smart_playlist_query(pool(), smart::parse_smart_rules(rules), 0, source))
            out.push_back(t.library_track_id);
        return out;
    }
};

TEST_F(SmartRankingOracleTest, ArtistAndAlbumRankingsSelectTheFormerTracksInTheFormerOrder) {
    struct Tree {
        std::string rules;
        std::string condition;  // the former one, values inline
        std::string tail;
    };
    std::vector<Tree> trees;
    for (const RankedField* f : {&kArtist, &kAlbum}) {
        // The small ranks cut among tied sums; 40 exceeds the 26 distinct artist names and 13
        // album titles, so there every value that is not blank is ranked.
        for (int ranks : {1, 2, 3, 4, 5, 7, 11, 40}) {
            const std::string rule = top_rule(*f, ranks);
            // Rules without a limit are paired with LIMIT 5000, which the 900 tracks cannot reach.
            trees.push_back({R"({"match":"all","rules":[)" + rule + "]}", "(" + former_ranking(*f, ranks) + ")",
                             " LIMIT 5000"});
            // Joining the ranking with OR checks that it also works as one part of a larger
            // condition. A NULL play count stays NULL through the CAST and does not pass the
            // comparison.
            trees.push_back({R"({"match":"any","rules":[)" + rule + R"(,{"field":"play_count","op":"gt","value":4}]})",
                             "(" + former_ranking(*f, ranks) + " OR CAST(lt.play_count AS REAL) > 4)", " LIMIT 5000"});
        }
    }
    trees.push_back({R"({"match":"all","rules":[)" + top_rule(kArtist, 6) + "," + top_rule(kAlbum, 4) + "]}",
                     "(" + former_ranking(kArtist, 6) + " AND " + former_ranking(kAlbum, 4) + ")", " LIMIT 5000"});
    // The sort key (lt.play_count IS NULL) is 0 or 1, which puts tracks without a play count after
    // all the others even in descending order.
    trees.push_back({R"({"match":"all","rules":[)" + top_rule(kArtist, 3) +
                         R"(],"limit":{"count":20,"sort":"play_count","desc":true}})",
                     "(" + former_ranking(kArtist, 3) + ")", " ORDER BY (lt.play_count IS NULL), lt.play_count DESC LIMIT 20"});
    std::size_t answered = 0;
    for (const Tree& tree : trees) {
        // No source, the local libraries, then server 7.
        for (const std::optional<std::int64_t> source : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{0},
                                                        std::optional<std::int64_t>{7}}) {
            SCOPED_TRACE(tree.rules + (source ? " source " + std::to_string(*source) : ""));
            const Strings former = former_rows(tree.condition, source, tree.tail);
            answered += former.empty() ? 0 : 1;
            // Compared without sorting, so a different order fails just as a different selection
            // does.
            EXPECT_EQ(rows(tree.rules, source), former);
            EXPECT_EQ(smart::count_smart_playlist_tracks(pool(), smart::parse_smart_rules(tree.rules), source),
                      former_count(tree.condition, source));
        }
    }
    // There are 34 trees, 32 from the loops and 2 added after them, each run with 3 sources: more
    // than 68 of the 102 comparisons must have found tracks, so that agreement on empty lists
    // cannot pass the test.
    EXPECT_GT(answered, trees.size() * 2);  // the cases select tracks
}

}  // namespace
}  // namespace tavrelo::test
