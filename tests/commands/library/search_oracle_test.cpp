// The search index against the statements it replaced: on a generated
// catalogue whose names fold to themselves (ASCII letters and single
// spaces), the LIKE scans of every track, album, artist and composer tag,
// ordered as the tables are, give the same answers in the same order as
// the index, for every source and for hits, near misses and misses.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "commands/library/browse_support.hpp"
#include "helper/database/sqlite.hpp"
#include "repository/library/composer_repository.hpp"
#include "repository/library/library_track_repository.hpp"
#include "repository/library/search_index_repository.hpp"
#include "helper/sort/list_orders.hpp"
#include "helper/string/name_key.hpp"
#include "helper/string/unicode.hpp"
#include "service/library/artist_split.hpp"
#include "service/library/composer.hpp"

namespace tavrelo::test {
namespace {

namespace json = boost::json;
using Strings = std::vector<std::string>;

// The words are plain ASCII, so SQLite's LOWER, which changes only ASCII letters, agrees with the
// program's own folding; an accented word here would make the two sides differ. The mixed case
// makes both sides lower the text, and "ab", "ba" and "x" lead to queries under three characters.
constexpr const char* kOracleWords[] = {"night", "River", "blue", "STONE", "light", "echo", "Wild", "silver", "dream",
                                        "north", "fire",  "glass", "storm", "Golden", "rain", "ab", "ba", "x"};

// Holds what both sides of the comparison share: the one generator that draws the catalogue and
// then the queries, and the parameter order of the LIKE statements.
class SearchOracleTest : public BrowseTest {
protected:
    // The fixed seed gives the same rows and queries on every run with one standard library.
    // Catalogue and queries draw from this one sequence, so an added, removed or moved draw
    // changes all that follows, and with it the counts checked at the end of the test.
    std::mt19937 rng{20261227};

    // Gives low to high words, repeats allowed, joined by single spaces and with none at the ends.
    // Callers pass a low of at least 1, as an empty name would break the picking of query pieces.
    std::string words(int low, int high) {
        std::string out;
        const int n = std::uniform_int_distribution<int>(low, high)(rng);
        for (int i = 0; i < n; ++i) {
            if (i) out += ' ';
            // The distribution includes its upper bound, hence the size less one.
            out += kOracleWords[std::uniform_int_distribution<std::size_t>(0, std::size(kOracleWords) - 1)(rng)];
        }
        return out;
    }
    // The draw lies in [0, 1), so a p of 0 is never true and a p of 1 always is. Each call takes
    // from the shared sequence, even when the answer is not used.
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }

    // The profile and source filter as the statements wrote it, on `column`.
    static std::string filter(const std::string& column) {
        // The two numbers are placeholders: ?4 is the profile and ?3 the source, matching the
        // order in which old_rows binds its values. The composer statements bind no limit and so
        // pass 2 and 3 instead.
        return repository::library::profile_source_condition(column, 4, 3);
    }

