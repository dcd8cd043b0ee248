// The global search through the real command table: per-kind limits, the
// profile and source filter, and the composer names split from the tags.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/handler.hpp"
#include "commands/library/browse_support.hpp"
#include "entity/record/json_parse.hpp"
#include "repository/library/kept_list_repository.hpp"
#include "service/library/artist_split.hpp"

namespace tavrelo::test {
namespace {

namespace json = boost::json;
using Strings = std::vector<std::string>;

class SearchTest : public BrowseTest {
protected:
    // Library 1 local, 2 on an enabled server, 3 on a disabled one, 4 of
    // another profile.
    void SetUp() override {
        server(5, true);
        server(6, false);
        library(1);
        library(2, 1, 5);
        library(3, 1, 6);
        sql("INSERT INTO profil (id, name) VALUES (2, 'Autre')");
        library(4, 2);
    }

    void song(std::string id, std::int64_t library_id, std::optional<std::string> composer = {}) {
        TrackRow t;
        t.id = id;
        t.title = "Song " + id;
        t.library_id = library_id;
        if (composer) t.tags = json::serialize(json::object{{"composer", *composer}});
        track(t);
    }

    json::array search(std::string_view query, std::optional<std::int64_t> limit = {},
                       std::optional<std::int64_t> source = {}, std::int64_t profil = 1) {
        json::object args{{"query", query}, {"profilId", profil}};
        if (limit) args["limit"] = *limit;
        if (source) args["sourceId"] = *source;
        return ok("search", json::serialize(args)).as_array();
    }

