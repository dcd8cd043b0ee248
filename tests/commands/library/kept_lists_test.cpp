// The whole lists of the library pages are kept until the catalogue
// changes: on a generated catalogue of two libraries, after each kind of
// change (new tracks, renames, plays, credits, artist links, covers, tags,
// removals, and for the composers split rules and portraits), every list answered from what was kept is the list made afresh
// from the tables, and every page of the track table the page of the sort
// of the whole library, row for row in the same order.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <chrono>
#include <future>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "commands/handler.hpp"
#include "commands/library/browse_support.hpp"
#include "entity/record/json_parse.hpp"
#include "helper/database/local_read.hpp"
#include "helper/database/sqlite.hpp"
#include "entity/record/json_writer.hpp"
#include "helper/string/name_key.hpp"
#include "helper/string/unicode.hpp"
#include "repository/library/composer_repository.hpp"
#include "repository/library/kept_list_repository.hpp"
#include "repository/library/track_filter_corpus.hpp"
#include "repository/library/kept_list_upkeep.hpp"
#include "repository/library/search_index_repository.hpp"
#include "repository/library/library_stats_repository.hpp"
#include "repository/library/library_track_repository.hpp"
#include "repository/library/track_tally_repository.hpp"
#include "service/library/artist_split.hpp"
#include "service/library/composer.hpp"
#include "service/library/kept_list_refresher.hpp"
#include "helper/task/background_tasks.hpp"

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
                                     "get_home_albums", "get_library_tag_keys", "get_artists", "get_composers"})
                out.emplace_back(std::string(name) + " " + args, json::serialize(ok(name, args)));
            const std::string missing = "{\"libraryId\":" + std::to_string(library) + ",\"missingCover\":true}";
            out.emplace_back("get_albums " + missing, json::serialize(ok("get_albums", missing)));
        }
        return out;
    }

    // The rows kept at the catalogue's current generation (of either count).
    std::int64_t kept_rows_of_this_generation(const char* table) {
        return pool()
            .fetch_one(std::string("SELECT COUNT(*) AS n FROM ") + table +
                       " k JOIN catalogue_generation g ON k.generation IN (g.n, g.shape)")
            .get_int("n");
    }

    // Two libraries of artists, albums (some without a cover) and tracks
    // (some without a cache row), with credits and tag documents.
    void catalogue() {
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
    }

    // Each kind of change the catalogue sees, by name.
    std::vector<std::pair<std::string, std::function<void()>>> kinds_of_change() {
        return {
            {"nothing", [] {}},
            {"new tracks", [this] {
                 for (int n = next_track_ + 20; next_track_ < n; ++next_track_)
                     add_track(next_track_, next_track_ % 2 ? 1 : 2);
             }},
            {"renamed tracks", [this] { sql("UPDATE library_tracks SET title = 'echo ' || title WHERE rowid % 5 = 0"); }},
            {"a genre renamed", [this] { sql("UPDATE library_cache SET genre = 'Folk' WHERE genre = 'rock'"); }},
            {"plays", [this] {
                 sql("UPDATE library_tracks SET play_count = play_count + 3, last_played_at = '2026-12-20 08:00:00' "
                     "WHERE rowid % 9 = 1");
             }},
            {"a later play of one genre, and one stored as a number", [this] {
                 sql("UPDATE library_tracks SET last_played_at = '2026-12-29 23:00:00' WHERE cache_id IN "
                     "(SELECT id FROM library_cache WHERE genre = 'JAZZ') AND rowid % 2 = 0");
                 sql("UPDATE library_tracks SET last_played_at = 20270101 WHERE rowid % 13 = 3");
             }},
            {"a credit", [this] { credit("t1", "ar11", 1); }},
            {"credits removed", [this] { sql("DELETE FROM library_track_artists WHERE rowid % 2 = 0"); }},
            {"an artist link removed", [this] { sql("DELETE FROM library_artists WHERE artist_id = 'ar4' AND library_id = 2"); }},
            {"an artist renamed", [this] { sql("UPDATE artists SET name = 'Zed' WHERE id = 'ar3'"); }},
            {"covers", [this] { sql("UPDATE library_albums SET cover_url = NULL WHERE rowid % 4 = 1"); }},
            {"tags", [this] {
                 sql("UPDATE library_tracks SET tags = json_set(COALESCE(tags, '{}'), '$.mood', 'calm') "
                     "WHERE rowid % 3 = 2");
             }},
            {"a file resized", [this] { sql("UPDATE library_files SET size = 5000000, extension = 'mp3' WHERE rowid % 6 = 0"); }},
            {"removed tracks", [this] { sql("DELETE FROM library_tracks WHERE rowid % 4 = 0"); }},
            {"an album stamped", [this] { sql("UPDATE library_albums SET updated_at = '2027-01-02 03:04:05' WHERE id = 'al2'"); }},
            {"an album removed", [this] { sql("DELETE FROM library_albums WHERE id = 'al5'"); }},
        };
    }

    // The changes the composers' list reads beside the catalogue's shape:
    // the split rules in force, and its own portraits (one added, then
    // replaced in place: the same rows, another text).
    std::vector<std::pair<std::string, std::function<void()>>> composer_changes() {
        const auto composer_text = [this](int nth) {
            return pool()
                .fetch_one("SELECT DISTINCT json_extract(tags, '$.composer') AS c FROM library_tracks WHERE library_id = 1 "
                           "AND json_extract(tags, '$.composer') IS NOT NULL ORDER BY c LIMIT 1 OFFSET ?",
                           helper::database::params(std::int64_t{nth}))
                .get_text("c");
        };
        return {
            {"a split rule", [this, composer_text] {
                 service::library::replace_split_rules({{composer_text(0), {"Odd One", "Other Hand"}}});
             }},
            {"a composer portrait", [this, composer_text] {
                 service::library::upsert_composer_image(pool(), composer_text(1), "/portraits/a.jpg");
             }},
            {"a composer portrait replaced", [this, composer_text] {
                 sql("UPDATE composer_images SET image_url = '/portraits/b.jpg'");
             }},
            {"the split rules dropped", [] { service::library::replace_split_rules({}); }},
        };
    }

    // The ids of a page of the track table's sort `key` as the statement the
    // pages ran before the orders were kept (the sort of the whole library).
    std::vector<std::string> page_of_whole_sort(std::int64_t library, const std::string& key, const std::string& dir,
                                                std::int64_t offset, std::int64_t limit) {
        const auto sort = repository::library::resolve_track_sort(key, dir);
        const std::string order = "ORDER BY " + sort.expression + ", lt.id";
        std::vector<helper::database::Value> values{library};
        if (sort.parameter) values.emplace_back(*sort.parameter);
        values.emplace_back(limit);
        values.emplace_back(offset);
        std::vector<std::string> ids;
        for (const auto& row : pool().fetch_all("SELECT lt.id AS id\n" + repository::library::track_filter_join(order) +
                                                    "WHERE lt.library_id = ?\n" + order + "\nLIMIT ? OFFSET ?",
                                                values))
            ids.push_back(row.get_text("id"));
        return ids;
    }

    // The ids of the same page as the command answers it.
    std::vector<std::string> page(std::int64_t library, const std::string& key, const std::string& dir,
                                  std::int64_t offset, std::int64_t limit) {
        const json::value answer =
            ok("get_tracks_paginated", json::serialize(json::object{{"libraryId", library}, {"offset", offset},
                                                                     {"limit", limit}, {"sortBy", key},
                                                                     {"sortDir", dir}}));
        std::vector<std::string> ids;
        for (const auto& track : answer.at("tracks").as_array()) ids.emplace_back(track.at("id").as_string());
        return ids;
    }

    void TearDown() override {
        service::library::replace_split_rules({});
        BrowseTest::TearDown();
    }

private:
    int next_track_ = 240;
};

TEST_F(KeptListsTest, EveryKeptListIsTheListMadeAfreshAfterEachChange) {
    catalogue();
    auto changes = kinds_of_change();
    auto composers = composer_changes();
    changes.insert(changes.begin() + 1, composers.begin(), composers.end());
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        lists();  // what is kept before the change
        change();
        const auto kept = lists();
        // Each list once, and for each library the statistics and genres
        // without what a play moves when they were made again (a change of
        // the albums' stamp alone leaves the answers kept).
        const std::int64_t rows = kept_rows_of_this_generation("kept_library_lists");
        EXPECT_TRUE(rows == static_cast<std::int64_t>(kept.size()) + 4 ||
                    (what == "an album stamped" && rows == static_cast<std::int64_t>(kept.size())))
            << rows;
        const auto again = lists();  // answered from what was kept
        sql("DELETE FROM kept_library_lists");
        const auto fresh = lists();
        ASSERT_EQ(kept.size(), fresh.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(kept[i].second, fresh[i].second) << kept[i].first;
            EXPECT_EQ(again[i].second, fresh[i].second) << again[i].first;
        }
        // The statistics and genres, kept but for their listening figures,
        // are those of the one pass over every track that made them all.
        for (const std::int64_t library : {1, 2}) {
            namespace repo = repository::library;
            entity::LibraryStats whole;
            repo::tally_stats(pool(), library, whole);
            whole.total_albums = repo::count_stats_albums(pool(), library);
            whole.quality_lossy = whole.total_tracks - whole.quality_hires - whole.quality_lossless;
            whole.top_played = repo::list_stats_top_played(pool(), library);
            const std::string args = "{\"libraryId\":" + std::to_string(library) + "}";
            EXPECT_EQ(call("get_library_stats", args), "ok:" + entity::record::to_json_text(whole)) << library;
            // So are the genres' latest plays, read apart from the rest.
            std::vector<std::pair<std::string, std::string>> genres_whole, genres_answered;
            for (auto& g : repo::tally_genres(pool(), library))
                genres_whole.emplace_back(g.name, g.last_played_at.value_or("null"));
            const json::value answered = ok("get_genres", args);
            for (const auto& g : answered.as_array()) {
                const auto& played = g.at("last_played_at");
                genres_answered.emplace_back(std::string(g.at("name").as_string()),
                                             played.is_string() ? std::string(played.as_string()) : "null");
            }
            EXPECT_EQ(genres_answered, genres_whole) << library;
        }
    }
}

