/*
 * Tests the rules that decide which album entries are pieces of one album, and which artist name
 * stands for a group. Candidates are built in memory with just the fields the rules read, so no
 * database or server is involved.
 */
#include "service/external_server/album_grouping.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "helper/string/name_key.hpp"

namespace ext = tavrelo::service::external_server;
using ext::AlbumCandidate;
using Tracks = std::vector<std::optional<std::pair<std::int64_t, std::int64_t>>>;

namespace {

// The shared default title lets a test vary only year and tracks; main_artists stays empty unless
// the caller fills it.
AlbumCandidate album(std::string id, std::optional<std::int64_t> year, Tracks tracks, std::string title = "abbeyroad") {
    AlbumCandidate c;
    c.album_id = std::move(id);
    c.year = year;
    c.title_normalized = std::move(title);
    c.tracks = std::move(tracks);
    return c;
}

// Only the groups are sorted, so their order is free while the order of albums inside a group is
// still compared.
std::vector<std::vector<std::string>> ids_of(const std::vector<ext::AlbumGroup>& groups) {
    std::vector<std::vector<std::string>> out;
    for (const auto& g : groups) {
        std::vector<std::string> ids;
        for (const auto& c : g) ids.push_back(c.album_id);
        out.push_back(ids);
    }
    std::sort(out.begin(), out.end());
    return out;
}

using Ids = std::vector<std::vector<std::string>>;

TEST(AlbumGrouping, PiecesThatCompleteEachOtherGroup) {
    // d1 and d2 have no number pair in common and can complete each other; overlap repeats {1, 2}
    // from d1, which is enough to keep the two apart.
    const Tracks d1 = {{{1, 1}}, {{1, 2}}}, d2 = {{{2, 1}}, {{2, 2}}}, overlap = {{{1, 2}}, {{1, 3}}};
    EXPECT_EQ(ids_of(ext::group_duplicate_albums({album("a", 1969, d1), album("b", 1969, d2)})), (Ids{{"a", "b"}}));
    EXPECT_TRUE(ext::group_duplicate_albums({album("a", 1969, d1), album("b", 1969, overlap)}).empty());
    EXPECT_TRUE(ext::group_duplicate_albums({album("a", 1969, d1), album("b", 1970, d2)}).empty());
    // One track without numbers blocks the group, although the known pairs do not clash.
    EXPECT_TRUE(ext::group_duplicate_albums({album("a", 1969, d1), album("b", 1969, {{{2, 1}}, std::nullopt})}).empty());

    // These albums all hold the same pairs, so they cannot group by completing each other; what
    // counts is how many there are and how short they are. Extra tracks go to the first album
    // only, so n must be at least 1.
    const auto singles = [&](int n, std::size_t extra_tracks) {
        std::vector<AlbumCandidate> list;
        for (int i = 0; i < n; ++i) list.push_back(album("s" + std::to_string(i), 2001, d1));
        for (std::size_t t = 0; t < extra_tracks; ++t) list[0].tracks.push_back({{1, 3 + static_cast<std::int64_t>(t)}});
        return ext::group_duplicate_albums(list).size();
    };
    EXPECT_EQ(singles(4, 0), 1u);
    EXPECT_EQ(singles(3, 0), 0u);
    EXPECT_EQ(singles(4, 3), 0u);  // one of them has five tracks
}

TEST(AlbumGrouping, NoYearOrNoTitleNeverGroups) {
    // The pairs do not clash and both albums share year and title, so only the year or title value
    // can prevent the group.
    const Tracks d1 = {{{1, 1}}}, d2 = {{{2, 1}}};
    const std::string unknown = tavrelo::helper::string::normalize_name("Unknown Album");
    for (const auto& [year, title] : std::vector<std::pair<std::optional<std::int64_t>, std::string>>{
             {std::nullopt, "x"}, {0, "x"}, {-1, "x"}, {1999, ""}, {1999, unknown},
             {1999, tavrelo::helper::string::normalize_name("unknown")}})
        EXPECT_TRUE(ext::group_duplicate_albums({album("a", year, d1, title), album("b", year, d2, title)}).empty())
            << title;
}

TEST(AlbumGrouping, MainArtistOfMoreThanHalfTheTracks) {
    // The tracks can all be alike because only their number matters; it is set apart from the
    // length of the artist list.
    const auto group_with = [](std::vector<std::string> artists, std::size_t tracks) {
        AlbumCandidate c = album("a", 1, Tracks(tracks, std::pair<std::int64_t, std::int64_t>{1, 1}));
        c.main_artists = std::move(artists);
        return ext::AlbumGroup{c};
    };
    const std::vector<std::string> six(6, "Beatles");
    // 6 of 10 is more than half. The 5 of 10 below is not, though "A" fills the whole artist list,
    // so the share is taken of the tracks.
    EXPECT_EQ(ext::most_frequent_group_value(group_with(six, 10)), "Beatles");
    EXPECT_FALSE(ext::most_frequent_group_value(group_with({"A", "A", "A", "A", "A"}, 10)));
    EXPECT_FALSE(ext::most_frequent_group_value(group_with({"A", "A", "B", "B"}, 4)));
    // Both names have 3 of 5 tracks, above half; the tie goes to "A" even though "Ab" is listed
    // first.
    EXPECT_EQ(ext::most_frequent_group_value(group_with({"Ab", "A", "A", "Ab", "A", "Ab"}, 5)), "A");
    EXPECT_FALSE(ext::most_frequent_group_value(group_with({}, 3)));
}

}  // namespace