    // Runs one of the LIKE statements with ?1 the pattern, ?2 the limit, ?3 the source and ?4
    // profile 1, and returns the ids in row order. The query is not escaped: a % or _ in it would
    // act as a wildcard, so queries must stay letters and spaces.
    Strings old_rows(const std::string& sql, const std::string& query, std::int64_t limit,
                     std::optional<std::int64_t> source) {
        Strings out;
        for (const auto& row : pool().fetch_all(
                 sql, helper::database::params("%" + query + "%", limit, source, std::int64_t{1})))
            out.push_back(row.get_text("id"));
        return out;
    }
};

// Fills the three libraries, then asks each query through the search command and through the scans
// and compares the lists kind by kind. The whole comparison is repeated after each change in a
// list of catalogue writes.
TEST_F(SearchOracleTest, TheIndexFindsWhatTheLikeScansFound) {
    // Library 1 is local, 2 sits on the enabled server 5 and 3 on the disabled server 6. A search
    // without a source should see 1 and 2, while 3 answers only when source 6 is asked for.
    server(5, true);
    server(6, false);
    library(1);
    library(2, 1, 5);
    library(3, 1, 6);
    std::vector<std::pair<std::string, std::int64_t>> artists;
    for (int i = 0; i < 40; ++i) {
        const std::string id = "ar" + std::to_string(i);
        // Spreads the artists over the libraries: ar4 goes to library 2 and, as 4 is divisible by
        // 4, also gets a link to library 1.
        const std::int64_t lib = 1 + i % 3;
        artist(id, words(1, 3), lib);
        if (i % 4 == 0) artist(id, "", lib == 1 ? 2 : 1);  // a second library link (the name is kept)
        artists.emplace_back(id, lib);
    }
    // Albums 40 to 59 reuse artists 0 to 19. Each album takes its artist's first library.
    for (int i = 0; i < 60; ++i)
        album("al" + std::to_string(i), words(1, 3), artists[i % 40].first, artists[i % 40].second);
    for (int i = 0; i < 400; ++i) {
        TrackRow t;
        t.id = "t" + std::to_string(i);
        t.library_id = 1 + i % 3;
        t.title = words(1, 4);
        if (chance(0.7)) t.cache_artist = words(1, 2);
        // About one track in twenty has no cache row, so that a track which can be found by its
        // title alone is among those compared.
        t.with_cache = chance(0.95);
        // Four tracks in ten get a composer text, and three in ten of those hold two names to
        // split. Of the others, one in ten gets a composer of three spaces, which trims to nothing
        // and must not appear as a text.
        if (chance(0.4)) {
            std::string composer = words(1, 2);
            if (chance(0.3)) composer += "; " + words(1, 2);
            t.tags = json::serialize(json::object{{"composer", composer}});
        } else if (chance(0.1)) {
            t.tags = "{\"composer\":\"   \"}";
        }
        track(t);
    }
    // Portraits: some artists have one, some composer names a stored one
    // (or a search without result), some both; the artist's wins.
    for (const auto& row : pool().fetch_all("SELECT id, name FROM artists"))
        sql("UPDATE OR IGNORE artists SET name_normalized = '" + helper::string::normalize_name(row.get_text("name")) +
            "' WHERE id = '" + row.get_text("id") + "'");
    // With the next statement this covers the portrait cases by rowid: 3 has only the artist's
    // picture, 2 only a composer's, 6 both, 4 only an empty one, and 12 the artist's beside an
    // empty one.
    sql("UPDATE artists SET image_url = '/a/' || id || '.jpg' WHERE rowid % 3 = 0");
    sql("INSERT OR IGNORE INTO composer_images (name_key, image_url) SELECT name_normalized,\n"
        "  CASE WHEN rowid % 4 = 0 THEN '' ELSE '/c/' || rowid || '.jpg' END FROM artists WHERE rowid % 2 = 0");
    {
        const auto rules = service::library::split_rules_snapshot();
        // Each split name has an even chance of a row, and one such row in five holds an empty
        // address. Keys go through normalize_name, as the lookup of the expected portraits does
        // further down.
        for (const auto& row : pool().fetch_all("SELECT DISTINCT json_extract(tags, '$.composer') AS c FROM library_tracks "
                                                "WHERE json_extract(tags, '$.composer') IS NOT NULL"))
            for (const auto& name : service::library::split_composer_names(row.get_text("c"), *rules))
                if (chance(0.5))
                    sql("INSERT OR IGNORE INTO composer_images (name_key, image_url) VALUES ('" +
                        helper::string::normalize_name(name) + "', '" + (chance(0.2) ? "" : "/k/" + name + ".jpg") + "')");
    }
    // Renamed and removed rows keep the index and the tables in step.
    sql("UPDATE library_tracks SET title = 'storm ' || title WHERE rowid % 7 = 0");
    sql("DELETE FROM library_tracks WHERE rowid % 11 = 0");
    sql("UPDATE artists SET name = name || ' echo' WHERE rowid % 5 = 0");

    // The LEFT JOIN keeps tracks without a cache row. Ordering by rowid before the limit matters
    // as much as the match, since it decides which rows are left when more than ?2 are found.
    const std::string old_tracks =
        "SELECT lt.id AS id FROM library_tracks lt LEFT JOIN library_cache lc ON lt.cache_id = lc.id\n"
        "WHERE (LOWER(lt.title) LIKE ?1 OR LOWER(COALESCE(lc.artist, '')) LIKE ?1) AND " +
        filter("lt.library_id") + "\nORDER BY lt.rowid LIMIT ?2";
    const std::string old_albums = "SELECT la.id AS id FROM library_albums la WHERE LOWER(la.title) LIKE ?1 AND " +
                                   filter("la.library_id") + "\nORDER BY la.rowid LIMIT ?2";
    // An artist linked to two visible libraries gives two joined rows, as ar0 does with 1 and 2.
    // GROUP BY a.id makes them one, so that the artist is neither listed twice nor takes two
    // places of the limit.
    const std::string old_artists =
        "SELECT a.id AS id FROM artists a LEFT JOIN library_artists la ON la.artist_id = a.id\n"
        "WHERE LOWER(a.name) LIKE ?1 AND " + filter("la.library_id") + "\nGROUP BY a.id ORDER BY a.rowid LIMIT ?2";
    // One row per library and trimmed text, placed where its first track stands. There is no limit
    // here because the cut applies to names, after the texts are split and ranked.
    const std::string old_composers =
        "SELECT lt.library_id AS library_id, TRIM(json_extract(lt.tags, '$.composer')) AS composer\n"
        "FROM library_tracks lt WHERE LOWER(json_extract(lt.tags, '$.composer')) LIKE ?1 AND " +
        repository::library::profile_source_condition("lt.library_id", 2, 3) +
        "\nGROUP BY 1, 2 ORDER BY MIN(lt.rowid)";
    // One row per track and no text match: the loop that reads it does the folding and removes
    // repeats itself. ?1 does not occur in it, so a null is bound there to keep the profile at ?2
    // and the source at ?3.
    const std::string every_composer_text =
        "SELECT lt.library_id AS library_id, TRIM(json_extract(lt.tags, '$.composer')) AS composer\n"
        "FROM library_tracks lt WHERE TRIM(json_extract(lt.tags, '$.composer')) <> '' AND " +
        repository::library::profile_source_condition("lt.library_id", 2, 3) + "\nORDER BY lt.rowid";

    // Queries: pieces of stored names (one to ten characters), whole words,
    // and texts found nowhere.
    const auto names = pool().fetch_all("SELECT title AS t FROM library_tracks UNION ALL SELECT name FROM artists");
    // No stored word has a z, so "zzz" is a plain miss and "night zz" a near one that shares a
    // whole word with many names.
    Strings queries{"night", "storm river", "ab", "b", "x", "echo", "zzz", "night zz", "rain rain rain rain"};
    // The pieces come from the names as they stand before the later changes, so a piece found at
    // first may be a miss after a removal.
    for (int i = 0; i < 60; ++i) {
        const std::string name = names[std::uniform_int_distribution<std::size_t>(0, names.size() - 1)(rng)].get_text("t");
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, name.size() - 1)(rng);
        // A piece can cross words, as "er nor" in "River north", and ends with the name if that is
        // shorter. Spaces at its ends are cut because the command counts them for the tables but
        // not for composers, while the comparison uses one text for both.
        std::string piece = name.substr(at, std::uniform_int_distribution<std::size_t>(1, 10)(rng));
        while (!piece.empty() && piece.front() == ' ') piece.erase(0, 1);
        while (!piece.empty() && piece.back() == ' ') piece.pop_back();
        // A piece that was only a space is dropped: as an empty query it would make the pattern
        // %%, which matches every name, while the command answers an empty query with nothing.
        if (!piece.empty()) queries.push_back(piece);
    }
    int hits = 0, portrayed = 0, cut_hits = 0;
    // With up to 69 queries, four sources and eight passes this makes up to 2,208 searches, each
    // checked against several scans, so a further query or change adds noticeably to the running
    // time.
    const auto compare_all = [&](const std::string& change) {
        SCOPED_TRACE("after " + change);
        for (const std::string& query : queries) {
            std::string lowered = query;
            for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            for (const std::optional<std::int64_t> source : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{0},
                                                             std::optional<std::int64_t>{5}, std::optional<std::int64_t>{6}}) {
                SCOPED_TRACE(query + " / source " + (source ? std::to_string(*source) : "null"));
                json::object args{{"query", query}, {"limit", 50}, {"profilId", 1}};
                if (source) args["sourceId"] = *source;
                Strings tracks, albums, artists_found;
                std::vector<std::pair<std::string, std::int64_t>> composers;
                std::vector<std::string> portraits;
                const json::value answer = ok("search", json::serialize(args));
                // A failed ASSERT returns from this lambda only, which must therefore return void;
                // the test itself goes on with the next change.
                ASSERT_TRUE(answer.is_array());
                for (const auto& h : answer.as_array()) {
                    const auto& kind = h.at("result_type").as_string();
                    // Sorts the hits into one list per kind, keeping their order within it.
                    // Anything that is not a track, album or artist is taken for a composer, so a
                    // new kind of hit would show up as a composer mismatch.
                    Strings* into = kind == "track" ? &tracks : kind == "album" ? &albums : kind == "artist" ? &artists_found : nullptr;
                    if (into) into->emplace_back(h.at("id").as_string());
                    else {
                        composers.emplace_back(h.at("title").as_string(), h.at("library_id").as_int64());
                        const auto* thumbnail = h.as_object().if_contains("thumbnail_path");
                        // A null or missing portrait becomes an empty text, to compare equal with
                        // a name that has no picture in the index.
                        portraits.emplace_back(thumbnail && thumbnail->is_string() ? thumbnail->as_string().c_str() : "");
                    }
                }
                // The shares of a limit of 50: 25 tracks, 15 albums and 10 artists, in the same
                // proportion as the 5, 3 and 2 of a limit of 10. They must change together with
                // the limit sent above.
                EXPECT_EQ(tracks, old_rows(old_tracks, lowered, 25, source));
                EXPECT_EQ(albums, old_rows(old_albums, lowered, 15, source));
                EXPECT_EQ(artists_found, old_rows(old_artists, lowered, 10, source));
                // The composers as the scan's rows made them: split, kept when a
                // name holds the query, once per key, ranked and cut.
                // The distinct texts the index reads are those whose folded
                // form holds the folded query, in the order a walk over the
                // tracks meets them (it decides the library and the spelling
                // kept for a name met more than once).
                const std::string folded = helper::string::fold_for_search(query);
                std::vector<std::pair<std::int64_t, std::string>> texts_before;
                std::set<std::pair<std::int64_t, std::string>> texts_met;
                for (const auto& row : pool().fetch_all(every_composer_text, helper::database::params(nullptr, std::int64_t{1}, source))) {
                    std::pair<std::int64_t, std::string> text{row.get_int("library_id"), row.get_text("composer")};
                    if (helper::string::fold_for_search(text.second).find(folded) != std::string::npos &&
                        texts_met.insert(text).second)
                        texts_before.push_back(std::move(text));
                }
                // Checks the repository's texts before any splitting or ranking, so a wrong order
                // or a lost text shows here even where the final hits happen to agree.
                EXPECT_EQ(repository::library::search_composer_tags(pool(), repository::library::search_match(folded),
                                                                    1, source),
                          texts_before);
                std::vector<std::pair<std::string, std::int64_t>> composers_before;
                std::unordered_set<std::string> keys;
                const auto rules = service::library::split_rules_snapshot();
                // A text that holds the query may still have names that do not: "storm; night"
                // gives only "night" for the query "night". A name's key is recorded only once the
                // name matches, and the first row with it sets the library and spelling.
                for (const auto& row : pool().fetch_all(old_composers, helper::database::params("%" + lowered + "%",
                                                                                             std::int64_t{1}, source)))
                    for (auto& name : service::library::split_composer_names(row.get_text("composer"), *rules))
                        if (helper::string::to_lower_full(name).find(lowered) != std::string::npos &&
                            keys.insert(helper::string::normalize_name(name)).second)
                            composers_before.emplace_back(std::move(name), row.get_int("library_id"));
                // Ranked as they were: every hit sorted, stably, then cut.
                const auto rank = [&](const std::string& name) {
                    // False sorts before true, so names that start with the query come first, and
                    // each group is in alphabetical order. For "ab", "Ab" and "Abc" come before
                    // "Cab".
                    std::string key = helper::string::to_lower_full(name);
                    return std::pair<bool, std::string>(!key.starts_with(lowered), key);
                };
                std::stable_sort(composers_before.begin(), composers_before.end(),
                                 [&](const auto& a, const auto& b) { return rank(a.first) < rank(b.first); });
                const std::size_t cut = helper::sort::composer_hit_cut(50);
                // Must be counted before the resize, after which no list is longer than the cut.
                cut_hits += composers_before.size() > cut;
                if (composers_before.size() > cut) composers_before.resize(cut);
                EXPECT_EQ(composers, composers_before);
                // Each kept hit with its portrait from the whole index.
                const auto index = service::library::composer_image_index(pool());
                // A name missing from the index and one stored with an empty address both count as
                // no portrait.
                std::vector<std::string> portraits_before;
                for (const auto& [name, library_id] : composers_before) {
                    const auto found = index.find(helper::string::normalize_name(name));
                    portraits_before.push_back(found == index.end() ? "" : found->second);
                }
                EXPECT_EQ(portraits, portraits_before);
                portrayed += static_cast<int>(std::count_if(portraits.begin(), portraits.end(),
                                                            [](const std::string& p) { return !p.empty(); }));
                hits += static_cast<int>(tracks.size());
            }
        }
    };
    // The state before the changes is compared first, so that a failure here points to the filling
    // of the index rather than to a later write.
    compare_all("the import");
    // Each kind of catalogue write, each checked on its own: the composer
    // texts are kept per library beside the tracks, in the order their
    // first track met them, and must follow every change of a track.
    const std::pair<const char*, const char*> changes[] = {
        {"tag writes (the first track of a text among them)",
         "UPDATE library_tracks SET tags = json_set(COALESCE(tags, '{}'), '$.composer', 'golden fire')\n"
         "WHERE rowid % 9 = 1 OR rowid IN (SELECT MIN(rowid) FROM library_tracks\n"
         "  WHERE json_extract(tags, '$.composer') IS NOT NULL GROUP BY library_id, json_extract(tags, '$.composer'))"},
        {"composer tags cleared", "UPDATE library_tracks SET tags = NULL WHERE rowid % 13 = 2"},
        {"removals", "DELETE FROM library_tracks WHERE rowid % 5 = 3"},
        {"a rescan moving tracks to another library",
         "UPDATE library_tracks SET library_id = 1 + library_id % 3 WHERE rowid % 6 = 4"},
        {"an import's files", "INSERT INTO library_files (id, library_id, path, filename, extension, size, status)\n"
                              "SELECT 'n' || id, library_id, '/music/n' || id || '.flac', 'n.flac', 'flac', 1000,\n"
                              "  'indexed' FROM library_tracks WHERE json_extract(tags, '$.composer') IS NOT NULL"},
        {"an import of texts met before and new ones",
         "INSERT INTO library_tracks (id, library_id, file_id, title, title_normalized, tags)\n"
         "SELECT 'n' || id, library_id, 'n' || id, 'new ' || title, 'new ' || title,\n"
         "  json_object('composer', CASE WHEN rowid % 2 THEN json_extract(tags, '$.composer') ELSE 'storm river' END)\n"
         "FROM library_tracks WHERE json_extract(tags, '$.composer') IS NOT NULL"},
        {"a library emptied", "DELETE FROM library_tracks WHERE library_id = 2"},
    };
    // The changes build on each other and their order matters: the import of tracks refers to the
    // files added one step earlier, chosen by the same condition, so no change to the composer
    // tags may come between the two.
    for (const auto& [change, statement] : changes) {
        // In the rescan step, 1 + library_id % 3 moves tracks from library 1 to 2, from 2 to 3 and
        // from 3 to 1, so a text can leave one library's list and enter another's at once.
        sql(statement);
        compare_all(change);
    }
    // The three counts add up over all passes. Without them two empty lists would compare equal
    // everywhere and the test would pass without having checked anything.
    EXPECT_GT(hits, 500);  // the queries do find rows
    EXPECT_GT(portrayed, 20);  // portraits of both kinds come with hits
    EXPECT_GT(cut_hits, 20);   // and the cut falls among more hits than it keeps
}

}  // namespace
}  // namespace tavrelo::test
