/*
 * Checks channel remixing and the conversion of a double to a 64-bit count against tables of fixed
 * values. A remix row gives the source and destination channel counts, interleaved input and the
 * output expected for it. Most mixed values are written as float expressions rather than rounded
 * decimals, because the rows are compared with exact equality.
 */
#include "core/audio_player/audio_utils.hpp"

#include <limits>
#include <utility>

namespace ap = tavrelo::core::audio_player;

TEST(RemixChannels, FixedMaps) {
    const float s0 = 0.5F, s1 = -0.25F;
    // Multiplies by f and then takes off a quarter of a percent. Keep the order of operations:
    // folding it into x * 0.9975F could change the last bit and fail the exact comparison.
    auto soft = [](float x, float f) {
        x = x * f;
        return x * -0.0025F + x;
    };
    // Some pairs are not mixed: the shared channels are copied, missing ones are zero and surplus
    // ones dropped. So 1 to 6 fills the first channel alone, 2 to 1 keeps the left, and 8 to 2
    // keeps the first two.
    struct Case {
        std::size_t sc, dc;
        std::vector<float> in, out;
    } cases[] = {
        {1, 2, {0.3F, -0.1F}, {0.3F, 0.3F, -0.1F, -0.1F}},
        {1, 6, {0.3F}, {0.3F, 0, 0, 0, 0, 0}},
        {2, 1, {0.3F, 0.9F}, {0.3F}},
        {2, 6, {s0, s1},
         {s0 * 0.48F, s1 * 0.48F, soft((s0 + s1) * 0.25F, 0.97F), soft((s0 + s1) * 0.12F, 0.97F),
          soft(s0 * 0.25F + s1 * -0.05F, 0.97F), soft(s1 * 0.25F + s0 * -0.05F, 0.97F)}},
        {2, 8, {s0, s1},
         {s0 * 0.48F, s1 * 0.48F, soft((s0 + s1) * 0.25F, 0.95F), soft((s0 + s1) * 0.12F, 0.95F),
          soft(s0 * 0.25F + s1 * -0.05F, 0.95F), soft(s1 * 0.25F + s0 * -0.05F, 0.95F), soft(s0 * 0.2F, 0.95F),
          soft(s1 * 0.2F, 0.95F)}},
        {3, 2, {0.2F, 0.4F, 0.6F}, {(0.2F + 0.6F * 0.707F) * 0.707F, (0.4F + 0.6F * 0.707F) * 0.707F}},
        {4, 2, {0.1F, 0.2F, 0.3F, 0.4F}, {(0.1F + 0.3F * 0.707F) * 0.707F, (0.2F + 0.4F * 0.707F) * 0.707F}},
        {5, 2, {0.1F, 0.2F, 0.3F, 0.4F, 0.5F},
         {(0.1F + 0.3F * 0.707F + 0.4F * 0.707F) * 0.5F, (0.5F * 0.707F + (0.2F + 0.3F * 0.707F)) * 0.5F}},
        // 5.1 to stereo: half the low-frequency sample goes to both sides before the halving.
        {6, 2, {0.1F, 0.2F, 0.3F, 0.8F, 0.5F, 0.6F},
         {(0.1F + 0.3F * 0.707F + 0.5F * 0.707F + 0.4F) * 0.5F, (0.4F + (0.2F + 0.3F * 0.707F + 0.6F * 0.707F)) * 0.5F}},
        {8, 2, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2}},
        {2, 2, {0.1F, 0.2F, 0.3F, 0.4F}, {0.1F, 0.2F, 0.3F, 0.4F}},
        {2, 4, {0.1F, 0.2F, 0.7F}, {0.1F, 0.2F, 0, 0}},  // the trailing partial frame is ignored
    };
    for (auto& c : cases) {
        auto out = ap::remix_channels(c.in, c.sc, c.dc);
        EXPECT_EQ(out, c.out) << c.sc << "→" << c.dc;
    }
    // The stereo → 5.1 figures before the softening factors.
    auto out = ap::remix_channels(std::vector<float>{1.0F, 0.0F}, 2, 6);
    EXPECT_FLOAT_EQ(out[0], 0.48F);
    EXPECT_NEAR(out[2], 0.25 * 0.97 * 0.9975, 1e-6);
    EXPECT_NEAR(out[3], 0.12 * 0.97 * 0.9975, 1e-6);
    // The opposite side enters with a small negative share, so a signal on the left alone comes
    // out inverted here.
    EXPECT_NEAR(out[5], -0.05 * 0.97 * 0.9975, 1e-6);
}

// Converting a double outside the integer's range is undefined in C++, so the rows sit on the
// borders. The maximum itself rounds to 2^64 as a double; a plain "greater than" test against it
// would let 2^64 through.
TEST(SaturateU64, ClampsOutOfRangeCounts) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    const std::pair<double, std::uint64_t> cases[] = {
        {-1.0, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {0.0, 0},
        {1.9, 1},
        {9007199254740992.0, 9007199254740992ULL},
        {18446744073709549568.0, 18446744073709549568ULL},  // the largest double below 2^64
        {18446744073709551616.0, kMax},
        {std::numeric_limits<double>::infinity(), kMax},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(ap::saturate_u64(value), expected) << value;
}