// A kept list is answered on the thread that takes the call (as the
// window's thread answers the look-ups) only while its kept text is
// current: after each kind of change every list called there answers, byte
// for byte, what the blocking pool makes afresh; one whose text is stale or
// not kept (an unknown library) goes to the pool, and nothing is made or
// waited for on the calling thread.
TEST_F(KeptListsTest, AKeptListIsAnsweredWhereCalledOnlyFromItsCurrentKeptText) {
    namespace db = helper::database;
    namespace repo = repository::library;
    catalogue();
    auto changes = kinds_of_change();
    auto composers = composer_changes();
    changes.insert(changes.begin() + 1, composers.begin(), composers.end());
    std::atomic<int> made_while_reading_here{0};
    repo::set_kept_making_hook([&](repo::KeptMakingStep, std::string_view) {
        if (db::reading_locally()) ++made_while_reading_here;
    });
    struct Reply {
        std::string text;
        bool here = false;
    };
    // The call through the real dispatch, and whether it was answered
    // before the dispatch returned.
    const auto reply = [&](const std::string& name, const std::string& args) {
        auto promise = std::make_shared<std::promise<Reply>>();
        auto answer = promise->get_future();
        auto dispatching = std::make_shared<std::atomic<bool>>(true);
        const auto caller = std::this_thread::get_id();
        commands::CommandCall c;
        c.name = name;
        c.args = entity::record::parse_json_args(args);
        c.resolver = [promise, dispatching, caller](commands::Answer a) {
            promise->set_value({a.ok ? "ok:" + a.value_text() : a.error,
                                dispatching->load() && std::this_thread::get_id() == caller});
        };
        EXPECT_TRUE(commands::invoke_dispatch(app_handle(), std::move(c)));
        dispatching->store(false);
        if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return Reply{"<no answer>", false};
        return answer.get();
    };
    std::vector<std::pair<std::string, std::string>> calls;
    for (const std::int64_t library : {1, 2, 99}) {
        const std::string args = "{\"libraryId\":" + std::to_string(library) + "}";
        for (const char* name : {"get_library_stats", "get_genres", "get_mix_genres", "get_albums", "get_home_albums",
                                 "get_library_tag_keys", "get_artists", "get_composers"})
            calls.emplace_back(name, args);
        calls.emplace_back("get_albums", "{\"libraryId\":" + std::to_string(library) + ",\"missingCover\":true}");
    }
    const auto each = [&] {
        std::vector<Reply> out;
        for (const auto& [name, args] : calls) out.push_back(reply(name, args));
        return out;
    };
    db::allow_local_reads(pool(), std::chrono::seconds(10), std::chrono::milliseconds(0));
    ASSERT_FALSE(reply("get_library_stats", calls.front().second).here);  // the reader opened
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        change();
        const auto first = each();   // stale ones made on the pool
        const auto second = each();  // kept by now
        db::forbid_local_reads(pool());
        sql("DELETE FROM kept_library_lists");
        const auto fresh = each();
        db::allow_local_reads(pool(), std::chrono::seconds(10), std::chrono::milliseconds(0));
        int here_first = 0;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            SCOPED_TRACE(calls[i].first + " " + calls[i].second);
            EXPECT_FALSE(fresh[i].here);
            EXPECT_EQ(fresh[i].text.rfind("ok:", 0), 0u) << fresh[i].text;
            EXPECT_EQ(first[i].text, fresh[i].text);
            EXPECT_EQ(second[i].text, fresh[i].text);
            // Nothing is kept for a library that does not exist.
            const bool keepable = calls[i].second.find("99") == std::string::npos;
            EXPECT_EQ(second[i].here, keepable);
            if (!keepable) EXPECT_FALSE(first[i].here);
            here_first += first[i].here;
        }
        // A play leaves the lists kept until the shape changes current:
        // answered here at once. (After another change the background
        // refresh may have made a list again before its call.)
        if (what == "nothing" || what == "plays") EXPECT_GT(here_first, 0);
        EXPECT_EQ(made_while_reading_here.load(), 0);
    }
    db::forbid_local_reads(pool());
    repo::set_kept_making_hook({});
}

// The composers' list reads each track's composer from the search index
// and splits each distinct text once: after each kind of change (and a
// track's id changed, which gives it a later document number than tracks
// after it), the list made afresh is, byte for byte, the list of the
// former statement over every track's tag document split track by track.
// Odd texts (padded, placeholders, blank, repeated names, forms of one
// name) and durations whose sums depend on their order are among them.
TEST_F(KeptListsTest, ComposersFromTheSearchIndexAreTheListOfEveryTracksTags) {
    catalogue();
    const char* odd[] = {"  Padded Name ", "Anna, Bert; Carl/Dora", "Unknown", "   ", "Éric Satie", "eric satie",
                         "Anna / anna", "Various, Bert", "Zoë\u00a0"};
    for (int i = 0; i < 36; ++i) {
        TrackRow t;
        t.id = "odd" + std::to_string(i);
        t.library_id = 1 + i % 2;
        t.title = word();
        t.album_id = "al" + std::to_string(t.library_id == 1 ? pick(16) : 16 + pick(4));
        t.duration = 0.1 * (i + 1) + 1.0 / (i + 3);
        t.tags = std::string("{\"composer\":\"") + odd[i % std::size(odd)] + "\"}";
        track(t);
    }
    const auto every_tag = [&](std::int64_t library) {
        namespace repo = repository::library;
        struct Acc {
            std::map<std::string, std::uint64_t> forms;
            std::unordered_set<std::string> albums;
            std::uint64_t tracks = 0;
            double duration = 0.0;
        };
        const auto rules = service::library::split_rules_snapshot();
        std::unordered_map<std::string, Acc> by_key;
        for (const auto& row : repo::composer_tracks(pool(), library))
            for (std::string& name : service::library::split_composer_names(row.composer, *rules)) {
                Acc& acc = by_key[helper::string::normalize_name(name)];
                ++acc.forms[std::move(name)];
                ++acc.tracks;
                acc.duration += row.duration.value_or(0.0);
                if (row.album_id) acc.albums.insert(*row.album_id);
            }
        std::unordered_map<std::string, std::string> artists;
        for (auto& [key, id] : repo::list_library_artist_keys(pool(), library)) artists.emplace(key, id);
        const auto portraits = service::library::composer_image_index(pool());
        std::vector<entity::ComposerSummary> out;
        for (auto& [key, acc] : by_key) {
            entity::ComposerSummary c;
            auto best = acc.forms.begin();
            for (auto it = acc.forms.begin(); it != acc.forms.end(); ++it)
                if (it->second > best->second) best = it;
            c.name = best->first;
            c.total_albums = acc.albums.size();
            c.total_tracks = acc.tracks;
            c.total_duration = acc.duration;
            if (auto p = portraits.find(key); p != portraits.end()) c.thumbnail_path = p->second;
            if (auto a = artists.find(key); a != artists.end()) c.artist_id = a->second;
            out.push_back(std::move(c));
        }
        return "ok:" + entity::record::to_json_text(out);
    };
    auto changes = kinds_of_change();
    auto composers = composer_changes();
    changes.insert(changes.begin() + 1, composers.begin(), composers.end());
    changes.emplace_back("a track's id changed", [this] { sql("UPDATE library_tracks SET id = 'moved' WHERE id = 'odd1'"); });
    changes.emplace_back("composers retagged", [this] {
        sql("UPDATE library_tracks SET tags = json_set(tags, '$.composer', ' Bert ,Anna') WHERE rowid % 7 = 3 AND "
            "json_extract(tags, '$.composer') IS NOT NULL");
    });
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        change();
        sql("DELETE FROM kept_library_lists");
        for (const std::int64_t library : {1, 2})
            EXPECT_EQ(call("get_composers", "{\"libraryId\":" + std::to_string(library) + "}"), every_tag(library))
                << library;
        EXPECT_EQ(pool().fetch_one("SELECT COUNT(*) AS n FROM search_stale").get_int("n"), 0);
        // Row for row, the tracks of the index are those of the tag read,
        // each text trimmed of its spaces.
        for (const std::int64_t library : {1, 2}) {
            using Row = std::tuple<std::string, std::optional<std::string>, std::optional<double>, std::string>;
            std::vector<Row> tags, indexed;
            for (auto& r : repository::library::composer_tracks(pool(), library)) {
                const auto first = r.composer.find_first_not_of(' ');
                const auto last = r.composer.find_last_not_of(' ');
                tags.emplace_back(r.track_id, r.album_id, r.duration, r.composer.substr(first, last - first + 1));
            }
            auto from_index = repository::library::indexed_composer_tracks(pool(), library);
            ASSERT_TRUE(from_index.has_value());
            for (auto& r : *from_index) indexed.emplace_back(r.track_id, r.album_id, r.duration, r.composer);
            EXPECT_EQ(indexed, tags) << library;
        }
    }
}

