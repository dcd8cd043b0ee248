/*
 * Checks the resampler from its chunk plan to the sound it gives. Input is collected until a whole
 * chunk is there, so resample_block may return nothing, and a final flush brings out the rest. The
 * run helper follows that order for a whole stream. The tests then check exact length, alignment
 * in time, channel order and distortion for the quality profiles, and that a reset makes the same
 * object usable for a new stream.
 */
#include "core/audio_resampler/resampler.hpp"

#include <cmath>
#include <numeric>

#include "support/log_capture.hpp"
#include "support/thd_n.hpp"

namespace rs = tavrelo::core::audio_resampler;
using P = tavrelo::core::audio_player::AudioQualityProfile;

namespace {

// Feeds `input` in blocks of `block_frames`, then flushes.
std::vector<float> run(rs::AudioResampler& r, const std::vector<float>& input, std::size_t block_frames) {
    std::vector<float> out;
    const std::size_t ch = r.channels();
    // Steps in whole frames, so that a block never splits the samples of one frame.
    for (std::size_t at = 0; at < input.size(); at += block_frames * ch) {
        std::size_t n = std::min(block_frames * ch, input.size() - at);
        auto o = rs::resample_block(r, std::span<const float>(input).subspan(at, n));
        out.insert(out.end(), o.begin(), o.end());
    }
    auto tail = rs::flush_resampler(r);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

}  // namespace

TEST(Resampler, ChunkPlanByProfileAndOutputRate) {
    struct Case {
        P profile;
        std::uint32_t rate;
        std::size_t chunk, sub;
    } cases[] = {{P::High, 48000, 4096, 4},     {P::High, 96000, 8192, 8},     {P::High, 192000, 16384, 8},
                 {P::High, 88200, 8192, 4},     {P::Medium, 44100, 8192, 2},   {P::Medium, 96000, 16384, 4},
                 {P::Low, 48001, 32768, 2},     {P::Low, 192000, 65536, 2},    {P::Minimal, 96000, 32768, 1},
                 {P::Minimal, 44100, 16384, 1}};
    // Chunk and sub-chunk count change at different rates: at High, 88200 Hz already has the
    // doubled chunk of 8192 but keeps 4 sub-chunks, while 96000 Hz has 8.
    for (auto& c : cases) {
        auto plan = rs::chunk_plan(c.profile, c.rate);
        EXPECT_EQ(plan.chunk_frames, c.chunk) << int(c.profile) << " " << c.rate;
        EXPECT_EQ(plan.sub_chunks, c.sub) << int(c.profile) << " " << c.rate;
    }
    tavrelo::test::LogCapture log;
    auto r = rs::create_resampler(44100, 96000, 2, P::High);
    EXPECT_TRUE(log.contains("🔄 Resampler 44100 → 96000 | profile High | chunk 8192 | sub 8"));
}

TEST(Resampler, EqualRatesNeedNoneAndZeroRatesFail) {
    // Equal rates give a null pointer and not a pass-through object, so a caller must test for it.
    EXPECT_EQ(rs::create_resampler(48000, 48000, 2, P::High), nullptr);
    try {
        rs::create_resampler(0, 48000, 2, P::High);
        FAIL();
    } catch (const rs::ResamplerError& e) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix check.
        EXPECT_EQ(std::string(e.what()).rfind("Erreur resampler: ", 0), 0u) << e.what();
    }
}

// The whole output is round(N × out ÷ in) frames whatever the block sizes.
TEST(Resampler, ExactLengthForAnyStream) {
    struct Case {
        std::uint32_t in, out;
        std::size_t channels, frames, block;
        P profile;
    } cases[] = {{44100, 48000, 2, 100000, 1000, P::High},   {48000, 44100, 2, 44101, 4096, P::Medium},
                 {44100, 96000, 1, 12345, 77, P::Low},       {96000, 44100, 6, 50000, 30000, P::Minimal},
                 {44100, 48000, 2, 10, 10, P::High},         {8000, 192000, 2, 3000, 512, P::High}};
    for (auto& c : cases) {
        auto r = rs::create_resampler(c.in, c.out, c.channels, c.profile);
        std::vector<float> input(c.frames * c.channels);
        for (std::size_t i = 0; i < input.size(); ++i) input[i] = std::sin(0.01F * static_cast<float>(i)) * 0.5F;
        auto out = run(*r, input, c.block);
        // 10 frames from 44100 to 48000 Hz make 10.88, so 11 frames. That input is far below one
        // chunk, so all of its output comes from the flush. The length is counted over the whole
        // stream, since rounding per block would let the error add up.
        const auto expected = static_cast<std::size_t>(std::llround(double(c.frames) * c.out / c.in));
        EXPECT_EQ(out.size(), expected * c.channels) << c.in << "→" << c.out << " N=" << c.frames;
        EXPECT_EQ(r->frames_out(), expected);
    }
    auto idle = rs::create_resampler(44100, 48000, 2, P::High);
    // With nothing fed in, the flush must not let out any padding.
    EXPECT_TRUE(rs::flush_resampler(*idle).empty());
}