    static std::map<std::string, int> kinds(const json::array& hits) {
        std::map<std::string, int> out;
        for (const auto& h : hits) ++out[std::string(h.at("result_type").as_string())];
        return out;
    }
    static Strings ids(const json::array& hits) {
        Strings out;
        for (const auto& h : hits) out.emplace_back(h.at("id").as_string());
        return out;
    }
};

TEST_F(SearchTest, EachKindHasItsShareOfTheLimitInTheirFixedOrder) {
    for (int i = 0; i < 7; ++i) song("s" + std::to_string(i), 1, "Song Writer " + std::to_string(i));
    for (int i = 0; i < 5; ++i) {
        artist("ar" + std::to_string(i), "Songbird " + std::to_string(i));
        album("al" + std::to_string(i), "Songs " + std::to_string(i), "ar" + std::to_string(i));
    }
    const struct {
        std::optional<std::int64_t> limit;
        std::map<std::string, int> counts;
    } cases[] = {
        {{}, {{"track", 5}, {"album", 3}, {"artist", 2}, {"composer", 2}}},
        {10, {{"track", 5}, {"album", 3}, {"artist", 2}, {"composer", 2}}},
        {1, {{"track", 1}, {"album", 1}, {"artist", 1}, {"composer", 1}}},
        {0, {{"album", 1}, {"artist", 1}, {"composer", 1}}},
        {50, {{"track", 7}, {"album", 5}, {"artist", 5}, {"composer", 7}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit.value_or(-1));
        auto hits = search("song", c.limit);
        EXPECT_EQ(kinds(hits), c.counts);
        // Tracks, then albums, artists and composers.
        Strings order;
        for (const auto& h : hits) {
            std::string kind(h.at("result_type").as_string());
            if (order.empty() || order.back() != kind) order.push_back(kind);
        }
        const Strings all{"track", "album", "artist", "composer"};
        EXPECT_EQ(order, c.limit == 0 ? Strings(all.begin() + 1, all.end()) : all);
    }
    auto hits = search("song", 10);
    const auto& track = hits[0].as_object();
    // Every kind's hits are written with the same members in the same
    // order, those from the statements and the composers made in memory.
    for (const auto& hit : hits) {
        std::vector<std::string> keys;
        for (const auto& kv : hit.as_object()) keys.emplace_back(kv.key());
        EXPECT_EQ(keys, (Strings{"id", "result_type", "title", "subtitle", "thumbnail_path", "path", "library_id"}))
            << hit.at("result_type");
    }
    EXPECT_EQ(std::string(track.at("path").as_string()).substr(0, 7), "/music/");
    EXPECT_EQ(hits[5].at("subtitle"), "Songbird 0");  // an album's artist
}

// A pasted page is searched by its first two hundred characters: the
// index's phrase of the whole text cost seconds for a few thousand.
TEST_F(SearchTest, AVeryLongQueryIsSearchedByItsStart) {
    std::string title;
    while (title.size() < 240) title += "longue phrase de titre ";
    TrackRow t;
    t.id = "long";
    t.title = title;
    t.library_id = 1;
    track(t);
    std::string pasted = title;
    for (int i = 0; i < 500; ++i) pasted += " autre chose " + std::to_string(i);
    EXPECT_EQ(ids(search(pasted)), (Strings{"long"}));
    EXPECT_EQ(ids(search(std::string(12'000, 'a'))), Strings{});
}

TEST_F(SearchTest, TheProfileAndTheSourceChooseTheLibraries) {
    for (std::int64_t lib : {1, 2, 3, 4}) song("s" + std::to_string(lib), lib);
    const struct {
        std::optional<std::int64_t> source;
        std::int64_t profil;
        Strings ids;
    } cases[] = {
        {{}, 1, {"s1", "s2"}},  // local and enabled servers
        {0, 1, {"s1"}},
        {5, 1, {"s2"}},
        {6, 1, {"s3"}},  // a disabled server, asked for by name
        {{}, 2, {"s4"}},
        {{}, 9, {}},  // no such profile
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profil * 100 + c.source.value_or(-1));
        auto found = ids(search("song", 50, c.source, c.profil));
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.ids);
    }
}

TEST_F(SearchTest, ComposersAreSplitMatchedOncePerKeyAndRanked) {
    song("a", 1, "Johann Sebastian Bach / W. A. Mozart");
    song("b", 2, "w. a. mozart");  // the same key in another library: once, first library kept
    song("c", 1, "Cab; Abc, Ab");
    song("d", 1, "Unknown");
    auto moz = search("mozart", 50);
    ASSERT_EQ(moz.size(), 1u);
    EXPECT_EQ(moz[0].at("result_type"), "composer");
    EXPECT_EQ(moz[0].at("title"), "W. A. Mozart");
    EXPECT_EQ(moz[0].at("library_id"), 1);
    EXPECT_TRUE(moz[0].at("path").is_null());

    EXPECT_EQ(ids(search("ab", 50)), (Strings{"Ab", "Abc", "Cab"}));
    // The spaces of the query count for the tables, not for the composers.
    EXPECT_EQ(ids(search(" ab ", 50)), (Strings{"Ab", "Abc", "Cab"}));
    EXPECT_EQ(kinds(search("unknown", 50)).count("composer"), 0u);

    // A portrait of the composer's key comes with the hit.
    sql("INSERT INTO composer_images (name_key, image_url) VALUES ('abc', '/p/abc.jpg')");
    auto ab = search("abc", 50);
    ASSERT_EQ(ab.size(), 1u);
    EXPECT_EQ(ab[0].at("thumbnail_path"), "/p/abc.jpg");
}

TEST_F(SearchTest, ASplitRuleChangesTheComposersOfTextsSearchedBefore) {
    song("a", 1, "Simon & Garfunkel");
    service::library::replace_split_rules({});
    EXPECT_EQ(ids(search("simon", 50)), (Strings{"Simon & Garfunkel"}));
    // The texts' names are remembered between searches, under the rules
    // they were split by.
    service::library::replace_split_rules({{"simon & garfunkel", {"Paul Simon", "Art Garfunkel"}}});
    EXPECT_EQ(ids(search("simon", 50)), (Strings{"Paul Simon"}));
    EXPECT_EQ(ids(search("garfunkel", 50)), (Strings{"Art Garfunkel"}));
    service::library::replace_split_rules({});
    EXPECT_EQ(ids(search("garfunkel", 50)), (Strings{"Simon & Garfunkel"}));
}

// The names of a text are remembered by the number of its row: a number
// given again to another text (the last row removed, a new one added) or
// far beyond the others must still answer that row's own text.
TEST_F(SearchTest, RememberedComposerNamesFollowTheirRowsText) {
    song("a", 1, "Alma Quill");
    EXPECT_EQ(ids(search("quill", 50)), Strings{"Alma Quill"});
    const std::string number = cli("SELECT id FROM search_composer_names WHERE composer = 'Alma Quill'");
    sql("DELETE FROM library_tracks WHERE id = 'a'");
    song("b", 1, "Bruno Quill; Cora Quill");
    EXPECT_EQ(ids(search("quill", 50)), (Strings{"Bruno Quill", "Cora Quill"}));
    ASSERT_EQ(cli("SELECT id FROM search_composer_names WHERE composer = 'Bruno Quill; Cora Quill'"), number);
    sql("INSERT INTO search_composer_names (id, library_id, composer, folded, first_doc)\n"
        "VALUES (9000000000, 1, 'Dora Quill', 'dora quill', 0)");
    EXPECT_EQ(ids(search("quill", 50)), (Strings{"Bruno Quill", "Cora Quill", "Dora Quill"}));
    sql("UPDATE search_composer_names SET composer = 'Edda Quill' WHERE id = 9000000000");
    EXPECT_EQ(ids(search("quill", 50)), (Strings{"Bruno Quill", "Cora Quill", "Edda Quill"}));
}

// Searches typed in two windows at once share the remembered names: each
// still answers what it answers alone (no name twice, none lost), and none
// waits forever for the other.
TEST_F(SearchTest, SearchesAtOnceAnswerWhatEachAnswersAlone) {
    for (int i = 0; i < 60; ++i)
        song("s" + std::to_string(i), 1 + i % 2,
             "Quinn Vale " + std::to_string(i % 7) + "; Vera Quill " + std::to_string(i % 5) + " / Ivo Vance");
    const std::vector<std::string> queries{"va", "quill", "ve", "vance", "quinn vale 3"};
    std::vector<std::string> args, alone;
    for (const auto& q : queries) {
        args.push_back(json::serialize(json::object{{"query", q}, {"limit", 50}, {"profilId", 1}}));
        alone.push_back(call("search", args.back()));
        ASSERT_EQ(alone.back().rfind("ok:[{", 0), 0u) << alone.back();
    }
    std::atomic<int> differing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 15; ++round) {
                const std::size_t at = static_cast<std::size_t>(t + round) % queries.size();
                if (call("search", args[at]) != alone[at]) ++differing;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(differing.load(), 0);
}

// Right after the start (or a change of the catalogue) the page's lists
// are being made on the blocking pool, seconds each, while the listener
// types in the palette: the search must not wait in that pool's queue.
TEST_F(SearchTest, ASearchIsAnsweredWhileListsBeingMadeHoldTheBlockingPool) {
    song("a", 1);
    using repository::library::KeptMakingStep;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::promise<void> all_making;
    std::atomic<int> making{0};
    // The fixture's runtime has two threads of the blocking pool: two lists
    // made hold them both until released.
    repository::library::set_kept_making_hook([&](KeptMakingStep step, std::string_view) {
        if (step != KeptMakingStep::making) return;
        if (++making == 2) all_making.set_value();
        released.wait();
    });
    const auto start = [&](std::string name, std::string_view args) {
        auto answer = std::make_shared<std::promise<std::string>>();
        std::future<std::string> future = answer->get_future();
        commands::CommandCall c;
        c.name = std::move(name);
        c.args = entity::record::parse_json_args(args);
        c.resolver = [answer](commands::Answer a) { answer->set_value(a.ok ? "ok:" + a.value_text() : a.error); };
        EXPECT_TRUE(commands::invoke_dispatch(app_handle(), std::move(c)));
        return future;
    };
    auto genres = start("get_genres", R"({"libraryId":1})");
    auto stats = start("get_library_stats", R"({"libraryId":1})");
    const bool held = all_making.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    auto found = start("search", R"({"query":"song","profilId":1})");
    const bool answered = held && found.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    release.set_value();
    repository::library::set_kept_making_hook({});
    ASSERT_TRUE(held) << "the two lists were not being made at once";
    EXPECT_TRUE(answered) << "the search waited for the lists being made";
    EXPECT_EQ(found.get().rfind("ok:[{", 0), 0u);
    EXPECT_EQ(genres.get().rfind("ok:[", 0), 0u);
    EXPECT_EQ(stats.get().rfind("ok:{", 0), 0u);
}

TEST_F(SearchTest, QueriesAreLiteralTextsWhateverTheyHold) {
    const std::pair<const char*, const char*> titles[] = {
        {"q1", "Say \"Hello\" Again"}, {"q2", "NEAR Dark"}, {"q3", "Rock-n-Roll"},
        {"q4", "Title: Subtitle"},     {"q5", "Star* Wars"}, {"q6", "100% Pure"},
    };
    for (const auto& [id, title] : titles) {
        TrackRow t;
        t.id = id;
        t.title = title;
        track(t);
    }
    std::string near_run;
    while (near_run.size() < 10'000) near_run += "NEAR ";
    const std::string hello_padded = "say \"hello\"" + std::string(10'000 - 11, ' ');
    const struct {
        std::string query;
        Strings ids;
    } cases[] = {
        {"\"hello\"", {"q1"}},
        {"hello\" OR \"dark", {}},  // one text, not two phrases
        {"NEAR", {"q2"}},
        {"NEAR(dark rock)", {}},
        {"-roll", {"q3"}},
        {"rock-n-roll", {"q3"}},
        {"title:", {"q4"}},
        {"title:sub", {}},  // no column filter: "titlesub" is nowhere
        {"star*", {"q5"}},
        {"sta*rs", {}},
        {"100%", {"q6"}},
        {"%", {}},  // no wildcard: folds to nothing and finds nothing
        {"_", {}},
        {"\"", {}},
        {"*", {}},
        {"", {}},
        {"' OR '1'='1", {}},
        {"\"); DELETE FROM library_tracks; --", {}},
        {std::string("q\0q", 3), {}},
        {near_run, {}},                  // 10,000 characters
        {hello_padded, {"q1"}},
        {std::string(10'000, 'q'), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query.substr(0, 40));
        EXPECT_EQ(ids(search(c.query, 50)), c.ids);
    }
    // A lone surrogate escaped in the arguments.
    EXPECT_EQ(ids(ok("search", R"({"query":"hel\ud800lo","profilId":1,"limit":50})").as_array()), Strings{"q1"});
    EXPECT_EQ(cli("SELECT COUNT(*) FROM library_tracks"), "6\n");
    EXPECT_NE(error("search", R"({"query":"a"})").find("profilId"), std::string::npos);
}

TEST_F(SearchTest, CaseAndAccentsAreFoldedOnBothSides) {
    TrackRow t;
    t.id = "t1";
    t.title = "Élégie pour Ébène";
    track(t);
    t.id = "t2";
    t.title = "Jóga";
    t.cache_artist = "BJÖRK";
    track(t);
    t.id = "t3";
    t.title = "The Long And Winding Road";
    t.cache_artist.reset();
    track(t);
    song("t4", 1, "Antonín Dvořák; Straße Ensemble");
    artist("ar1", "Sigur Rós");
    album("al1", "Über Alles", "ar1");
    const struct {
        const char* query;
        Strings ids;
    } cases[] = {
        {"elegie", {"t1"}}, {"ÉLÉGIE", {"t1"}},  {"ebene", {"t1"}}, {"bjork", {"t2"}},
        {"Björk", {"t2"}},  {"the long", {"t3"}}, {"sigur ros", {"ar1"}}, {"UBER", {"al1"}},
        {"dvorak", {"Antonín Dvořák"}},           {"strasse", {"Straße Ensemble"}},
        {"ro", {"t3", "ar1"}},  // under three characters: the columns are read in full
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(ids(search(c.query, 50)), c.ids);
    }
}

// Every writer of the names reaches the index through the triggers, even
// one that goes round the program (here the sqlite3 program).
TEST_F(SearchTest, TheIndexFollowsEveryChangeOfTheCatalogue) {
    song("t1", 1, "Clara Schumann");
    artist("ar1", "Velvet Echo");
    album("al1", "Silver Rain", "ar1");
    EXPECT_EQ(ids(search("song t1", 50)), Strings{"t1"});
    const struct {
        const char* what;
        const char* change;
        const char* query;
        Strings ids;
    } steps[] = {
        {"track renamed", "UPDATE library_tracks SET title = 'Golden Hour' WHERE id = 't1'", "golden", {"t1"}},
        {"old title gone", "", "song t1", {}},
        {"cache artist changed", "UPDATE library_cache SET artist = 'Nadia Storm' WHERE id = "
                                 "(SELECT cache_id FROM library_tracks WHERE id = 't1')", "storm", {"t1"}},
        {"composer changed", "UPDATE library_tracks SET tags = '{\"composer\":\"Lili Boulanger\"}' WHERE id = 't1'",
         "boulanger", {"Lili Boulanger"}},
        {"old composer gone", "", "schumann", {}},
        {"album renamed", "UPDATE library_albums SET title = 'Iron Sea' WHERE id = 'al1'", "iron sea", {"al1"}},
        {"artist renamed", "UPDATE artists SET name = 'Quiet City' WHERE id = 'ar1'", "quiet city", {"ar1"}},
        {"artist unlinked from the library", "DELETE FROM library_artists WHERE artist_id = 'ar1'", "quiet city", {}},
        {"album removed", "DELETE FROM library_albums WHERE id = 'al1'", "iron sea", {}},
        {"track removed", "DELETE FROM library_tracks WHERE id = 't1'", "golden", {}},
        {"composer removed with it", "", "boulanger", {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (*step.change) EXPECT_EQ(cli(step.change), "");
        EXPECT_EQ(ids(search(step.query, 50)), step.ids);
    }
    EXPECT_EQ(cli("SELECT (SELECT COUNT(*) FROM search_stale), (SELECT COUNT(*) FROM search_docs WHERE kind = 1)"),
              "0|0\n");
}

}  // namespace
}  // namespace tavrelo::test