// A queue of rows to fold as long as an import's is left to the start-up
// and the import's end: the list reads the tags instead, and answers the
// same.
TEST_F(KeptListsTest, ALongSearchQueueIsNotFoldedByTheComposersList) {
    catalogue();
    ok("get_composers", R"({"libraryId":1})");  // the index caught up
    const std::string before = call("get_composers", R"({"libraryId":1})");
    sql("UPDATE library_tracks SET tags = json_set(tags, '$.composer', 'Late Hand') WHERE id = 't4'");
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
        "INSERT INTO search_stale (kind, ref) SELECT 1, 'gone' || i FROM n");
    sql("DELETE FROM kept_library_lists");
    const std::string answer = call("get_composers", R"({"libraryId":1})");
    EXPECT_NE(answer, before);
    EXPECT_NE(answer.find("\"Late Hand\""), std::string::npos);
    EXPECT_EQ(pool().fetch_one("SELECT COUNT(*) AS n FROM search_stale").get_int("n"), 2501);
    // Folded, the index gives the same list.
    repository::library::refresh_search_index(pool());
    sql("DELETE FROM kept_library_lists");
    EXPECT_EQ(call("get_composers", R"({"libraryId":1})"), answer);
}

// A tag document that is not JSON, or a composer stored as a number, no
// longer fails the whole composers' list: the one is left out, the other
// is its text.
TEST_F(KeptListsTest, AnOddTagDocumentLeavesTheComposersListStanding) {
    library(1);
    for (const auto& [id, tags] : {std::pair{"a", R"({"composer":"Clara Schumann"})"}, std::pair{"b", "{not json"},
                                   std::pair{"c", R"({"composer":1984})"}}) {
        TrackRow t;
        t.id = id;
        t.title = id;
        t.tags = tags;
        track(t);
    }
    std::vector<std::string> names;
    const json::value answer = ok("get_composers", R"({"libraryId":1})");
    for (const auto& c : answer.as_array()) names.emplace_back(c.at("name").as_string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"1984", "Clara Schumann"}));
}

// A list is read back while the catalogue stands still; one made while it
// changed is answered but not kept; plays alone leave a list that reads
// none kept.
TEST_F(KeptListsTest, AListIsKeptUntilTheChangesItWaitsFor) {
    library(1);
    TrackRow t;
    t.id = "t1";
    t.title = "night";
    track(t);
    namespace repo = repository::library;
    using repo::KeptUntil;
    const auto kept_rows = [&](const char* name) {
        return pool()
            .fetch_one("SELECT COUNT(*) AS n FROM kept_library_lists WHERE name = ?", helper::database::params(name))
            .get_int("n");
    };
    const auto made = [](const char* text) { return [text] { return std::string(text); }; };
    const auto not_made = [] {
        ADD_FAILURE() << "made again while the catalogue stood still";
        return std::string("[]");
    };
    for (const KeptUntil until : {KeptUntil::any_change, KeptUntil::shape_change}) {
        sql("DELETE FROM kept_library_lists");
        const std::string answer = repo::kept_library_list(pool(), "probe", 1, until, [&] {
            sql("UPDATE library SET name = name || '+' WHERE id = 1");
            return std::string("[1]");
        });
        EXPECT_EQ(answer, "[1]");
        EXPECT_EQ(kept_rows("probe"), 0);
        EXPECT_EQ(repo::kept_library_list(pool(), "probe", 1, until, made("[2]")), "[2]");
        EXPECT_EQ(kept_rows("probe"), 1);
        EXPECT_EQ(repo::kept_library_list(pool(), "probe", 1, until, not_made), "[2]");
    }
    // Listening facts: the list of every change is made again, the other
    // read back.
    EXPECT_EQ(repo::kept_library_list(pool(), "all", 1, KeptUntil::any_change, made("[a]")), "[a]");
    EXPECT_EQ(repo::kept_library_list(pool(), "shape", 1, KeptUntil::shape_change, made("[s]")), "[s]");
    sql("UPDATE library_tracks SET play_count = 4, last_played_at = '2026-12-28 09:00:00', rating = 4.5, favorite = 1");
    EXPECT_EQ(repo::kept_library_list(pool(), "all", 1, KeptUntil::any_change, made("[a2]")), "[a2]");
    EXPECT_EQ(repo::kept_library_list(pool(), "shape", 1, KeptUntil::shape_change, not_made), "[s]");
    sql("UPDATE library_tracks SET title = 'day'");
    EXPECT_EQ(repo::kept_library_list(pool(), "shape", 1, KeptUntil::shape_change, made("[s2]")), "[s2]");
}

// A page of the track table without a filter is a slice of the order kept
// for its sort: for every sort key the page offers, both ways, at the
// start, inside, across the end and past it, the page holds the tracks the
// sort of the whole library (the statement the pages ran before) puts
// there, in that order, after each kind of change.
TEST_F(KeptListsTest, EveryPageOfAKeptOrderIsThePageOfTheWholeSort) {
    catalogue();
    const std::vector<std::string> keys{"title", "artist", "album", "album_artist", "genre", "year", "index",
                                        "track_number", "disc_number", "duration", "bitrate", "sample_rate",
                                        "bits_per_sample", "channels", "audio_format", "quality", "file_size",
                                        "extension", "filename", "path", "rating", "play_count", "last_played_at",
                                        "date", "created_at", "tag:composer", "tag:custom:MOOD"};
    page(1, "tag:bpm", "asc", 0, 10);  // asked once: its order is not kept past the next change
    for (const auto& [what, change] : kinds_of_change()) {
        SCOPED_TRACE(what);
        change();
        for (const std::int64_t library : {1, 2})
            for (const auto& key : keys)
                for (const std::string dir : {"asc", "desc"})
                    for (const auto& [offset, limit] : {std::pair<std::int64_t, std::int64_t>{0, 25}, {40, 7},
                                                        {200, 100}, {1000, 10}, {3, 0}}) {
                        SCOPED_TRACE(std::to_string(library) + " " + key + " " + dir + " " + std::to_string(offset));
                        EXPECT_EQ(page(library, key, dir, offset, limit),
                                  page_of_whole_sort(library, key, dir, offset, limit));
                    }
    }
    const std::int64_t kept = kept_rows_of_this_generation("kept_track_orders");
    EXPECT_GT(kept, 0);
    EXPECT_EQ(pool().fetch_one("SELECT COUNT(*) AS n FROM kept_track_orders").get_int("n"), kept);
}

// A rating or a play moves its tracks within the orders kept by how tracks
// are listened to instead of leaving them to be sorted again: right after
// each, before any page is asked for, every such order is kept for the
// catalogue's new count, and every page of it is the page of the whole sort
// (ties, NULL ratings, the first and the last place, the second library).
TEST_F(KeptListsTest, ARatingOrAPlayMovesItsTracksWithinTheKeptListeningOrders) {
    catalogue();
    sql("UPDATE library_tracks SET rating = (rowid % 4) * 1.5, play_count = rowid % 3 WHERE rowid % 3 <> 1");
    const std::vector<std::string> keys{"rating", "play_count", "last_played_at"};
    const auto every_page = [&] {
        for (const std::int64_t library : {1, 2})
            for (const auto& key : keys)
                for (const std::string dir : {"asc", "desc"}) {
                    SCOPED_TRACE(std::to_string(library) + " " + key + " " + dir);
                    EXPECT_EQ(page(library, key, dir, 0, 1000), page_of_whole_sort(library, key, dir, 0, 1000));
                    EXPECT_EQ(page(library, key, dir, 17, 30), page_of_whole_sort(library, key, dir, 17, 30));
                }
    };
    every_page();
    const auto current_orders = [&] {
        return pool()
            .fetch_one("SELECT COUNT(*) AS n FROM kept_track_orders k JOIN catalogue_generation g ON g.id = 1 "
                       "AND k.generation = g.n WHERE substr(k.sort_key, 1, 2) = 'n' || char(10)")
            .get_int("n");
    };
    ASSERT_EQ(current_orders(), 12);
    const auto rate = [this](const std::string& id, const std::string& rating) {
        return [this, id, rating] {
            EXPECT_EQ(call("set_track_rating", "{\"trackId\":\"" + id + "\",\"rating\":" + rating + "}"), "ok:null");
        };
    };
    const auto play = [this](const std::string& id) {
        return [this, id] { EXPECT_EQ(call("mark_track_played", "{\"path\":\"/music/" + id + ".flac\"}").rfind("ok:", 0), 0u); };
    };
    const std::string first = page_of_whole_sort(1, "rating", "asc", 0, 1).at(0);
    const std::string last = page_of_whole_sort(1, "rating", "desc", 0, 1).at(0);
    const std::vector<std::pair<std::string, std::function<void()>>> changes{
        {"a rating", rate("t5", "4.5")},
        {"a rating equal to others' (ties by id)", rate("t10", "1.5")},
        {"a rating cleared", rate("t3", "null")},
        {"the first track rated", rate(first, "5")},
        {"the last track rated", rate(last, "0.5")},
        {"the same rating again", rate("t5", "4.5")},
        {"a play", play("t7")},
        {"a play in the second library", play("t8")},
        {"a second play of one track", play("t7")},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        change();
        EXPECT_EQ(current_orders(), 12);
        every_page();
    }
}

