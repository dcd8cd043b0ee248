// The whole lists of the library pages are kept until the catalogue
// changes: on a generated catalogue of two libraries, after each kind of
// change (new tracks, renames, plays, credits, artist links, covers, tags,
// removals), every list answered from what was kept is the list made afresh
// from the tables, row for row in the same order.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "commands/library/browse_support.hpp"

namespace tavrelo::test {
namespace {

namespace json = boost::json;

constexpr const char* kKeptGenres[] = {"Rock", "rock", "Jazz", "JAZZ", "Folk", "Ambient"};
constexpr const char* kKeptWords[] = {"night", "river", "blue", "stone", "light", "echo", "wild", "silver"};

class KeptListsTest : public BrowseTest {
protected:
    std::mt19937 rng{20261228};

    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }
    std::string word() { return kKeptWords[pick(std::size(kKeptWords))]; }

    std::string tags_of(int i) {
        json::object doc{{"title", word()}, {"artist", word()}, {"comment", i % 3 == 0 ? "  " : ""}};
        if (i % 4 == 0) doc["composer"] = word() + " " + word();
        if (i % 5 == 0) doc["custom_tags"] = json::array{json::array{"MOOD", word()}, json::array{"EMPTY", " "}};
        if (i % 7 == 0) doc["bpm"] = 120;
        return json::serialize(doc);
    }

    void add_track(int i, std::int64_t library) {
        TrackRow t;
        t.id = "t" + std::to_string(i);
        t.library_id = library;
        t.title = word() + " " + word();
        t.artist_id = "ar" + std::to_string(pick(12));
        t.album_id = "al" + std::to_string(library == 1 ? pick(16) : 16 + pick(4));
        t.genre = kKeptGenres[pick(std::size(kKeptGenres))];
        t.duration = 100.0 + static_cast<double>(pick(300)) + 0.25;
        t.bits_per_sample = pick(2) ? 24 : 16;
        t.cache_sample_rate = pick(2) ? 96000 : 44100;
        t.audio_format = pick(2) ? "FLAC" : "MP3";
        t.tags = tags_of(i);
        if (i % 6 == 0) t.last_played_at = "2026-12-0" + std::to_string(1 + pick(9)) + " 10:00:00";
        t.with_cache = i % 17 != 0;
        track(t);
        if (i % 3 == 0) credit(t.id, "ar" + std::to_string(pick(12)), library);
    }

    // Each list of each library as the command answers it.
    std::vector<std::pair<std::string, std::string>> lists() {
        std::vector<std::pair<std::string, std::string>> out;
        for (const std::int64_t library : {1, 2}) {
            const std::string args = "{\"libraryId\":" + std::to_string(library) + "}";
            for (const char* name : {"get_library_stats", "get_genres", "get_mix_genres", "get_albums",
                                     "get_library_tag_keys"})
                out.emplace_back(std::string(name) + " " + args, json::serialize(ok(name, args)));
            const std::string missing = "{\"libraryId\":" + std::to_string(library) + ",\"missingCover\":true}";
            out.emplace_back("get_albums " + missing, json::serialize(ok("get_albums", missing)));
        }
        return out;
    }

    std::int64_t kept_rows_of_this_generation() {
        return pool()
            .fetch_one("SELECT COUNT(*) AS n FROM kept_library_lists k JOIN catalogue_generation g "
                       "ON k.generation = g.n")
            .get_int("n");
    }
};

TEST_F(KeptListsTest, EveryKeptListIsTheListMadeAfreshAfterEachChange) {
    library(1);
    library(2);
    for (int i = 0; i < 12; ++i) {
        artist("ar" + std::to_string(i), word() + " " + std::to_string(i), 1);
        if (i % 2 == 0) artist("ar" + std::to_string(i), "", 2);
    }
    for (int i = 0; i < 20; ++i) {
        const std::int64_t library = i < 16 ? 1 : 2;
        album("al" + std::to_string(i), word() + " " + word(), "ar" + std::to_string(i % 12), library,
              std::string(kKeptGenres[i % std::size(kKeptGenres)]),
              i % 3 == 0 ? std::nullopt : std::optional<std::string>("/covers/" + std::to_string(i) + ".jpg"));
    }
    for (int i = 0; i < 240; ++i) add_track(i, i % 8 == 0 ? 2 : 1);

    int next = 240;
    const std::vector<std::pair<std::string, std::function<void()>>> changes{
        {"nothing", [] {}},
        {"new tracks", [&] { for (int n = next + 20; next < n; ++next) add_track(next, next % 2 ? 1 : 2); }},
        {"renamed tracks", [&] { sql("UPDATE library_tracks SET title = 'echo ' || title WHERE rowid % 5 = 0"); }},
        {"a genre renamed", [&] { sql("UPDATE library_cache SET genre = 'Folk' WHERE genre = 'rock'"); }},
        {"plays", [&] {
             sql("UPDATE library_tracks SET play_count = play_count + 3, last_played_at = '2026-12-20 08:00:00' "
                 "WHERE rowid % 9 = 1");
         }},
        {"a credit", [&] { credit("t1", "ar11", 1); }},
        {"credits removed", [&] { sql("DELETE FROM library_track_artists WHERE rowid % 2 = 0"); }},
        {"an artist link removed", [&] { sql("DELETE FROM library_artists WHERE artist_id = 'ar4' AND library_id = 2"); }},
        {"an artist renamed", [&] { sql("UPDATE artists SET name = 'Zed' WHERE id = 'ar3'"); }},
        {"covers", [&] { sql("UPDATE library_albums SET cover_url = NULL WHERE rowid % 4 = 1"); }},
        {"tags", [&] {
             sql("UPDATE library_tracks SET tags = json_set(COALESCE(tags, '{}'), '$.mood', 'calm') "
                 "WHERE rowid % 3 = 2");
         }},
        {"a file resized", [&] { sql("UPDATE library_files SET size = 5000000, extension = 'mp3' WHERE rowid % 6 = 0"); }},
        {"removed tracks", [&] { sql("DELETE FROM library_tracks WHERE rowid % 4 = 0"); }},
        {"an album removed", [&] { sql("DELETE FROM library_albums WHERE id = 'al5'"); }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        lists();  // what is kept before the change
        change();
        const auto kept = lists();
        EXPECT_EQ(kept_rows_of_this_generation(), static_cast<std::int64_t>(kept.size()));
        const auto again = lists();  // answered from what was kept
        sql("DELETE FROM kept_library_lists");
        const auto fresh = lists();
        ASSERT_EQ(kept.size(), fresh.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(kept[i].second, fresh[i].second) << kept[i].first;
            EXPECT_EQ(again[i].second, fresh[i].second) << again[i].first;
        }
    }
}

}  // namespace
}  // namespace tavrelo::test
