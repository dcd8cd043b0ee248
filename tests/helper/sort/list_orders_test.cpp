/*
 * Runs the list-ordering functions on small hand-made lists and compares the resulting order of
 * names with the expected one. Typically a test fills a vector, passes the function lambdas that
 * read the sort keys out of an item, lets it reorder the vector in place, and turns the result
 * into plain texts through names_of. The inputs make ties, absent values and letter case decide
 * the outcome, since that is where a changed rule shows. split_name_groupings, composer_hit_cut
 * and station_popularity return a value instead, which is compared directly. The tests share no
 * state, so they can run in any order.
 */
#include "helper/sort/list_orders.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "helper/string/unicode.hpp"

namespace tavrelo::helper::sort {
namespace {

// Reducing items to texts lets the local structs do without operator== and makes a failed
// comparison readable. name_of may return whatever a std::string can be constructed from, because
// emplace_back builds the string in place.
std::vector<std::string> names_of(const auto& list, auto name_of) {
    std::vector<std::string> out;
    for (const auto& item : list)
        out.emplace_back(name_of(item));
    return out;
}

TEST(ListOrders, ComposerHitsPutQueryPrefixesFirstAndAreCut) {
    const std::vector<std::string> hits = {"C.P.E. Bach", "bacharach", "Albinoni", "Bach, J.S."};
    struct Case {
        std::optional<std::size_t> limit;
        std::vector<std::string> expected;
    };
    // The cut is max(1, limit / 5) in whole numbers: 10 gives 2, 4 gives 0 and so 1, and 25 gives
    // 5, which is more than the four hits and keeps them all. Names starting with the query lead,
    // and "bach, j.s." precedes "bacharach" because the comma (0x2C) sorts before "a" (0x61).
    const Case cases[] = {
        {std::nullopt, {"Bach, J.S.", "bacharach"}},  // default limit 10: two hits
        {4, {"Bach, J.S."}},                          // max(1, 0)
        {0, {"Bach, J.S."}},
        {25, {"Bach, J.S.", "bacharach", "Albinoni", "C.P.E. Bach"}},
    };
    // The order reads the lower-cased names the caller keeps beside the hits.
    std::vector<std::string> lowered;
    for (const auto& hit : hits) lowered.push_back(helper::string::to_lower_full(hit));
    for (const auto& c : cases) {
        std::vector<std::size_t> list;
        for (std::size_t i = 0; i < hits.size(); ++i) list.push_back(i);
        // The sorted list holds positions in hits, not names, so the key is looked up through the
        // position. The written return type makes the lambda hand out a reference; without it each
        // call would copy the string. The query is given as "Bach" and still matches the
        // lower-cased names.
        order_composer_hits(list, "Bach", c.limit, [&](std::size_t i) -> const std::string& { return lowered[i]; });
        EXPECT_EQ(names_of(list, [&](std::size_t i) { return hits[i]; }), c.expected);
    }
    // Equal names keep their order, also where the cut falls among them.
    const std::vector<std::string> twins = {"b", "a", "bach", "a", "bach", "a"};
    std::vector<std::size_t> list{0, 1, 2, 3, 4, 5};
    order_composer_hits(list, "bach", 10, [&](std::size_t i) -> const std::string& { return twins[i]; });
    // With limit 10 two hits survive, and both names equal to the query are prefix hits: positions
    // 2 and 4, in their first order.
    EXPECT_EQ(list, (std::vector<std::size_t>{2, 4}));
    list = {0, 1, 2, 3, 4, 5};
    order_composer_hits(list, "x", 20, [&](std::size_t i) -> const std::string& { return twins[i]; });
    // Nothing starts with "x", so names alone decide, and limit 20 keeps four: the three "a" at 1,
    // 3 and 5, then the first "b" at 0. Both "bach" entries fall behind the cut.
    EXPECT_EQ(list, (std::vector<std::size_t>{1, 3, 5, 0}));
    // The largest possible limit shows that the cut is a plain division that cannot overflow.
    EXPECT_EQ(composer_hit_cut(std::numeric_limits<std::size_t>::max()), std::numeric_limits<std::size_t>::max() / 5);
}

TEST(ListOrders, FolderEntriesFoldersFirstThenLowerCaseNames) {
    struct Entry {
        std::string name;
        bool is_dir;
    };
    // By bytes "Zed" would come before "alpha", as "Z" is 0x5A and "a" is 0x61; the lower-cased
    // names turn the two around. Folders lead whatever their names are.
    std::vector<Entry> entries = {{"b.flac", false}, {"Zed", true}, {"A.flac", false}, {"alpha", true}};
    order_folder_entries(entries, [](const Entry& e) { return e.is_dir; },
                         [](const Entry& e) -> const std::string& { return e.name; });
    EXPECT_EQ(names_of(entries, [](const Entry& e) { return e.name; }),
              (std::vector<std::string>{"alpha", "Zed", "A.flac", "b.flac"}));
}

TEST(ListOrders, AudioFilesOfAFolderByFolderDiscTrackAndPath) {
    struct File {
        std::string path;
        std::optional<std::uint16_t> disc, track;
    };
    std::vector<File> files = {
        {"/m/CD/d2t1.flac", 2, 1},
        {"/m/CD/untagged-b.flac", std::nullopt, std::nullopt},
        {"/m/CD/d1t2.flac", 1, 2},
        {"/m/CD/untagged-a.flac", std::nullopt, std::nullopt},
        {"/m/CD/d1t1.flac", std::nullopt, 1},    // an absent disc is disc 1
        {"/m/CD b/first.flac", 1, 1},            // "CD b" sorts after "CD" as a folder
        {"/m/CD/sub/x.flac", 1, 1},              // a sub-folder comes after its parent
        {"loose.flac", 9, 9},                    // a bare name has the empty folder: first
    };
    order_folder_audio_files(files, [](const File& f) { return FolderAudioFileKey{f.path, f.disc, f.track}; });
    // Inside "/m/CD" the untagged files count as disc 1 but follow its numbered tracks, ordered
    // between themselves by path, and so still precede disc 2. Folders are compared component by
    // component: as plain bytes "/m/CD b" would come before "/m/CD/sub", since a space (0x20) is
    // less than a slash (0x2F).
    EXPECT_EQ(names_of(files, [](const File& f) { return f.path; }),
              (std::vector<std::string>{"loose.flac", "/m/CD/d1t1.flac", "/m/CD/d1t2.flac", "/m/CD/untagged-a.flac",
                                        "/m/CD/untagged-b.flac", "/m/CD/d2t1.flac", "/m/CD/sub/x.flac",
                                        "/m/CD b/first.flac"}));
}

TEST(ListOrders, TagKeysByCountThenBytes) {
    std::vector<std::pair<std::string, std::int64_t>> keys = {{"genre", 3}, {"Artist", 5}, {"album", 5}, {"ARTIST", 3}};
    order_tag_key_counts(keys, [](const auto& k) -> std::string_view { return k.first; },
                         [](const auto& k) { return k.second; });
    // Higher counts come first. Among equal counts bytes decide without regard to case folding, so
    // "Artist" precedes "album" and "ARTIST" precedes "genre".
    EXPECT_EQ(names_of(keys, [](const auto& k) { return k.first; }),
              (std::vector<std::string>{"Artist", "album", "ARTIST", "genre"}));
}

TEST(ListOrders, RowsFollowTheListedPositionsUnlistedLast) {
    const std::vector<std::string> listed = {"t3", "t1", "t2", "t1"};  // t1's last position counts
    std::vector<std::string> rows = {"t1", "gone", "t2", "t3", "other"};
    // The positions are t3 at 0, t2 at 2 and t1 at 3. Had the first mention of t1 counted, at 1,
    // it would precede t2. Rows that are not listed keep the order they came in.
    order_by_listed_position(rows, listed, [](const std::string& s) -> const std::string& { return s; });
    EXPECT_EQ(rows, (std::vector<std::string>{"t3", "t2", "t1", "gone", "other"}));
}

TEST(ListOrders, ComposerTracksByAlbumDiscAndTrack) {
    struct Track {
        std::string name;
        std::optional<std::string> album;
        std::int32_t disc;
        std::optional<std::int32_t> track;
    };
    std::vector<Track> tracks = {
        {"b2", "b", 1, 2}, {"none", std::nullopt, 1, 1}, {"B1", "B", 1, 1}, {"b-d2", "b", 2, 1},
        {"b?", "b", 1, std::nullopt}, {"b1", "b", 1, 1},
    };
    order_composer_tracks(tracks, [](const Track& t) {
        // The view points into the album string of the track itself, so the lambda must take the
        // track by reference; with a by-value parameter the view would outlive its string. An
        // absent album stays distinct from an empty one.
        return ComposerTrackKey{t.album ? std::optional<std::string_view>(*t.album) : std::nullopt, t.disc, t.track};
    });
    // A track without an album comes first, and album "B" precedes "b" because albums are compared
    // by bytes. A missing track number sorts before the numbered ones of its disc, unlike in the
    // folder order above, where it sorts after them.
    EXPECT_EQ(names_of(tracks, [](const Track& t) { return t.name; }),
              (std::vector<std::string>{"none", "B1", "b?", "b1", "b2", "b-d2"}));
}

// A pattern is a number whose bit i means a cut after piece i, and a run holds its first and last
// piece, both included. Pattern 0, which cuts nothing, is left out, so n pieces give 2^(n-1) - 1
// groupings: none for one piece, 3 for three and 7 for four.
TEST(ListOrders, SplitNameGroupingsByCutPattern) {
    using Runs = std::vector<PieceRun>;
    EXPECT_TRUE(split_name_groupings(0).empty());
    EXPECT_TRUE(split_name_groupings(1).empty());
    EXPECT_EQ(split_name_groupings(2), (std::vector<Runs>{{{0, 0}, {1, 1}}}));
    // Pattern 1 cuts after piece 0, pattern 2 after piece 1, and pattern 3 after both.
    EXPECT_EQ(split_name_groupings(3), (std::vector<Runs>{{{0, 0}, {1, 2}}, {{0, 1}, {2, 2}}, {{0, 0}, {1, 1}, {2, 2}}}));
    // Four pieces: 7 patterns; among the two-run ones, ascending pattern order.
    const auto four = split_name_groupings(4);
    // An assertion that ends the test, because the lines below index up to four[6].
    ASSERT_EQ(four.size(), 7u);
    EXPECT_EQ(four[0], (Runs{{0, 0}, {1, 3}}));  // pattern 1
    EXPECT_EQ(four[1], (Runs{{0, 1}, {2, 3}}));  // pattern 2
    EXPECT_EQ(four[2], (Runs{{0, 2}, {3, 3}}));  // pattern 4
    // Groupings with fewer runs come first, so pattern 3 with its two cuts follows pattern 4 with
    // only one.
    EXPECT_EQ(four[3], (Runs{{0, 0}, {1, 1}, {2, 3}}));  // pattern 3
    EXPECT_EQ(four[6].size(), 4u);
    EXPECT_EQ(split_name_groupings(max_grouped_pieces).size(), (std::size_t{1} << (max_grouped_pieces - 1)) - 1);
    // Past the limit the answer is empty rather than shortened, which keeps the doubling per piece
    // bounded.
    EXPECT_TRUE(split_name_groupings(max_grouped_pieces + 1).empty());
    EXPECT_TRUE(split_name_groupings(200).empty());
}

TEST(ListOrders, MergeSurvivorHasACoverThenMoreTracksThenTheSmallerId) {
    struct Album {
        std::string id;
        bool cover;
        std::int64_t tracks;
    };
    const auto key = [](const Album& a) { return MergeAlbumKey{a.cover, a.tracks, a.id}; };
    // A cover outweighs any number of tracks: y with 3 tracks beats x with 12.
    std::vector<Album> albums = {{"x", false, 12}, {"y", true, 3}};
    order_merge_albums(albums, key);
    EXPECT_EQ(albums.front().id, "y");
    albums = {{"b", true, 5}, {"a", true, 5}, {"B", true, 5}, {"c", true, 9}};
    order_merge_albums(albums, key);
    // All four have covers, so the 9 tracks of c win. The other three tie at 5, and their ids are
    // ordered by bytes, upper case first.
    EXPECT_EQ(names_of(albums, [](const Album& a) { return a.id; }), (std::vector<std::string>{"c", "B", "a", "b"}));
}

TEST(ListOrders, OutputDevicesDefaultFirstThenNameBytes) {
    struct Device {
        std::string name;
        bool is_default;
    };
    std::vector<Device> devices = {{"speakers", false}, {"Zebra", true}, {"HDMI", false}};
    order_output_devices(devices, [](const Device& d) { return d.is_default; },
                         [](const Device& d) -> std::string_view { return d.name; });
    EXPECT_EQ(names_of(devices, [](const Device& d) { return d.name; }),
              (std::vector<std::string>{"Zebra", "HDMI", "speakers"}));
}

TEST(ListOrders, UpnpDevicesKeepTheFirstOfEachUdnThenLowerCaseNames) {
    struct Device {
        std::string udn, name;
    };
    std::vector<Device> devices = {{"u1", "kitchen"}, {"u2", "Attic"}, {"u1", "aaa duplicate"}, {"u3", "BATHROOM"}};
    // Duplicates have to go before the names are sorted. Sorted first, "aaa duplicate" would lead
    // and be kept for u1 in place of "kitchen".
    dedupe_and_order_upnp_devices(devices, [](const Device& d) -> const std::string& { return d.udn; },
                                  [](const Device& d) -> const std::string& { return d.name; });
    EXPECT_EQ(names_of(devices, [](const Device& d) { return d.name; }),
              (std::vector<std::string>{"Attic", "BATHROOM", "kitchen"}));
}

TEST(ListOrders, DlnaItemsNumberedFirstThenTitles) {
    struct Item {
        std::string title;
        std::optional<std::uint16_t> track;
    };
    std::vector<Item> items = {{"zulu", std::nullopt}, {"b", 2}, {"Alpha", std::nullopt}, {"z", 1}, {"a", 2}};
    order_dlna_folder_items(items, [](const Item& i) { return i.track; },
                            [](const Item& i) -> const std::string& { return i.title; });
    // Titles order only the items without a number. "b" and "a" share track 2 and keep their given
    // order.
    EXPECT_EQ(names_of(items, [](const Item& i) { return i.title; }),
              (std::vector<std::string>{"z", "b", "a", "Alpha", "zulu"}));
}

TEST(ListOrders, StationPopularityOfEveryJsonType) {
    struct Case {
        const char* station;
        std::int64_t popularity;
    };
    // Only a count that the parser stores as a signed 64-bit integer is used; anything else gives
    // 0. The parser stores 12.0 and 1e3 as doubles, so they give 0 although their values are
    // whole.
    const Case cases[] = {
        {R"({"clickcount": 42})", 42},
        {R"({"clickcount": -7})", -7},
        {R"({"clickcount": 9223372036854775807})", std::numeric_limits<std::int64_t>::max()},
        {R"({"clickcount": 9223372036854775808})", 0},  // beyond the signed range
        {R"({"clickcount": 3.7})", 0},
        {R"({"clickcount": 12.0})", 0},
        {R"({"clickcount": 1e3})", 0},
        {R"({"clickcount": "12"})", 0},
        {R"({"clickcount": null})", 0},
        {R"({"clickcount": true})", 0},
        {R"({"clickcount": [5]})", 0},
        {R"({"clickcount": {"n": 5}})", 0},
        {R"({"name": "no count"})", 0},
        {R"([1, 2])", 0},
        {R"("station")", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(station_popularity(boost::json::parse(c.station)), c.popularity) << c.station;

    // Entries without a usable count, the bare 17 among them, rank as 0: behind the positive
    // counts but ahead of the -1 of e. Equal counts keep their order, as a and d do with 5.
    auto stations = boost::json::parse(R"([{"id": "a", "clickcount": 5}, {"id": "b"}, {"id": "c", "clickcount": 9},
        {"id": "d", "clickcount": 5}, 17, {"id": "e", "clickcount": -1}, {"id": "f"}])").as_array();
    order_stations_by_popularity(stations);
    std::vector<std::string> order;
    // The bare 17 has no id to look up, so its JSON text stands for it.
    for (const auto& s : stations)
        order.push_back(s.is_object() ? std::string(s.at("id").as_string()) : boost::json::serialize(s));
    EXPECT_EQ(order, (std::vector<std::string>{"c", "a", "d", "b", "17", "f", "e"}));
}

TEST(ListOrders, StreamVariantsFullQualityThenBitrateThenHttps) {
    struct Variant {
        std::string url;
        std::optional<std::uint32_t> bitrate;
        bool reduced;
    };
    std::vector<Variant> variants = {
        {"http://a/320", 320, true}, {"http://b/128", 128, false}, {"https://c/128", 128, false},
        {"http://d/none", std::nullopt, false}, {"HTTPS://e/128", 128, false},
    };
    order_stream_variants(variants, [](const Variant& v) { return StreamVariantKey{v.reduced, v.bitrate, v.url}; });
    EXPECT_EQ(names_of(variants, [](const Variant& v) { return v.url; }),
              (std::vector<std::string>{"https://c/128", "http://b/128", "HTTPS://e/128", "http://d/none", "http://a/320"}));
}

TEST(ListOrders, EpisodesNewestFirstUndatedLast) {
    struct Episode {
        std::string title;
        std::optional<std::int64_t> date;
    };
    std::vector<Episode> episodes = {{"u1", std::nullopt}, {"old", 10}, {"u2", std::nullopt}, {"new", 30}, {"mid", 20}, {"new2", 30}};
    order_episodes_newest_first(episodes, [](const Episode& e) { return e.date; });
    // Both episodes dated 30 keep their given order, and so do the two undated ones.
    EXPECT_EQ(names_of(episodes, [](const Episode& e) { return e.title; }),
              (std::vector<std::string>{"new", "new2", "mid", "old", "u1", "u2"}));
    std::vector<Episode> undated = {{"c", std::nullopt}, {"a", std::nullopt}, {"b", std::nullopt}};
    order_episodes_newest_first(undated, [](const Episode& e) { return e.date; });
    EXPECT_EQ(names_of(undated, [](const Episode& e) { return e.title; }), (std::vector<std::string>{"c", "a", "b"}));
}

TEST(ListOrders, MatchPairsByScoreInTheTotalOrder) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<std::pair<std::string, float>> pairs = {{"low", 0.2f}, {"nan", nan}, {"hi", 0.9f}, {"hi2", 0.9f}, {"neg", -0.0f}, {"zero", 0.0f}};
    order_match_pairs(pairs, [](const auto& p) { return p.second; });
    // This is the total order read downwards: a positive NaN lies above every number, and 0.0 lies
    // above -0.0, which a plain comparison would call equal. The two 0.9 scores keep their order.
    EXPECT_EQ(names_of(pairs, [](const auto& p) { return p.first; }),
              (std::vector<std::string>{"nan", "hi", "hi2", "low", "zero", "neg"}));
}

TEST(ListOrders, AuditRealsAscendingAbsentAsZeroNaNAfterNumbers) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Entry {
        std::string name;
        std::optional<double> value;
    };
    // NaN compares false with everything, so a plain less-than would give the sort no consistent
    // order; the two NaNs need their own place at the end, where they keep their order.
    std::vector<Entry> entries = {{"three", 3.0}, {"nan1", nan}, {"absent", std::nullopt}, {"minus", -1.0},
                                  {"nzero", -0.0}, {"nan2", nan}, {"one", 1.0}};
    order_audit_reals(entries, [](const Entry& e) { return e.value; });
    // -0.0 and an absent value (0) are equal by plain comparison and keep their order.
    EXPECT_EQ(names_of(entries, [](const Entry& e) { return e.name; }),
              (std::vector<std::string>{"minus", "absent", "nzero", "one", "three", "nan1", "nan2"}));
}

TEST(ListOrders, PairsByNameInByteOrder) {
    std::vector<std::pair<std::string, std::string>> params = {{"sk", "1"}, {"api_key", "2"}, {"Method", "3"}, {"api_sig", "4"}};
    order_by_name(params);
    // "M" (0x4D) sorts before the lower-case letters, so "Method" leads although it would stand
    // between "api_sig" and "sk" if case were ignored.
    EXPECT_EQ(names_of(params, [](const auto& p) { return p.first; }),
              (std::vector<std::string>{"Method", "api_key", "api_sig", "sk"}));
}

}  // namespace
}  // namespace tavrelo::helper::sort