// A tag edit keeps the lists it can itself: inside the writer's
// transaction, the kept artists' list and album grids of each library have
// the entries of the artists and albums the edit touched read again and
// spliced in, and stay
// current for the shape the edit ends at (the background pass has nothing
// to make again for it), and so does each kept order of the track table,
// its touched tracks moved. After each kind of edit every list equals the
// list made afresh, and every page the page of the whole sort.
TEST_F(KeptListsTest, ATagEditSplicesTheArtistsAndAlbumsItTouchedIntoTheKeptListsAndMovesItsTracksInTheOrders) {
    namespace db = helper::database;
    namespace repo = repository::library;
    catalogue();
    sql("UPDATE library_cache SET thumbnail_path = '/thumbs/' || (id % 5) || '.jpg' WHERE id % 3 = 0");
    const std::vector<std::pair<std::string, std::vector<std::string>>> edits{
        {"a title", {"UPDATE library_tracks SET title = 'retitled', title_normalized = 'retitled' WHERE id = 't9'"}},
        {"an artist renamed", {"UPDATE artists SET name = 'aaa first now' WHERE id = 'ar3'"}},
        {"an artist renamed to the name of another (ties by id)",
         {"UPDATE artists SET name = (SELECT upper(name) FROM artists WHERE id = 'ar7') WHERE id = 'ar2'"}},
        {"an artist merged into an existing one",
         {"UPDATE library_tracks SET artist_id = 'ar5' WHERE artist_id = 'ar3'",
          "UPDATE library_albums SET artist_id = 'ar5' WHERE artist_id = 'ar3'",
          "DELETE FROM library_track_artists WHERE artist_id = 'ar3'",
          "DELETE FROM library_artists WHERE artist_id = 'ar3'"}},
        {"a new artist",
         {"INSERT INTO artists (id, name, name_normalized, sort_name, created_at, updated_at) "
          "VALUES ('ar90', 'Mid New', 'mid new', 'Mid New', '2027-01-01', '2027-01-01')",
          "INSERT INTO library_artists (id, library_id, artist_id, created_at, updated_at) "
          "VALUES ('la90', 1, 'ar90', '2027-01-01', '2027-01-01')",
          "UPDATE library_tracks SET artist_id = 'ar90' WHERE id IN ('t3', 't5')"}},
        {"an album moved to another artist", {"UPDATE library_albums SET artist_id = 'ar9' WHERE id = 'al4'"}},
        {"an album's tracks moved into another album",
         {"UPDATE library_tracks SET library_album_id = 'al7' WHERE library_album_id = 'al6'",
          "DELETE FROM library_albums WHERE id = 'al6'"}},
        {"a composer", {"UPDATE library_tracks SET tags = json_set(tags, '$.composer', 'new hand') WHERE rowid % 10 = 1"}},
        {"a genre", {"UPDATE library_cache SET genre = 'Jazz' WHERE id IN "
                     "(SELECT cache_id FROM library_tracks WHERE rowid % 7 = 2)"}},
        {"a year", {"UPDATE library_cache SET year = 1999 WHERE id IN (SELECT cache_id FROM library_tracks WHERE rowid % 9 = 4)",
                    "UPDATE library_albums SET year = 1999 WHERE id = 'al1'"}},
        {"a credit added and one dropped",
         {"INSERT INTO library_track_artists (id, library_id, library_track_id, artist_id) VALUES ('c90', 1, 't11', 'ar0')",
          "DELETE FROM library_track_artists WHERE rowid = (SELECT MIN(rowid) FROM library_track_artists)"}},
        {"a credit met again (an upsert, as the writer's)",
         {"INSERT INTO library_track_artists (id, library_id, library_track_id, artist_id) "
          "SELECT 'c91', library_id, library_track_id, artist_id FROM library_track_artists WHERE true "
          "ON CONFLICT (library_track_id, artist_id) DO UPDATE SET library_id = excluded.library_id",
          "UPDATE library_tracks SET duration = duration + 2 WHERE id IN (SELECT library_track_id FROM library_track_artists)"}},
        {"a cover", {"UPDATE library_cache SET thumbnail_path = '/thumbs/0000.jpg' WHERE id IN "
                     "(SELECT cache_id FROM library_tracks WHERE id IN ('t2', 't14'))"}},
        {"several tracks at once",
         {"UPDATE library_tracks SET artist_id = 'ar' || ((rowid * 7) % 12), duration = duration + 1 WHERE rowid % 5 = 3"}},
        {"a track moved to the other library", {"UPDATE library_tracks SET library_id = 2 WHERE id IN ('t1', 't2')"}},
        {"an album retitled", {"UPDATE library_albums SET title = 'Zz last', title_normalized = 'zz last' WHERE id = 'al2'"}},
        {"an album's cover dropped, another's given",
         {"UPDATE library_albums SET cover_url = NULL WHERE id = (SELECT id FROM library_albums "
          "WHERE cover_url IS NOT NULL AND cover_url <> '' ORDER BY id LIMIT 1)",
          "UPDATE library_albums SET cover_url = '/covers/new.jpg' WHERE id = (SELECT id FROM library_albums "
          "WHERE cover_url IS NULL OR cover_url = '' ORDER BY id DESC LIMIT 1)"}},
        {"a track's quality", {"UPDATE library_cache SET bits_per_sample = 24, sample_rate = 96000 WHERE id IN "
                               "(SELECT cache_id FROM library_tracks WHERE id IN ('t8', 't13'))"}},
        {"a new album with a track (ties of title by id)",
         {"INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized) "
          "SELECT 'al00', 1, 'ar1', title, title_normalized FROM library_albums WHERE id = 'al5'",
          "UPDATE library_tracks SET library_album_id = 'al00' WHERE id = 't10'"}},
        {"a track removed", {"DELETE FROM library_tracks WHERE id = 't4'"}},
        {"a tag edit", {"DELETE FROM temp.undo", "INSERT INTO temp.undo SELECT artist_id FROM library_tracks WHERE id = 't6'",
                        "UPDATE library_tracks SET artist_id = 'ar11' WHERE id = 't6'"}},
        {"its undo", {"UPDATE library_tracks SET artist_id = (SELECT undone FROM temp.undo) WHERE id = 't6'"}},
    };
    auto conn = pool().acquire();
    conn->execute("CREATE TEMP TABLE undo (undone TEXT)");
    // The lists kept in place: the artists and the album grids (whole and
    // without covers) of both libraries.
    const auto current_artists_lists = [&] {
        return pool()
            .fetch_one("SELECT COUNT(*) AS n FROM kept_library_lists k JOIN catalogue_generation g ON g.id = 1 "
                       "AND k.generation = g.shape WHERE k.name IN ('artists', 'albums', 'albums_missing_cover')")
            .get_int("n");
    };
    // The track table's orders, kept before each edit and moved by it.
    const std::vector<std::pair<std::string, std::string>> sorts{
        {"artist", "asc"}, {"date", "desc"}, {"title", "asc"}, {"album", "asc"}, {"year", "desc"},
        {"path", "asc"}, {"genre", "asc"}, {"rating", "asc"}, {"tag:mood", "asc"}};
    // Each kept order, rowid for rowid, is the sort of its whole library
    // (a page puts its own rows in order again: only the order itself shows
    // a track put one place off), and a page in the middle is the page of
    // the whole sort.
    const auto every_order = [&] {
        for (const auto& row : pool().fetch_all("SELECT library_id, sort_key, rowids FROM kept_track_orders")) {
            const std::string key = row.get_text("sort_key");
            SCOPED_TRACE(key);
            const std::size_t first = key.find('\n'), second = key.find('\n', first + 1);
            ASSERT_NE(second, std::string::npos);
            const std::string order = key.substr(first + 1, second - first - 1);
            std::vector<db::Value> values{row.get_int("library_id")};
            if (order.find('?') != std::string::npos) values.emplace_back(key.substr(second + 1));
            std::vector<std::int64_t> whole;
            for (const auto& r : pool().fetch_all("SELECT lt.rowid AS r\n" + repo::track_filter_join(order) +
                                                      "WHERE lt.library_id = ?\n" + order,
                                                  values))
                whole.push_back(r.get_int("r"));
            const db::Blob bytes = row.get_blob("rowids");
            std::vector<std::int64_t> kept(bytes.size() / 8);
            for (std::size_t i = 0; i < kept.size(); ++i)
                for (int b = 7; b >= 0; --b) kept[i] = (kept[i] << 8) | bytes[i * 8 + static_cast<std::size_t>(b)];
            EXPECT_EQ(kept, whole);
        }
        for (const std::int64_t library : {1, 2})
            for (const auto& [key, dir] : sorts) {
                SCOPED_TRACE(std::to_string(library) + " " + key + " " + dir);
                EXPECT_EQ(page(library, key, dir, 17, 30), page_of_whole_sort(library, key, dir, 17, 30));
            }
    };
    const auto current_orders = [&] {
        return pool()
            .fetch_one("SELECT COUNT(*) AS n FROM kept_track_orders k JOIN catalogue_generation g ON g.id = 1 "
                       "AND k.generation = CASE WHEN substr(k.sort_key, 1, 2) = 'n' || char(10) THEN g.n ELSE g.shape END")
            .get_int("n");
    };
    const auto kept_orders = static_cast<std::int64_t>(2 * sorts.size());
    for (const auto& [what, statements] : edits) {
        SCOPED_TRACE(what);
        lists();  // what is kept before the edit
        ASSERT_EQ(current_artists_lists(), 6);
        for (const std::int64_t library : {1, 2})
            for (const auto& [key, dir] : sorts) page(library, key, dir, 0, 1);  // each order kept whole
        ASSERT_EQ(current_orders(), kept_orders);
        const std::int64_t shape = repo::catalogue_shape(pool());
        conn->transaction(
            [&](db::Connection& c) {
                repo::KeptListUpkeep upkeep(c);
                for (const auto& statement : statements) c.execute(statement);
                upkeep.keep();
            },
            true);
        ASSERT_NE(repo::catalogue_shape(pool()), shape);
        EXPECT_EQ(current_artists_lists(), 6);
        EXPECT_EQ(current_orders(), kept_orders);
        every_order();
        const auto kept = lists();
        sql("DELETE FROM kept_library_lists");
        const auto fresh = lists();
        ASSERT_EQ(kept.size(), fresh.size());
        for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].second, fresh[i].second) << kept[i].first;
    }
    // The capture went with its upkeep: the connection's later writes note
    // nothing.
    EXPECT_TRUE(conn->fetch_all("SELECT name FROM sqlite_temp_master WHERE name LIKE 'kept_touch%'").empty());
}

