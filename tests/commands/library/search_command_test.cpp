// The global search through the real command table: per-kind limits, the
// profile and source filter, and the composer names split from the tags.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "commands/library/browse_support.hpp"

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
    std::vector<std::string> keys;
    for (const auto& kv : track) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (Strings{"id", "result_type", "title", "subtitle", "thumbnail_path", "path", "library_id"}));
    EXPECT_EQ(std::string(track.at("path").as_string()).substr(0, 7), "/music/");
    EXPECT_EQ(hits[5].at("subtitle"), "Songbird 0");  // an album's artist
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

TEST_F(SearchTest, EmptyAndHostileQueriesAreBoundPatterns) {
    song("x1", 1, "Anyone");
    song("x2", 1);
    auto empty = search("", 10);
    EXPECT_EQ(kinds(empty), (std::map<std::string, int>{{"track", 2}}));  // "%%": every track, no composer
    EXPECT_TRUE(search("   ", 10).empty());
    EXPECT_EQ(ids(search("x_", 10)), (Strings{"x1", "x2"}));  // "_" keeps its LIKE meaning
    for (std::string hostile : {std::string("' OR '1'='1"), std::string("\\"), std::string("q\0q", 3),
                                std::string("\"); DELETE FROM library_tracks; --")}) {
        SCOPED_TRACE(hostile);
        EXPECT_TRUE(search(hostile, 10).empty());
    }
    EXPECT_EQ(cli("SELECT COUNT(*) FROM library_tracks"), "2\n");

    json::object args{{"query", std::string(50'001, 'q')}, {"profilId", 1}};
    const std::string answer = error("search", json::serialize(args));
    EXPECT_EQ(answer.rfind("Failed to search tracks: ", 0), 0u) << answer;
    EXPECT_NE(error("search", R"({"query":"a"})").find("profilId"), std::string::npos);
}

}  // namespace
}  // namespace tavrelo::test
