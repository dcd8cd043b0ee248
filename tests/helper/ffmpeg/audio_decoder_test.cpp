// The player's decode path on real files: after a seek, the audio it gives
// from the landing it reports on to the end of the stream is ffmpeg's own
// decode of the file from that frame, sample for sample.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "helper/ffmpeg/audio_decoder.hpp"
#include "helper/files/byte_source.hpp"
#include "support/ffmpeg_float_decode.hpp"
#include "support/test_support.hpp"

namespace {

namespace ff = tavrelo::helper::ffmpeg;
using tavrelo::test::TempDir;

// The decoder takes the byte source over through the unique_ptr, so a test holds nothing but the
// decoder.
ff::AudioDecoder open_decoder_on(const std::string& path) {
    return ff::AudioDecoder(std::make_unique<tavrelo::helper::files::FileByteSource>(path), std::nullopt);
}

// Everything the decoder gives until the end of the stream.
std::vector<float> decode_to_end(ff::AudioDecoder& decoder) {
    std::vector<float> all, block;
    for (;;) {
        // The same block is passed at each step; its samples are read only when the step says
        // Block.
        const ff::DecodeStep step = decoder.next(block);
        if (step == ff::DecodeStep::EndOfStream) return all;
        // Nothing is not the end of the stream, only a step without audio, so the loop asks again.
        if (step == ff::DecodeStep::Nothing) continue;
        // An error is recorded and ends the loop with what was gathered so far; asking again could
        // go on for ever.
        EXPECT_EQ(step, ff::DecodeStep::Block) << "code " << decoder.last_error();
        if (step != ff::DecodeStep::Block) return all;
        all.insert(all.end(), block.begin(), block.end());
    }
}

}  // namespace

TEST(AudioDecoder, AudioFromTheReportedLandingToTheEndIsFfmpegsDecode) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* args;
        ff::SeekMode mode;
        std::int64_t target;  // source frames
    } cases[] = {
        {"a.flac", "-c:a flac", ff::SeekMode::Coarse, 70'000},
        {"b.flac", "-c:a flac", ff::SeekMode::Accurate, 70'001},
        {"c.wav", "-c:a pcm_s16le", ff::SeekMode::Accurate, 44'100},
        {"d.flac", "-c:a flac", ff::SeekMode::Accurate, 0},
        {"e.flac", "-c:a flac", ff::SeekMode::Coarse, 131'000},  // the last frames of the file
    };
    for (const auto& c : cases) {
        const std::string path = (dir / c.name).string();
        // The random term in the left channel keeps the signal from repeating, so a landing wrong
        // by whole periods of the sine would still show.
        auto made = tavrelo::test::run_process(
            {"/bin/sh", "-c",
             "ffmpeg -v error -f lavfi -i 'aevalsrc=0.3*sin(2*PI*440*t)+0.1*(random(0)-0.5)|0.2*sin(2*PI*660*t):s=44100:d=3' " +
                 std::string(c.args) + " -y " + tavrelo::test::shell_quote(path)});
        ASSERT_EQ(made.exit_code, 0) << made.err;
        const auto reference = tavrelo::test::ffmpeg_float_decode(path);
        // 3 s at 44,100 frames per second are 132,300 frames, and two interleaved channels make
        // 264,600 floats.
        ASSERT_EQ(reference.size(), 2u * 132'300) << c.name;

        auto decoder = open_decoder_on(path);
        EXPECT_EQ(decoder.sample_rate(), 44100u);
        EXPECT_EQ(decoder.channels(), 2u);
        EXPECT_NEAR(decoder.duration(), 3.0, 0.01) << c.name;
        ASSERT_EQ(decoder.open_codec(), 0) << c.name;
        const ff::SeekLanding landing = decoder.seek(c.mode, c.target);
        ASSERT_TRUE(landing.ok) << c.name << ": " << landing.error;
        // An accurate seek must land on the target itself; a coarse one may land before it but not
        // after.
        if (c.mode == ff::SeekMode::Accurate) EXPECT_EQ(landing.reached, c.target) << c.name;
        else EXPECT_LE(landing.reached, c.target) << c.name;
        // A negative landing would put the start of the expected samples before the reference
        // buffer.
        ASSERT_GE(landing.reached, 0) << c.name;

        const auto rest = decode_to_end(decoder);
        // Frame n starts at float 2n: a landing at 70,001 skips 140,002 floats and leaves 124,598
        // to compare.
        const std::vector<float> expected(reference.begin() + 2 * landing.reached, reference.end());
        // The sizes must agree first, since memcmp reads rest.size() floats from both buffers.
        ASSERT_EQ(rest.size(), expected.size()) << c.name << " landed at " << landing.reached;
        EXPECT_EQ(std::memcmp(rest.data(), expected.data(), rest.size() * sizeof(float)), 0) << c.name;
    }
}