// The splice keeps the elements it does not touch byte for byte, drops the
// gone ones and puts each entry where the order puts it: first, between
// two, last, beside ties.
TEST(KeptListSplice, AnEntryGoesWhereTheOrderPutsItAndTheGoneOnesGo) {
    namespace repo = repository::library;
    const auto key_of = [](std::string_view element) {
        const json::value v = json::parse(element);
        return std::string(v.at("id").as_string());
    };
    const auto before = [](std::string_view entry, std::string_view element) {
        const json::value a = json::parse(entry), b = json::parse(element);
        return std::pair(a.at("n").as_int64(), std::string(a.at("id").as_string())) <
               std::pair(b.at("n").as_int64(), std::string(b.at("id").as_string()));
    };
    const std::string array = R"([{"id":"b","n":2,"x":"a,]\"}"},{"id":"c","n":4,"x":[1,{"y":"]"}]},{"id":"d","n":6}])";
    const std::vector<std::tuple<std::string, std::unordered_set<std::string>, std::vector<std::string>, std::string>> cases{
        {"nothing", {}, {}, array},
        {"first and last", {}, {R"({"id":"a","n":1})", R"({"id":"z","n":9})"},
         R"([{"id":"a","n":1},{"id":"b","n":2,"x":"a,]\"}"},{"id":"c","n":4,"x":[1,{"y":"]"}]},{"id":"d","n":6},{"id":"z","n":9}])"},
        {"a tie goes by its id", {}, {R"({"id":"ca","n":4})"},
         R"([{"id":"b","n":2,"x":"a,]\"}"},{"id":"c","n":4,"x":[1,{"y":"]"}]},{"id":"ca","n":4},{"id":"d","n":6}])"},
        {"moved", {"b"}, {R"({"id":"b","n":5})"},
         R"([{"id":"c","n":4,"x":[1,{"y":"]"}]},{"id":"b","n":5},{"id":"d","n":6}])"},
        {"every one gone", {"b", "c", "d"}, {}, "[]"},
        {"into an empty list", {}, {R"({"id":"a","n":1})"}, R"([{"id":"a","n":1}])"},
    };
    for (const auto& [what, gone, entries, expected] : cases) {
        SCOPED_TRACE(what);
        const std::string from = what == "into an empty list" ? "[]" : array;
        EXPECT_EQ(repo::splice_kept_array(from, key_of, gone, entries, before), expected);
    }
}

// The track table's filter reads the search index: after each kind of
// change (the index caught up by the page's own call), each filter's pages
// hold the tracks whose title, file-tag artist, artist's name or album's
// title, folded as the search folds, holds the folded text, in the page's
// order; what the folding drops ("%", "_") must also stand in the title,
// artist or album as typed, and a text the folding leaves nothing of is
// looked for only so (one or two folded characters are folded too).
TEST_F(KeptListsTest, TheFilterFindsWhatTheSearchFindsAfterEachChange) {
    catalogue();
    sql("UPDATE library_tracks SET title = title || ' 100%' WHERE rowid % 7 = 0");
    // Found as typed by their artist's name or their album's title alone.
    sql("UPDATE artists SET name = name || ' 100%' WHERE id = 'ar7'");
    sql("UPDATE library_albums SET title = title || ' 100%' WHERE id IN ('al3', 'al17')");
    sql("UPDATE library_tracks SET title = 'Éc' || substr(title, 3) WHERE title LIKE 'ec%' AND rowid % 2 = 0");
    const std::vector<std::string> filters{"night", "NIGHT", "ight", "ig", "écho", "ECHO", "echo r", "100%", "0%",
                                           "%",     "_",     "zzq",  "  ", "sil",  "ver 1", "wild 4"};
    const auto fresh = [&](std::int64_t library, const std::string& filter) {
        const std::string folded = repository::library::folded_query(filter);
        std::string lowered = helper::string::to_lower_full(filter);
        const bool punctuated = std::any_of(lowered.begin(), lowered.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x80 && std::ispunct(static_cast<unsigned char>(c));
        });
        std::vector<std::string> ids;
        for (const auto& row : pool().fetch_all(
                 "SELECT lt.id AS id, lt.title AS title, lc.artist AS tag_artist, a.name AS artist, la.title AS album\n"
                 "FROM library_tracks lt LEFT JOIN library_cache lc ON lc.id = lt.cache_id\n"
                 "LEFT JOIN artists a ON a.id = lt.artist_id LEFT JOIN library_albums la ON la.id = lt.library_album_id\n"
                 "WHERE lt.library_id = ? ORDER BY lt.title_normalized, lt.id",
                 helper::database::params(library))) {
            const auto text = [&](const char* column) { return row.get_opt_text(column).value_or(""); };
            bool found = false;
            for (const char* column : {"title", "tag_artist", "artist", "album"})
                found = found || (!folded.empty() && helper::string::fold_for_search(text(column)).find(folded) !=
                                                         std::string::npos);
            // As typed: SQLite's LOWER turns ASCII letters alone.
            const auto ascii_lower = [](std::string t) {
                for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                return t;
            };
            bool as_typed = false;
            for (const char* column : {"title", "artist", "album"})
                as_typed = as_typed || ascii_lower(text(column)).find(lowered) != std::string::npos;
            if (folded.empty() ? as_typed : found && (!punctuated || as_typed)) ids.push_back(row.get_text("id"));
        }
        return ids;
    };
    // The pages of 70 in `key`'s order, each answer's count checked against
    // `expected` (the tracks the filter keeps).
    const auto answered = [&](std::int64_t library, const std::string& filter, const std::string& key,
                              const std::string& dir, std::size_t expected) {
        std::vector<std::string> ids;
        for (const std::int64_t offset : {0, 70, 140, 210, 280}) {
            const json::value answer = ok(
                "get_tracks_paginated",
                json::serialize(json::object{{"libraryId", library}, {"offset", offset}, {"limit", 70},
                                             {"sortBy", key}, {"sortDir", dir}, {"filter", filter}}));
            EXPECT_EQ(answer.at("total").as_int64(), static_cast<std::int64_t>(expected)) << key << " " << offset;
            for (const auto& track : answer.at("tracks").as_array()) ids.emplace_back(track.at("id").as_string());
        }
        return ids;
    };
    // The tracks of `kept` in the order of the whole library's sort.
    const auto in_whole_sort = [&](std::int64_t library, const std::string& key, const std::string& dir,
                                   const std::vector<std::string>& kept) {
        const std::unordered_set<std::string> wanted(kept.begin(), kept.end());
        std::vector<std::string> ids;
        for (const auto& id : page_of_whole_sort(library, key, dir, 0, 100'000))
            if (wanted.count(id)) ids.push_back(id);
        return ids;
    };
    ASSERT_GT(fresh(1, "night").size(), 20u);
    ASSERT_FALSE(fresh(1, "100%").empty());
    ASSERT_FALSE(fresh(1, "écho").empty());
    auto changes = kinds_of_change();
    changes.emplace_back("a track's file tag artist changed",
                         [this] { sql("UPDATE library_cache SET artist = 'Nightingale' WHERE rowid % 5 = 1"); });
    // The index's rows of a track follow its row and its library.
    changes.emplace_back("tracks moved to the other library",
                         [this] { sql("UPDATE library_tracks SET library_id = 3 - library_id WHERE rowid % 11 = 2"); });
    changes.emplace_back("a track written again under a new row", [this] {
        sql("INSERT OR REPLACE INTO library_tracks SELECT * FROM library_tracks WHERE rowid = "
            "(SELECT MIN(rowid) FROM library_tracks WHERE title LIKE '%night%')");
    });
    // The index's texts read on the call: each check below reads them.
    repository::library::testing::read_filter_corpus_on_call(true);
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        change();
        // Both plans: from the index's hits, and (past the bound of hits)
        // the hits' rows taken in the kept order of the page's sort, by
        // title and in sorts that ties, NULLs and plays move.
        for (const std::int64_t most : {std::int64_t{-1}, std::int64_t{0}}) {
            repository::library::testing::set_hit_driven_most(most);
            for (const std::int64_t library : {1, 2})
                for (const auto& filter : filters) {
                    SCOPED_TRACE(std::to_string(library) + " «" + filter + "» " + std::to_string(most));
                    const auto kept = fresh(library, filter);
                    EXPECT_EQ(answered(library, filter, "title", "asc", kept.size()), kept);
                    if (most != 0) continue;
                    for (const auto& [key, dir] : {std::pair{"artist", "desc"}, std::pair{"rating", "asc"}})
                        EXPECT_EQ(answered(library, filter, key, dir, kept.size()),
                                  in_whole_sort(library, key, dir, kept))
                            << key;
                    // The letters counted over the held hits are those of
                    // the statement over the tracks.
                    for (const char* dir : {"asc", "desc"}) {
                        const std::string letters = json::serialize(
                            json::object{{"libraryId", library}, {"sortDir", dir}, {"filter", filter}});
                        const json::value over_hits = ok("get_track_letter_offsets", letters);
                        repository::library::testing::set_hit_driven_most(std::int64_t{1} << 40);
                        EXPECT_EQ(over_hits, ok("get_track_letter_offsets", letters)) << dir;
                        repository::library::testing::set_hit_driven_most(0);
                    }
                }
        }
    }
    repository::library::testing::set_hit_driven_most(-1);
    repository::library::testing::read_filter_corpus_on_call(false);
}

