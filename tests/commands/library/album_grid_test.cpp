// The album grid's window (get_album_grid_page) against the whole grid
// (get_albums): for each sort and filter, the albums of every window are
// those of the whole grid that the filter keeps, in the sort's order, and
// they stay so after albums are added, renamed and removed.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "commands/library/browse_support.hpp"

namespace tavrelo::test {
namespace {

namespace json = boost::json;
using Strings = std::vector<std::string>;

Strings ids(const json::value& albums) {
    Strings out;
    for (const auto& album : albums.as_array()) out.emplace_back(album.at("id").as_string());
    return out;
}

std::string text(const json::object& album, std::string_view key) {
    const auto* v = album.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

class AlbumGridTest : public BrowseTest {
protected:
    void SetUp() override {
        library(1);
        library(2);
        artist("ab", "ABBA");
        artist("th", "The Cure");
        artist("zz", "Zappa");
        // id, title, artist, genre, cover, year, added
        struct Row {
            const char* id;
            const char* title;
            const char* artist;
            std::optional<std::string> genre;
            std::optional<std::string> cover;
            const char* year;
            const char* added;
        };
        const Row rows[] = {
            {"vol10", "Volume 10", "ab", "Rock", "/c/1.jpg", "1980", "2026-01-05 10:00:00"},
            {"vol2", "Volume 2", "ab", " rock", {}, "1979", "2026-01-04 10:00:00"},
            {"the", "The Wall", "zz", "ROCK", "/c/2.jpg", "1979", "2026-01-03 10:00:00"},
            {"eclat", "Éclats", "th", "Jazz", "", "NULL", "2026-01-06 10:00:00"},
            {"digit", "1999", "th", {}, "/c/3.jpg", "1999", "2026-01-02 10:00:00"},
            {"bleu", "bleu", "th", "jazz", "/c/4.jpg", "2001", "2026-01-06 10:00:00"},
            {"alpha", "Alpha", "zz", {}, {}, "2001", "2026-01-01 10:00:00"},
            {"best", "Best Of", "ab", "Pop", "/c/5.jpg", "1992", "2026-01-07 10:00:00"},
        };
        for (const Row& r : rows) {
            album(r.id, r.title, r.artist, 1, r.genre, r.cover);
            sql(std::string("UPDATE library_albums SET year = ") + r.year + ", created_at = '" + r.added +
                "' WHERE id = '" + r.id + "'");
        }
        sql("UPDATE library_albums SET album_type = 'compilation' WHERE id IN ('best', 'vol2')");
        album("other", "Other library", "ab", 2, "Rock");
        // Hi-res: 24/96 and DSD; CD quality is not.
        hires_track("t1", "vol10", 24, 96000);
        hires_track("t2", "eclat", 1, 2822400);
        hires_track("t3", "alpha", 16, 44100);
    }

    void hires_track(const std::string& id, const std::string& album_id, std::int64_t bits, std::int64_t rate) {
        TrackRow t;
        t.id = id;
        t.title = id;
        t.album_id = album_id;
        t.bits_per_sample = bits;
        t.sample_rate = rate;
        track(t);
    }

    json::object page(const std::string& query, std::int64_t offset, std::int64_t limit) {
        return ok("get_album_grid_page", R"({"libraryId":1,"offset":)" + std::to_string(offset) +
                                             ",\"limit\":" + std::to_string(limit) + query + "}")
            .as_object();
    }

    json::array whole() { return ok("get_albums", R"({"libraryId":1})").as_array(); }
};

// The page's order of each sort and what each filter keeps; each case says
// which albums of the whole grid its filter keeps, and every window of
// three is the same order cut.
TEST_F(AlbumGridTest, EachWindowIsTheWholeGridFilteredInTheSortsOrder) {
    using Keeps = std::function<bool(const json::object&)>;
    const Keeps all = [](const json::object&) { return true; };
    const struct Case {
        const char* query;
        Keeps keeps;
        Strings order;
    } cases[] = {
        // Titles: accents and a leading article ignored, digit runs as numbers, digits first.
        {"", all, {"digit", "alpha", "best", "bleu", "eclat", "vol2", "vol10", "the"}},
        {R"(,"sort":"title")", all, {"digit", "alpha", "best", "bleu", "eclat", "vol2", "vol10", "the"}},
        // Artists by their keys ("The Cure" under C), then titles.
        {R"(,"sort":"artist")", all, {"best", "vol2", "vol10", "digit", "bleu", "eclat", "alpha", "the"}},
        // Newest year first, undated last, then titles.
        {R"(,"sort":"year")", all, {"alpha", "bleu", "digit", "best", "vol10", "vol2", "the", "eclat"}},
        // Added last first; the same second in the grid's own order.
        {R"(,"sort":"added")", all, {"best", "bleu", "eclat", "vol10", "vol2", "the", "digit", "alpha"}},
        // Text in title, artist or genre, case and spaces around it ignored.
        {R"(,"filter":"  CURE ")", [](const json::object& a) { return text(a, "artist_id") == "th"; },
         {"digit", "bleu", "eclat"}},
        {R"(,"filter":"olume","sort":"year")", [](const json::object& a) { return text(a, "title").starts_with("Volume"); },
         {"vol10", "vol2"}},
        {R"(,"filter":"nothing like it")", [](const json::object&) { return false; }, {}},
        {R"(,"hires":true)", [](const json::object& a) { return a.at("max_bits").is_int64() && a.at("max_bits") != 16; },
         {"eclat", "vol10"}},
        {R"(,"compilations":true)", [](const json::object& a) { return text(a, "album_type") == "compilation"; },
         {"best", "vol2"}},
        // No cover: none or an empty one.
        {R"(,"missingCover":true)", [](const json::object& a) { return text(a, "cover_url").empty(); },
         {"alpha", "eclat", "vol2"}},
        // A genre whatever its case and the spaces around it; "" the albums without one.
        {R"(,"genre":"rock")", [](const json::object& a) {
             const std::string g = text(a, "genre");
             return g == "Rock" || g == " rock" || g == "ROCK";
         },
         {"vol2", "vol10", "the"}},
        {R"(,"genre":"")", [](const json::object& a) { return text(a, "genre").empty(); }, {"digit", "alpha"}},
        {R"(,"year":1979,"sort":"added")", [](const json::object& a) { return a.at("year") == 1979; }, {"vol2", "the"}},
        {R"(,"genre":"ROCK","year":1979,"compilations":true)", [](const json::object& a) { return text(a, "id") == "vol2"; },
         {"vol2"}},
    };
    const json::array grid = whole();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        std::set<std::string> kept;
        for (const auto& album : grid)
            if (c.keeps(album.as_object())) kept.insert(std::string(album.at("id").as_string()));
        EXPECT_EQ(kept, std::set<std::string>(c.order.begin(), c.order.end()));
        const json::object first = page(c.query, 0, 100);
        EXPECT_EQ(ids(first.at("albums")), c.order);
        EXPECT_EQ(first.at("total"), static_cast<std::int64_t>(c.order.size()));
        EXPECT_EQ(first.at("library_total"), 8);
        // Each album is the whole grid's own record.
        for (const auto& album : first.at("albums").as_array()) {
            const auto same = std::find_if(grid.begin(), grid.end(), [&](const json::value& a) { return a.at("id") == album.at("id"); });
            ASSERT_NE(same, grid.end());
            EXPECT_EQ(*same, album);
        }
        Strings windows;
        for (std::int64_t offset = 0; offset < static_cast<std::int64_t>(c.order.size()) + 3; offset += 3) {
            const json::object window = page(c.query, offset, 3);
            EXPECT_EQ(window.at("total"), static_cast<std::int64_t>(c.order.size()));
            for (auto& id : ids(window.at("albums"))) windows.push_back(id);
        }
        EXPECT_EQ(windows, c.order);
    }
}

TEST_F(AlbumGridTest, LettersInTheTitleSortAndTheGridsGenresAndYears) {
    const json::object titles = page("", 2, 1);
    EXPECT_EQ(titles.at("letters"), json::parse(R"([{"letter":"#","offset":0},{"letter":"A","offset":1},)"
                                                R"({"letter":"B","offset":2},{"letter":"E","offset":4},)"
                                                R"({"letter":"V","offset":5},{"letter":"W","offset":7}])"));
    // The letters of what the filter keeps.
    EXPECT_EQ(page(R"(,"filter":"cure")", 0, 0).at("letters"),
              json::parse(R"([{"letter":"#","offset":0},{"letter":"B","offset":1},{"letter":"E","offset":2}])"));
    EXPECT_EQ(page(R"(,"sort":"artist")", 0, 10).at("letters"), json::array());
    // The lists only when asked for, of the whole grid whatever the filter.
    EXPECT_EQ(titles.at("genres"), json::array());
    EXPECT_EQ(titles.at("years"), json::array());
    const json::object lists = page(R"(,"withLists":true,"filter":"cure")", 0, 0);
    EXPECT_EQ(lists.at("genres"), json::parse(R"([{"genre":"ROCK","count":3},{"genre":"Jazz","count":2},)"
                                              R"({"genre":"Pop","count":1}])"));
    EXPECT_EQ(lists.at("years"), json::parse(R"([{"year":2001,"count":2},{"year":1999,"count":1},)"
                                             R"({"year":1992,"count":1},{"year":1980,"count":1},)"
                                             R"({"year":1979,"count":2}])"));
}

TEST_F(AlbumGridTest, TheWindowFollowsAlbumsAddedRenamedAndRemoved) {
    EXPECT_EQ(ids(page("", 0, 3).at("albums")), (Strings{"digit", "alpha", "best"}));
    album("aaa", "Aaa", "zz", 1, "Pop");
    sql("UPDATE library_albums SET title = 'Zulu', title_normalized = 'zulu', year = 2030 WHERE id = 'digit'");
    sql("DELETE FROM library_albums WHERE id = 'best'");
    const json::object after = page(R"(,"withLists":true)", 0, 100);
    EXPECT_EQ(ids(after.at("albums")), (Strings{"aaa", "alpha", "bleu", "eclat", "vol2", "vol10", "the", "digit"}));
    EXPECT_EQ(after.at("total"), 8);
    EXPECT_EQ(after.at("years").as_array().front(), json::parse(R"({"year":2030,"count":1})"));
    // The same albums as the whole grid made afresh.
    std::set<std::string> grid;
    for (const auto& album : whole()) grid.insert(std::string(album.at("id").as_string()));
    const Strings shown = ids(after.at("albums"));
    EXPECT_EQ(std::set<std::string>(shown.begin(), shown.end()), grid);
    EXPECT_EQ(ids(page(R"(,"filter":"zulu")", 0, 10).at("albums")), (Strings{"digit"}));
}

TEST_F(AlbumGridTest, AnUnknownSortIsRefusedAndAWindowPastTheEndIsEmpty) {
    EXPECT_EQ(error("get_album_grid_page", R"({"libraryId":1,"offset":0,"limit":10,"sort":"rating"})"),
              "Tri inconnu : « rating ».");
    const json::object past = page("", 50, 10);
    EXPECT_EQ(past.at("albums"), json::array());
    EXPECT_EQ(past.at("total"), 8);
    EXPECT_EQ(page("", -5, -1).at("albums"), json::array());
    const json::object none = ok("get_album_grid_page", R"({"libraryId":99,"offset":0,"limit":10})").as_object();
    EXPECT_EQ(none.at("library_total"), 0);
}

}  // namespace
}  // namespace tavrelo::test
