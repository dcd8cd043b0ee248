/*
 * Checks which groups of albums may be merged and how a queue of such groups is worked off. Small
 * helpers build albums from disc and track positions, and the first test runs a table of them
 * through is_mergeable_group. The second calls next_mergeable_group repeatedly on one deque, which
 * the calls consume, so its expectations depend on their order.
 */
#include "core/media_server/regroup_filter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrelo::core::media_server {
namespace {

RegroupTrackEntry at(std::int64_t disc, std::int64_t track) { return {true, disc, track}; }
// Carries false as its first value where at() carries true; a group with such a track fails, even
// among four albums.
RegroupTrackEntry unnumbered() { return {false, 1, 0}; }

RegroupAlbum album(std::string id, std::vector<RegroupTrackEntry> tracks) {
    return RegroupAlbum{std::move(id), false, std::move(tracks)};
}

TEST(IsMergeableGroup, PositionsNumbersAndSizes) {
    // Four albums that share disc 1 track 1 pass, although two or three albums sharing a position
    // fail. The variants below change one album of this base: with five tracks in it the group
    // fails, with four it still passes.
    const std::vector<RegroupAlbum> four_singles = {album("a", {at(1, 1)}), album("b", {at(1, 1)}),
                                                    album("c", {at(1, 1)}), album("d", {at(1, 1)})};
    auto one_long = four_singles;
    one_long[0].tracks = {at(1, 1), at(1, 2), at(1, 3), at(1, 4), at(1, 5)};
    auto four_tracks = four_singles;
    four_tracks[0].tracks = {at(1, 1), at(1, 2), at(1, 3), at(1, 4)};
    auto self_repeat = four_singles;
    // A position repeated inside one album fails even where four albums may share it between them.
    self_repeat[1].tracks = {at(1, 1), at(1, 1)};
    auto unnumbered_in_four = four_singles;
    unnumbered_in_four[3].tracks.push_back(unnumbered());

    struct Case {
        const char* name;
        RegroupGroup group;
        bool passes;
    };
    const Case cases[] = {
        {"disjoint positions", {album("a", {at(1, 1), at(1, 2)}), album("b", {at(1, 3), at(1, 4)})}, true},
        {"shared positions, two albums", {album("a", {at(1, 1), at(1, 2)}), album("b", {at(1, 1), at(1, 2)})}, false},
        {"shared positions, three albums",
         {album("a", {at(1, 1)}), album("b", {at(1, 1)}), album("c", {at(1, 2)})}, false},
        {"same track on other discs", {album("a", {at(1, 1)}), album("b", {at(2, 1)})}, true},
        {"four singles numbered 1", four_singles, true},
        {"four albums, one of five tracks", one_long, false},
        {"four albums, one of four tracks", four_tracks, true},
        {"an album repeats a position", self_repeat, false},
        {"a track without number", {album("a", {at(1, 1)}), album("b", {unnumbered()})}, false},
        {"a track without number among four", unnumbered_in_four, false},
        {"one album", {album("a", {at(1, 1), at(1, 2)})}, false},
        {"no album", {}, false},
        {"two albums without tracks", {album("a", {}), album("b", {})}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_mergeable_group(c.group), c.passes) << c.name;
}

TEST(NextMergeableGroup, SkipsFailingGroupsInOrder) {
    // The lone album and the pair c/d, which share disc 1 track 1, are passed over; a/b and e/f
    // hold different positions.
    std::deque<RegroupGroup> pending = {
        {album("lonely", {at(1, 1)})},
        {album("a", {at(1, 1)}), album("b", {at(1, 2)})},
        {album("c", {at(1, 1)}), album("d", {at(1, 1)})},
        {album("e", {at(1, 1)}), album("f", {at(1, 2)})},
    };
    auto first = next_mergeable_group(pending);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)[0].album_id, "a");
    auto second = next_mergeable_group(pending);
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)[0].album_id, "e");
    // No group is left for a third call, and the groups passed over were taken out too, so the
    // queue ends empty.
    EXPECT_FALSE(next_mergeable_group(pending));
    EXPECT_TRUE(pending.empty());
}

}  // namespace
}  // namespace tavrelo::core::media_server