// An impulse comes out where its time says: no start-up delay is left in the
// output, in any profile, and again after a reset.
TEST(Resampler, ImpulseStaysAlignedAndResetStartsAfresh) {
    for (P profile : {P::High, P::Medium, P::Low, P::Minimal}) {
        for (auto [in, out] : {std::pair{44100u, 48000u}, std::pair{48000u, 44100u}, std::pair{44100u, 96000u}}) {
            auto r = rs::create_resampler(in, out, 2, profile);
            // The second round feeds the same object again after the reset, so anything left from
            // the first would move the peak or change the counts.
            for (int round = 0; round < 2; ++round) {
                const std::size_t frames = 40000, at = 10000;
                std::vector<float> input(frames * 2, 0.0F);
                input[at * 2] = 1.0F;      // left
                input[at * 2 + 1] = -1.0F;  // right
                auto output = run(*r, input, 3000);
                std::size_t peak = 0;
                // The strict comparison keeps the first of equal peaks.
                for (std::size_t f = 0; f < output.size() / 2; ++f)
                    if (std::abs(output[f * 2]) > std::abs(output[peak * 2])) peak = f;
                // Frame 10000 at 44100 Hz falls at 10884.35 at 48000 Hz, hence a tolerance of one
                // frame.
                const double expected = double(at) * out / in;
                EXPECT_NEAR(double(peak), expected, 1.0) << int(profile) << " " << in << "→" << out;
                EXPECT_LT(output[peak * 2 + 1], 0.0F);  // channels stay in place
                rs::reset_resampler(*r);
                EXPECT_EQ(r->frames_in(), 0u);
                EXPECT_EQ(r->frames_out(), 0u);
            }
        }
    }
}

TEST(Resampler, SmallBlocksWaitForAWholeChunk) {
    auto r = rs::create_resampler(44100, 48000, 2, P::High);  // chunk 4096
    std::vector<float> block(1000 * 2, 0.25F);
    // Four blocks make 4000 frames, short of 4096. The fifth completes a chunk and leaves 904
    // frames waiting.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(rs::resample_block(*r, block).empty());
    EXPECT_FALSE(rs::resample_block(*r, block).empty());  // 5000 frames ≥ 4096
    std::vector<float> big(4096 * 3 * 2, 0.25F);
    // 904 waiting frames and 12288 new ones hold three chunks, about 13375 frames at 48000 Hz. The
    // bound asks for more than 8192 frames, counted in samples.
    EXPECT_GT(rs::resample_block(*r, big).size(), 4096u * 2 * 2);
    // An empty block brings nothing out, even with frames still waiting.
    EXPECT_TRUE(rs::resample_block(*r, {}).empty());
}

using tavrelo::test::thd_n_db;

// A −1 dBFS 1 kHz tone keeps its purity to each profile's floor.
TEST(Resampler, ToneDistortionWithinEachProfilesFloor) {
    struct Case {
        P profile;
        double floor_db;
    } cases[] = {{P::High, -120}, {P::Medium, -110}, {P::Low, -90}, {P::Minimal, -90}};
    // -1 dBFS as a linear value, about 0.891.
    const double amplitude = std::pow(10.0, -1.0 / 20);
    // One step up and one step down, as the two put different demands on the filter. In the
    // second, content above 22050 Hz has to be removed.
    for (auto [in, out] : {std::pair{44100u, 48000u}, std::pair{96000u, 44100u}}) {
        // Two seconds of stereo.
        std::vector<float> tone(std::size_t(in) * 2 * 2);
        for (std::size_t f = 0; f < tone.size() / 2; ++f)
            tone[2 * f] = tone[2 * f + 1] = static_cast<float>(amplitude * std::sin(2 * M_PI * 1000.0 * f / in));
        for (auto& c : cases) {
            auto r = rs::create_resampler(in, out, 2, c.profile);
            auto result = run(*r, tone, 4096);
            // Half a second in, away from the response to the tone's abrupt edges.
            const double thd = thd_n_db(result, 2, 1000.0, out, out / 2, out + out / 2);
            EXPECT_LE(thd, c.floor_db) << int(c.profile) << " " << in << "→" << out;
        }
    }
}
