/*
 * Checks the score of a local track against a release track, a character edit distance, and the
 * pairing of whole track lists. The score cases spell out their weights, so a changed weight shows
 * up there. The distance is compared with a plain table implementation over generated texts, which
 * go as UTF-8 to the code under test and as scalar values to the reference. The pairing test
 * covers sure, doubtful and rejected matches.
 */
#include "core/metadata/matching.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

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
    // Title, duration and track number weigh 0.6, 0.25 and 0.15. A duration or number unknown on
    // the local side earns half its weight, 0.125 or 0.075. The duration share falls evenly to 0
    // at 15 s of difference: 100 against 107 s leaves 1 - 7/15 of it. The titles abcd and abce
    // differ in one character of four, so 0.75 of the title's weight remains.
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

// The textbook table over scalar values, for comparison.
std::size_t reference_distance(const std::u32string& a, const std::u32string& b) {
    // Two rows are enough: prev holds the distances for one character less of a, row the ones
    // being computed.
    std::vector<std::size_t> prev(b.size() + 1), row(b.size() + 1);
    // With nothing of a used, reaching the first j characters of b takes j insertions. For an
    // empty a this row is already the result.
    std::iota(prev.begin(), prev.end(), std::size_t{0});
    for (std::size_t i = 0; i < a.size(); ++i) {
        row[0] = i + 1;
        for (std::size_t j = 0; j < b.size(); ++j)
            row[j + 1] = std::min({prev[j + 1] + 1, row[j] + 1, prev[j] + (a[i] == b[j] ? 0 : 1)});
        // The finished row becomes prev, which is why the result is read from prev after the loop.
        std::swap(prev, row);
    }
    return prev[b.size()];
}

// Encodes one to three bytes per character, enough up to U+FFFF, and the test alphabet stays below
// that. For é, U+00E9, 0xE9 >> 6 is 3 and gives the byte C3, and the low six bits, 0x29, give A9.
std::string utf8(const std::u32string& text) {
    std::string out;
    for (const char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

TEST(AlbumMatchScore, DistanceAgreesWithTheFullTableAtEveryLength) {
    // Lengths on both sides of one 64-bit word, a small alphabet (many
    // matches) with accented and CJK characters among it.
    const std::u32string alphabet = U"abcé 漢字";
    // The seed is fixed, so a failing pair of texts comes up again on the next run.
    std::mt19937 random(27);
    const auto text = [&](std::size_t length) {
        std::u32string t;
        for (std::size_t i = 0; i < length; ++i) t += alphabet[random() % alphabet.size()];
        return t;
    };
    const std::size_t lengths[] = {0, 1, 2, 7, 31, 63, 64, 65, 90, 130};
    for (const std::size_t la : lengths)
        for (const std::size_t lb : lengths)
            for (int round = 0; round < 4; ++round) {
                const auto a = text(la);
                auto b = round == 3 ? a : text(lb);  // also one pair of equal texts
                // Round 2 plants the first character of a in the middle of b, so the two texts
                // share at least one. For an empty a it is x, which the alphabet lacks.
                if (round == 2 && !b.empty()) b[b.size() / 2] = a.empty() ? U'x' : a[0];
                ASSERT_EQ(character_distance(utf8(a), utf8(b)), reference_distance(a, b)) << la << " × " << lb;
            }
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
    // Results follow the order and number of the local tracks, and local_index repeats the
    // caller's value, so two results carry 7. The first Song scores 0.6 + 0.125 + 0.075 = 0.8,
    // which is doubtful.
    const auto matches = match_album_tracks(local, release);
    ASSERT_EQ(matches.size(), 4u);
    EXPECT_EQ(matches[0].local_index, 7u);
    EXPECT_EQ(matches[0].remote_key, 12);
    EXPECT_EQ(matches[0].confidence, MatchConfidence::Doubtful);
    EXPECT_EQ(matches[1].local_index, 7u);
    // Key 12 is already taken; the test leaves open whether this track gets another key or none.
    EXPECT_NE(matches[1].remote_key, std::optional<std::uint16_t>(12));
    EXPECT_EQ(matches[2].remote_key, 11);
    EXPECT_EQ(matches[2].confidence, MatchConfidence::Sure);
    EXPECT_EQ(matches[3].remote_key, std::nullopt);
    EXPECT_EQ(matches[3].score, 0.0F);
    EXPECT_EQ(matches[3].confidence, MatchConfidence::Rejected);

    EXPECT_TRUE(match_album_tracks({}, release).empty());
    // Without release tracks, a local track still gets its result, a rejected one.
    const auto none = match_album_tracks(local, {});
    ASSERT_EQ(none.size(), 4u);
    for (const auto& m : none) EXPECT_EQ(m.confidence, MatchConfidence::Rejected);
}

}  // namespace
}  // namespace tavrelo::core::metadata