// The libraries' artist counts and the folders' totals are kept by the
// catalogue's triggers: after each kind of change (and the ones that move
// files, tracks, credits or albums between folders, libraries and
// artists), get_libraries and get_library_dirs answer the counts made
// afresh over every row.
TEST_F(KeptListsTest, TheLibrariesAndFoldersCountsAreTheCountsMadeAfreshAfterEachChange) {
    catalogue();
    sql("INSERT INTO library_dirs (id, library_id, path, name) VALUES ('d1', 1, '/music/a', 'a'), "
        "('d2', 1, '/music/b', 'b'), ('d3', 2, '/music/c', 'c'), ('d4', 2, '/music/d', 'd')");
    sql("UPDATE library_files SET size = CASE WHEN rowid % 5 = 0 THEN NULL ELSE rowid * 1000 END, library_dir_id = "
        "CASE WHEN library_id = 1 THEN (CASE WHEN rowid % 2 = 0 THEN 'd1' ELSE 'd2' END) "
        "ELSE (CASE WHEN rowid % 3 = 0 THEN NULL ELSE 'd3' END) END");
    const std::string live_artists =
        "SELECT id, (SELECT COUNT(*) FROM ("
        "SELECT la.artist_id FROM library_artists la WHERE la.library_id = library.id "
        "INTERSECT SELECT * FROM ("
        "SELECT t.artist_id FROM library_tracks t WHERE t.library_id = library.id AND t.artist_id IS NOT NULL "
        "UNION SELECT lta.artist_id FROM library_track_artists lta WHERE lta.library_id = library.id "
        "UNION SELECT lb.artist_id FROM library_albums lb WHERE lb.library_id = library.id AND lb.artist_id IS NOT NULL"
        "))) AS total_artists FROM library ORDER BY id";
    const auto answered_artists = [&] {
        std::vector<std::pair<std::int64_t, std::int64_t>> out;
        const json::value libraries = ok("get_libraries", R"({"profilId":1})");
        for (const auto& l : libraries.as_array())
            out.emplace_back(l.at("id").as_int64(), l.at("total_artists").as_int64());
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto fresh_artists = [&] {
        std::vector<std::pair<std::int64_t, std::int64_t>> out;
        for (const auto& row : pool().fetch_all(live_artists))
            out.emplace_back(row.get_int("id"), row.get_int("total_artists"));
        return out;
    };
    const auto answered_dirs = [&](std::int64_t library) {
        std::map<std::string, std::pair<std::int64_t, std::int64_t>> out;
        const json::value dirs = ok("get_library_dirs", "{\"libraryId\":" + std::to_string(library) + "}");
        for (const auto& d : dirs.as_array())
            out[std::string(d.at("id").as_string())] = {d.at("total_files").as_int64(), d.at("total_size").as_int64()};
        return out;
    };
    const auto fresh_dirs = [&](std::int64_t library) {
        std::map<std::string, std::pair<std::int64_t, std::int64_t>> out;
        for (const auto& row : pool().fetch_all(
                 "SELECT d.id AS id, (SELECT COUNT(*) FROM library_files f WHERE f.library_dir_id = d.id) AS files, "
                 "(SELECT COALESCE(SUM(f.size), 0) FROM library_files f WHERE f.library_dir_id = d.id) AS size "
                 "FROM library_dirs d WHERE d.library_id = ?",
                 helper::database::params(library)))
            out[row.get_text("id")] = {row.get_int("files"), row.get_int("size")};
        return out;
    };
    auto changes = kinds_of_change();
    changes.emplace_back("files moved between folders", [this] {
        sql("UPDATE library_files SET library_dir_id = 'd2' WHERE library_dir_id = 'd1' AND rowid % 3 = 0");
    });
    changes.emplace_back("files left without a folder, and given one", [this] {
        sql("UPDATE library_files SET library_dir_id = NULL WHERE library_dir_id = 'd3' AND rowid % 2 = 0");
        sql("UPDATE library_files SET library_dir_id = 'd4' WHERE library_id = 2 AND library_dir_id IS NULL AND "
            "rowid % 3 = 0");
    });
    changes.emplace_back("a file's size unknown", [this] { sql("UPDATE library_files SET size = NULL WHERE rowid % 7 = 1"); });
    changes.emplace_back("a folder removed", [this] { sql("DELETE FROM library_dirs WHERE id = 'd2'"); });
    changes.emplace_back("tracks given another artist, or none", [this] {
        sql("UPDATE library_tracks SET artist_id = 'ar7' WHERE rowid % 5 = 2");
        sql("UPDATE library_tracks SET artist_id = NULL WHERE rowid % 11 = 4");
    });
    changes.emplace_back("an album's artist changed", [this] { sql("UPDATE library_albums SET artist_id = 'ar0' WHERE rowid % 3 = 1"); });
    changes.emplace_back("a credit moved", [this] { sql("UPDATE library_track_artists SET artist_id = 'ar2' WHERE rowid % 3 = 0"); });
    changes.emplace_back("an artist removed (its tracks and credits lose it)", [this] {
        sql("UPDATE library_albums SET artist_id = 'ar0' WHERE artist_id = 'ar1'");
        sql("DELETE FROM artists WHERE id = 'ar1'");
    });
    changes.emplace_back("a library removed", [this] { sql("DELETE FROM library WHERE id = 2"); });
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        change();
        EXPECT_EQ(answered_artists(), fresh_artists());
        for (const std::int64_t library : {1, 2}) EXPECT_EQ(answered_dirs(library), fresh_dirs(library)) << library;
    }
    EXPECT_EQ(pool().fetch_one("SELECT COUNT(*) AS n FROM library_artist_uses WHERE library_id = 2").get_int("n"), 0);
}

// The lists the page has asked for are made again in the background after a
// change of the catalogue's shape: after each kind of change, once the
// refresher's pass has run, every list is already kept for the new shape
// before its call, and what the call answers is the list made afresh.
TEST_F(KeptListsTest, AChangeOfShapeMakesTheListsAskedForAgainBeforeTheirNextCall) {
    catalogue();
    auto& refresher = *app_state().kept_lists;
    lists();  // the page asks for each list once
    EXPECT_TRUE(refresher.refresh_now());
    const auto shape = [this] { return pool().fetch_one("SELECT shape FROM catalogue_generation").get_int("shape"); };
    auto changes = kinds_of_change();
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        const std::int64_t before = shape();
        change();
        EXPECT_TRUE(refresher.refresh_now());
        const std::int64_t ready = kept_rows_of_this_generation("kept_library_lists");
        const auto kept = lists();
        // The shape moved: every list (and the statistics' and genres'
        // parts kept for the shape) was kept before its call.
        if (shape() != before) {
            if (what != "an album stamped") EXPECT_EQ(ready, static_cast<std::int64_t>(kept.size()) + 4);
            EXPECT_EQ(kept_rows_of_this_generation("kept_library_lists"), ready);
        }
        sql("DELETE FROM kept_library_lists");
        const auto fresh = lists();
        ASSERT_EQ(kept.size(), fresh.size());
        for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].second, fresh[i].second) << kept[i].first;
    }
}

