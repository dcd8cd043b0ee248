#include "core/metadata/matching.hpp"

#include <gtest/gtest.h>

namespace tavrelo::core::metadata {
namespace {

using entity::LocalTrackPayload;
using entity::MatchConfidence;
using entity::ReleaseTrack;

ReleaseTrack remote(std::uint16_t key, std::uint16_t position, std::string title, std::uint32_t duration) {
    ReleaseTrack t;
    t.key = key;
    t.position = position;
    t.title = std::move(title);
    t.duration = duration;
    return t;
}

TEST(AlbumMatchScore, WeighsTitleDurationAndNumber) {
    struct Case {
        LocalTrackPayload local;
        ReleaseTrack remote;
        float score;
    };
    const std::vector<Case> cases = {
        {{0, "Yesterday", 3, 125}, remote(1, 3, "yesterday", 125), 1.0F},
        {{0, "Yesterday", 4, 125}, remote(1, 3, "Yesterday", 125), 0.6F + 0.25F},
        {{0, "Yesterday", std::nullopt, std::nullopt}, remote(1, 3, "Yesterday", 125), 0.6F + 0.125F + 0.075F},
        {{0, "Yesterday", 4, 200}, remote(1, 3, "Yesterday", 185), 0.6F},
        {{0, "Song (Remix)", 1, 100}, remote(1, 1, "song remix", 100), 1.0F},
        {{0, "Café", 1, 100}, remote(1, 1, "CAFE", 100), 1.0F},
        {{0, "?!", 1, 100}, remote(1, 1, "...", 100), 1.0F},          // both fold to nothing
        {{0, "?!", 1, 100}, remote(1, 1, "abc", 100), 0.25F + 0.15F},  // nothing against something
        {{0, "abcd", 1, 200}, remote(1, 1, "abcd", 0), 0.6F + 0.15F},  // a release without duration is 0 s
        {{0, "abcd", 2, 100}, remote(1, 1, "abce", 107), 0.6F * 0.75F + 0.25F * (1.0F - 7.0F / 15.0F)},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(match_score(c.local, c.remote), c.score) << c.local.title << " / " << c.remote.title;
    // Exact in 32-bit arithmetic, so that it is "sure".
    EXPECT_GE(match_score({0, "Yesterday", 4, 125}, remote(1, 3, "Yesterday", 125)), entity::kMatchSureScore);
    EXPECT_EQ(character_distance("kitten", "sitting"), 3u);
    EXPECT_EQ(character_distance("été", "ete"), 2u);  // characters, not bytes
}

TEST(AlbumMatch, PairsGreedilyOneToOneAndEchoesIndices) {
    const std::vector<ReleaseTrack> release = {remote(11, 1, "Intro", 60), remote(12, 2, "Song", 200),
                                               remote(13, 3, "Outro", 90)};
    const std::vector<LocalTrackPayload> local = {
        {7, "Song", std::nullopt, std::nullopt},   // doubtful match of key 12
        {7, "Song", std::nullopt, std::nullopt},   // same index, same fit: loses to the earlier one
        {3, "Intro", 1, 60},                       // sure
        {9, "Completely other", 9, 1000},          // rejected
    };
    const auto matches = match_album_tracks(local, release);
    ASSERT_EQ(matches.size(), 4u);
    EXPECT_EQ(matches[0].local_index, 7u);
    EXPECT_EQ(matches[0].remote_key, 12);
    EXPECT_EQ(matches[0].confidence, MatchConfidence::Doubtful);
    EXPECT_EQ(matches[1].local_index, 7u);
    EXPECT_NE(matches[1].remote_key, std::optional<std::uint16_t>(12));
    EXPECT_EQ(matches[2].remote_key, 11);
    EXPECT_EQ(matches[2].confidence, MatchConfidence::Sure);
    EXPECT_EQ(matches[3].remote_key, std::nullopt);
    EXPECT_EQ(matches[3].score, 0.0F);
    EXPECT_EQ(matches[3].confidence, MatchConfidence::Rejected);

    EXPECT_TRUE(match_album_tracks({}, release).empty());
    const auto none = match_album_tracks(local, {});
    ASSERT_EQ(none.size(), 4u);
    for (const auto& m : none) EXPECT_EQ(m.confidence, MatchConfidence::Rejected);
}

}  // namespace
}  // namespace tavrelo::core::metadata