// The decade page's orders are made again too, but only the few asked for
// last: after six orders asked for (the first twice) and a change of shape,
// the pass makes the four asked for last, the latest first, each kept for the
// new shape before its first page is asked for and equal to the order made
// afresh; the kept orders are those four.
TEST_F(KeptListsTest, AChangeOfShapeMakesTheDecadeOrdersAskedForLastAgain) {
    catalogue();
    sql("UPDATE library_albums SET year = 1990 + rowid % 12");
    sql("UPDATE library_cache SET year = CAST(1988 + rowid % 14 AS TEXT)");
    auto& refresher = *app_state().kept_lists;
    const auto page = [this](const std::string& sort, const std::string& dir, int offset) {
        return call("get_tracks_by_years_page", R"({"libraryId":1,"debut":1990,"fin":1999,"sortBy":")" + sort +
                                                    R"(","sortDir":")" + dir + R"(","offset":)" +
                                                    std::to_string(offset) + R"(,"limit":9})");
    };
    const std::vector<std::pair<std::string, std::string>> asked{
        {"title", "asc"}, {"artist", "desc"}, {"year", "asc"}, {"created_at", "desc"}, {"artist", "asc"}, {"title", "asc"}};
    for (const auto& [sort, dir] : asked) page(sort, dir, 0);
    page("year", "asc", 18);  // a later page asks for its order again
    const std::vector<std::pair<std::string, std::string>> latest{
        {"year", "asc"}, {"title", "asc"}, {"artist", "asc"}, {"created_at", "desc"}};
    std::vector<std::string> made;
    refresher.set_after_each_list([&](const std::string& key) {
        if (key.rfind("get_tracks_by_years_page ", 0) == 0) made.push_back(key);
    });
    sql("UPDATE library_tracks SET title = 'moved ' || title WHERE rowid % 3 = 0");
    sql("UPDATE artists SET name = 'Aardvark' WHERE id = 'ar5'");
    ASSERT_TRUE(refresher.refresh_now());
    refresher.set_after_each_list({});
    std::vector<std::string> expected;
    for (const auto& [sort, dir] : latest) expected.push_back("get_tracks_by_years_page 1 1990 1999 " + sort + " " + dir);
    EXPECT_EQ(made, expected);
    const auto kept_orders = [this] {
        std::vector<std::string> names;
        for (const auto& row : pool().fetch_all("SELECT k.name FROM kept_library_lists k JOIN catalogue_generation g "
                                                "ON k.generation = g.shape WHERE k.name LIKE 'years_page%' ORDER BY k.rowid"))
            names.push_back(row.get_text("name"));
        return names;
    };
    std::vector<std::string> stored;
    for (const auto& [sort, dir] : latest) stored.push_back("years_page\n1990\n1999\n" + sort + "\n" + dir);
    EXPECT_EQ(kept_orders(), stored);
    EXPECT_EQ(pool().fetch_one("SELECT COUNT(*) AS n FROM kept_library_lists WHERE name LIKE 'years_page%'").get_int("n"), 4);
    // Read from what the pass kept, every page is the page made afresh.
    std::vector<std::string> answered;
    for (const auto& [sort, dir] : latest)
        for (const int offset : {0, 9, 27}) answered.push_back(page(sort, dir, offset));
    EXPECT_EQ(kept_orders(), stored);  // nothing was made again
    sql("DELETE FROM kept_library_lists");
    std::size_t i = 0;
    for (const auto& [sort, dir] : latest)
        for (const int offset : {0, 9, 27}) EXPECT_EQ(answered[i++], page(sort, dir, offset)) << sort << " " << dir;
}

// The same for the track table: after a change of shape the pass makes the
// orders of the four sorts asked for last again (a filtered page asks for
// none), so that their next pages read a kept order equal to the sort of
// the whole library.
TEST_F(KeptListsTest, AChangeOfShapeMakesTheTrackTablesOrdersAskedForLastAgain) {
    catalogue();
    auto& refresher = *app_state().kept_lists;
    const std::vector<std::pair<std::string, std::string>> asked{
        {"title", "asc"}, {"artist", "desc"}, {"date", "asc"}, {"rating", "desc"}, {"album", "asc"}, {"title", "asc"}};
    for (const auto& [sort, dir] : asked) page(1, sort, dir, 0, 10);
    ok("get_tracks_paginated", R"({"libraryId":1,"offset":0,"limit":10,"sortBy":"year","filter":"night"})");
    std::vector<std::string> made;
    refresher.set_after_each_list([&](const std::string& key) {
        if (key.rfind("get_tracks_paginated ", 0) == 0) made.push_back(key);
    });
    sql("UPDATE library_tracks SET title = 'moved ' || title WHERE rowid % 3 = 0");
    sql("UPDATE artists SET name = 'Aardvark' WHERE id = 'ar5'");
    ASSERT_TRUE(refresher.refresh_now());
    refresher.set_after_each_list({});
    EXPECT_EQ(made, (std::vector<std::string>{"get_tracks_paginated 1 title asc", "get_tracks_paginated 1 album asc",
                                              "get_tracks_paginated 1 rating desc", "get_tracks_paginated 1 date asc"}));
    const auto current = [this] {
        return pool()
            .fetch_one("SELECT COUNT(*) AS n FROM kept_track_orders k JOIN catalogue_generation g ON g.id = 1 AND "
                       "k.generation = CASE WHEN substr(k.sort_key, 1, 2) = 'n' || char(10) THEN g.n ELSE g.shape END")
            .get_int("n");
    };
    EXPECT_EQ(current(), 4);
    for (const auto& [sort, dir] : asked)
        for (const int offset : {0, 33}) {
            SCOPED_TRACE(sort + " " + dir + " " + std::to_string(offset));
            EXPECT_EQ(page(1, sort, dir, offset, 20), page_of_whole_sort(1, sort, dir, offset, 20));
        }
    EXPECT_EQ(current(), 5);  // the artists' order, dropped from the four, made by its page
}

// A change of shape during a pass, or an import running, leaves the pass
// unfinished: nothing made for the older shape is read as the new one's,
// and the next pass makes the lists for the shape that stands.
TEST_F(KeptListsTest, APassOverTakenByAChangeOrAnImportEndsWithTheNewShapesLists) {
    catalogue();
    auto& refresher = *app_state().kept_lists;
    lists();
    EXPECT_TRUE(refresher.refresh_now());
    int made = 0;
    refresher.set_after_each_list([&](const std::string&) {
        if (++made == 3) sql("UPDATE library_tracks SET title = 'late ' || title WHERE rowid % 7 = 0");
    });
    sql("UPDATE library_tracks SET title = 'early ' || title WHERE rowid % 5 = 0");
    EXPECT_FALSE(refresher.refresh_now());
    EXPECT_EQ(made, 3);
    const std::int64_t kept_early = kept_rows_of_this_generation("kept_library_lists");
    EXPECT_EQ(kept_early, 0);  // what the pass made stands for the shape before the last change
    made = 100;
    EXPECT_TRUE(refresher.refresh_now());
    // An import moves the shape batch after batch: no pass while it runs.
    auto& import = helper::task::import_task_flags();
    import.running.store(true);
    sql("UPDATE library_tracks SET title = 'imported ' || title WHERE rowid % 3 = 0");
    const int made_before_import = made;
    EXPECT_FALSE(refresher.refresh_now());
    EXPECT_EQ(made, made_before_import);
    import.running.store(false);
    EXPECT_TRUE(refresher.refresh_now());
    refresher.set_after_each_list({});
    const auto kept = lists();
    sql("DELETE FROM kept_library_lists");
    const auto fresh = lists();
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].second, fresh[i].second) << kept[i].first;
}

// The loop notices a change of shape by itself, and a stop asked for
// while its pass is making a list ends the pass after that list and the
// loop with it.
TEST_F(KeptListsTest, TheRefreshLoopStopsCleanlyInTheMiddleOfAPass) {
    catalogue();
    service::library::KeptListRefresher refresher(shared_pool(), {std::chrono::milliseconds(1), std::chrono::milliseconds(0)});
    for (const std::int64_t library : {1, 2})
        for (const char* name : {"get_artists", "get_albums", "get_genres"}) {
            const std::string args = "{\"libraryId\":" + std::to_string(library) + "}";
            refresher.remember(std::string(name) + " " + args, [this, name, args] { ok(name, args); });
        }
    std::promise<void> in_pass;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> made{0};
    refresher.set_after_each_list([&](const std::string&) {
        if (made.fetch_add(1) == 0) {
            in_pass.set_value();
            released.wait();
        }
    });
    refresher.start();
    sql("UPDATE library_tracks SET title = 'moved ' || title WHERE rowid % 4 = 0");
    in_pass.get_future().wait();
    refresher.request_stop();
    release.set_value();
    refresher.stop();
    EXPECT_EQ(made.load(), 1);
    // What the stopped pass did not make is made by its call, and right.
    const auto kept = lists();
    sql("DELETE FROM kept_library_lists");
    const auto fresh = lists();
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].second, fresh[i].second) << kept[i].first;
}

// The loop sleeps while nothing changes: with a poll of an hour, the commit
// that moves the shape is what wakes it, and the list is made again for
// the new shape.
TEST_F(KeptListsTest, ACommitThatMovesTheShapeWakesTheLoopWithoutATimer) {
    catalogue();
    service::library::KeptListRefresher refresher(shared_pool(), {std::chrono::hours(1), std::chrono::milliseconds(0)});
    const std::string args = R"({"libraryId":1})";
    refresher.remember("get_genres " + args, [this, args] { ok("get_genres", args); });
    std::promise<std::string> made;
    auto first = made.get_future();
    std::atomic<bool> once{false};
    refresher.set_after_each_list([&](const std::string& key) {
        if (!once.exchange(true)) made.set_value(key);
    });
    refresher.start();
    sql("UPDATE library_tracks SET title = 'woken ' || title WHERE rowid % 4 = 0");
    ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(first.get(), "get_genres " + args);
    refresher.stop();
    EXPECT_GT(kept_rows_of_this_generation("kept_library_lists"), 0);
}

// A new split rule, a rule dropped, a portrait added or replaced move no
// shape, yet the composers' lists (and no other) are made again by the
// next pass, kept under the new stamp before their call, and equal to the
// lists made afresh.
TEST_F(KeptListsTest, ASplitRuleOrAPortraitMakesTheComposersListsAgainBeforeTheirNextCall) {
    catalogue();
    const auto refresher = app_state().kept_lists;
    service::library::refresh_composers_on_their_inputs(refresher);
    lists();
    ASSERT_TRUE(refresher->refresh_now());
    std::vector<std::string> made;
    refresher->set_after_each_list([&](const std::string& key) { made.push_back(key); });
    for (const auto& [what, change] : composer_changes()) {
        SCOPED_TRACE(what);
        made.clear();
        change();
        EXPECT_TRUE(refresher->refresh_now());
        std::sort(made.begin(), made.end());
        EXPECT_EQ(made, (std::vector<std::string>{"get_composers 1", "get_composers 2"}));
        const std::string name = "composers:" + service::library::composer_list_inputs(pool()).stamp;
        EXPECT_EQ(pool()
                      .fetch_one("SELECT COUNT(*) AS n FROM kept_library_lists k JOIN catalogue_generation g ON "
                                 "k.generation = g.shape WHERE k.name = ?",
                                 helper::database::params(name))
                      .get_int("n"),
                  2);
        std::vector<std::string> kept, fresh;
        for (const char* library : {"1", "2"})
            kept.push_back(call("get_composers", std::string(R"({"libraryId":)") + library + "}"));
        sql("DELETE FROM kept_library_lists");
        for (const char* library : {"1", "2"})
            fresh.push_back(call("get_composers", std::string(R"({"libraryId":)") + library + "}"));
        EXPECT_EQ(kept, fresh);
        lists();  // everything kept again for the next change
    }
    refresher->set_after_each_list({});
    service::library::refresh_composers_on_their_inputs(nullptr);
}

// Latches for the hook of the one making per list: how often each list was
// made, and a gate a maker of a chosen list stops at until it is opened.
class KeptMakingLatches {
public:
    using Step = repository::library::KeptMakingStep;
    KeptMakingLatches() {
        repository::library::set_kept_making_hook([this](Step step, std::string_view name) { on(step, name); });
    }
    ~KeptMakingLatches() {
        repository::library::set_kept_making_hook({});
        for (auto& [name, gate] : gates_)
            if (!gate.opened) gate.open.set_value();
    }
    // The next maker of `name` stops until open(name); `failure`, if set,
    // is then thrown by it.
    void hold(const std::string& name, std::optional<std::string> failure = {}) {
        std::lock_guard lock(mutex_);
        auto& gate = gates_[name];
        gate.released = gate.open.get_future().share();
        gate.failure = std::move(failure);
    }
    void open(const std::string& name) {
        std::lock_guard lock(mutex_);
        gates_[name].opened = true;
        gates_[name].open.set_value();
    }
    // Waits until `count` callers make (or join) `name`.
    bool wait_for(Step step, const std::string& name, int count = 1) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return counts_[{step, name}] >= count; });
    }
    int made(const std::string& name) {
        std::lock_guard lock(mutex_);
        return counts_[{Step::making, name}];
    }

private:
    struct Gate {
        std::promise<void> open;
        std::shared_future<void> released;
        std::optional<std::string> failure;
        bool opened = false;
        bool held = false;
    };
    void on(Step step, std::string_view name) {
        std::shared_future<void> released;
        std::optional<std::string> failure;
        {
            std::lock_guard lock(mutex_);
            ++counts_[{step, std::string(name)}];
            if (auto it = gates_.find(std::string(name)); step == Step::making && it != gates_.end() && !it->second.held) {
                it->second.held = true;
                released = it->second.released;
                failure = it->second.failure;
            }
        }
        changed_.notify_all();
        if (!released.valid()) return;
        // Bounded: a test that fails before it opens the gate still ends.
        released.wait_for(std::chrono::seconds(30));
        if (failure) throw helper::database::DatabaseError(*failure);
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::pair<Step, std::string>, int> counts_;
    std::map<std::string, Gate> gates_;
};

// A call that comes while the pass is making its list again waits for that
// making and answers its bytes; a call for a list the pass would make later
// makes it at once, and the pass, reaching it while it is being made, waits
// for it instead of making it beside the call. Each list is made once.
TEST_F(KeptListsTest, ACallDuringThePassJoinsTheMakingOfItsListAndAQueuedListIsMadeFirst) {
    catalogue();
    auto& refresher = *app_state().kept_lists;
    const std::string args = R"({"libraryId":1})";
    ok("get_albums", args);
    ok("get_artists", args);  // asked for last: the pass makes it first
    sql("UPDATE library_tracks SET title = 'moved ' || title WHERE rowid % 3 = 0");
    KeptMakingLatches latches;
    using Step = KeptMakingLatches::Step;
    latches.hold("artists");
    latches.hold("albums");
    auto pass = std::async(std::launch::async, [&] { return refresher.refresh_now(); });
    ASSERT_TRUE(latches.wait_for(Step::making, "artists"));
    auto artists = std::async(std::launch::async, [&] { return call("get_artists", args); });
    ASSERT_TRUE(latches.wait_for(Step::joining, "artists"));
    // The albums come next in the pass, which is still on the artists.
    auto albums = std::async(std::launch::async, [&] { return call("get_albums", args); });
    ASSERT_TRUE(latches.wait_for(Step::making, "albums"));
    latches.open("artists");
    ASSERT_TRUE(latches.wait_for(Step::joining, "albums"));  // the pass waits for the call's making
    latches.open("albums");
    const std::string joined = artists.get();
    const std::string first = albums.get();
    EXPECT_TRUE(pass.get());
    EXPECT_EQ(latches.made("artists"), 1);
    EXPECT_EQ(latches.made("albums"), 1);
    ASSERT_EQ(joined.rfind("ok:", 0), 0u) << joined;
    ASSERT_EQ(first.rfind("ok:", 0), 0u) << first;
    EXPECT_EQ(call("get_artists", args), joined);  // kept by the making
    EXPECT_EQ(latches.made("artists"), 1);
    sql("DELETE FROM kept_library_lists");
    EXPECT_EQ(call("get_artists", args), joined);
    EXPECT_EQ(call("get_albums", args), first);
}

// A making that fails fails every call waiting for it, with the same
// error; the pass goes on, and the next call makes the list afresh.
// The track table's orders too: a page asked while the pass sorts its
// order again waits for that sort instead of sorting the library beside
// it, and answers from the order the pass made.
TEST_F(KeptListsTest, APageAskedDuringThePassWaitsForThePassesSortOfItsOrder) {
    catalogue();
    auto& refresher = *app_state().kept_lists;
    page(1, "artist", "desc", 0, 10);
    sql("UPDATE library_tracks SET title = 'moved ' || title WHERE rowid % 3 = 0");
    sql("UPDATE artists SET name = 'Aardvark' WHERE id = 'ar5'");
    const auto sort = repository::library::resolve_track_sort("artist", "desc");
    const std::string order = "track order\nshape\nORDER BY " + sort.expression + ", lt.id\n";
    KeptMakingLatches latches;
    using Step = KeptMakingLatches::Step;
    latches.hold(order);
    auto pass = std::async(std::launch::async, [&] { return refresher.refresh_now(); });
    ASSERT_TRUE(latches.wait_for(Step::making, order));
    auto asked = std::async(std::launch::async, [&] { return page(1, "artist", "desc", 40, 20); });
    ASSERT_TRUE(latches.wait_for(Step::joining, order));
    latches.open(order);
    EXPECT_TRUE(pass.get());
    EXPECT_EQ(asked.get(), page_of_whole_sort(1, "artist", "desc", 40, 20));
    EXPECT_EQ(latches.made(order), 1);
}

TEST_F(KeptListsTest, AFailedMakingIsTheFailureOfEveryCallWaitingForIt) {
    catalogue();
    auto& refresher = *app_state().kept_lists;
    const std::string args = R"({"libraryId":1})";
    ok("get_artists", args);
    sql("UPDATE library_tracks SET title = 'moved ' || title WHERE rowid % 3 = 0");
    KeptMakingLatches latches;
    using Step = KeptMakingLatches::Step;
    latches.hold("artists", "base de données verrouillée");
    auto pass = std::async(std::launch::async, [&] { return refresher.refresh_now(); });
    ASSERT_TRUE(latches.wait_for(Step::making, "artists"));
    auto one = std::async(std::launch::async, [&] { return call("get_artists", args); });
    auto two = std::async(std::launch::async, [&] { return call("get_artists", args); });
    ASSERT_TRUE(latches.wait_for(Step::joining, "artists", 2));
    latches.open("artists");
    pass.get();
    const std::string failed = one.get();
    EXPECT_EQ(failed, "Lecture des artistes impossible : base de données verrouillée");
    EXPECT_EQ(two.get(), failed);
    EXPECT_EQ(latches.made("artists"), 1);
    const std::string after = call("get_artists", args);
    EXPECT_EQ(latches.made("artists"), 2);
    sql("DELETE FROM kept_library_lists");
    EXPECT_EQ(after, call("get_artists", args));
}

// The program's end while calls wait for the pass's making: the stop lets
// the making end, the waiting call answers its bytes, the loop ends and the
// pass makes nothing more.
TEST_F(KeptListsTest, AStopWhileCallsWaitForThePassesMakingAnswersThem) {
    catalogue();
    auto& refresher = *app_state().kept_lists;
    const std::string args = R"({"libraryId":1})";
    ok("get_genres", args);
    ok("get_artists", args);
    std::atomic<int> lists_made{0};
    refresher.set_after_each_list([&](const std::string&) { ++lists_made; });
    KeptMakingLatches latches;
    using Step = KeptMakingLatches::Step;
    latches.hold("artists");
    refresher.start();
    sql("UPDATE library_tracks SET title = 'moved ' || title WHERE rowid % 4 = 0");
    ASSERT_TRUE(latches.wait_for(Step::making, "artists"));
    auto waiting = std::async(std::launch::async, [&] { return call("get_artists", args); });
    ASSERT_TRUE(latches.wait_for(Step::joining, "artists"));
    refresher.request_stop();
    auto stopping = std::async(std::launch::async, [&] { refresher.stop(); });
    latches.open("artists");
    ASSERT_EQ(stopping.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const std::string answered = waiting.get();
    EXPECT_EQ(lists_made.load(), 1);
    EXPECT_EQ(latches.made("genres_shape"), 0);
    sql("DELETE FROM kept_library_lists");
    EXPECT_EQ(answered, call("get_artists", args));
}

}  // namespace
}  // namespace tavrelo::test
