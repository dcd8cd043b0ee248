/*
 * Checks the DSD to PCM path at two levels: the converter alone, with constant bit patterns and
 * rejected settings, and the whole playback thread function, with generated tones in DSF and DFF
 * files. ThreadRun supplies the ring and the shared control cells, so a test can act as the audio
 * output: it drains the ring, requests seeks and stops, and reads the played position. Levels are
 * measured by correlating the output with a tone of known frequency.
 */
#include "core/audio_decoder/dsd/dsd_converter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <numeric>
#include <thread>

#include "core/audio_decoder/dsd/dsd_player.hpp"
#include "support/dsd_files.hpp"
#include "support/test_support.hpp"

namespace tavrelo::core::audio_decoder::dsd {
namespace {

namespace ap = audio_player;
using tavrelo::test::TempDir;
using namespace std::chrono_literals;

// The density of one bits sets the level: all ones give +1, all zeros -1, and 0x69, with four ones
// in eight bits, averages to 0. Profile 0 decimates by 32, which is 4 bytes per sample, so 8192
// bytes give 2048 samples.
TEST(Dsd2PcmConverter, ConstantPatternsGiveFullScaleAndSilence) {
    struct Case {
        std::uint8_t byte;
        float expected;
        float tolerance;
    };
    for (std::uint8_t profile = 0; profile <= 3; ++profile)
        for (const Case& c : std::vector<Case>{{0xFF, 1.0F, 1e-4F}, {0x00, -1.0F, 1e-4F}, {0x69, 0.0F, 0.02F}}) {
            // The casts to int make the stream print numbers; a uint8_t would come out as a
            // character.
            SCOPED_TRACE(testing::Message() << "profile " << int(profile) << " byte " << int(c.byte));
            Dsd2PcmConverter converter(2822400, intermediate_rate(2822400, profile), 1, group_count_for(profile));
            std::vector<std::uint8_t> bytes(8192, c.byte);
            std::vector<float> out;
            converter.convert_channel(converter.channel_states()[0], bytes, out);
            ASSERT_EQ(out.size(), 8192 / (converter.decimation() / 8));
            // Once the history holds only the pattern.
            for (std::size_t i = converter.group_count(); i < out.size(); ++i) ASSERT_NEAR(out[i], c.expected, c.tolerance);
        }
}

TEST(Dsd2PcmConverter, RatesTapsAndSetUpErrors) {
    Dsd2PcmConverter dsd64(2822400, intermediate_rate(2822400, 0), 2, group_count_for(0));
    EXPECT_EQ(dsd64.target_rate(), 88200U);
    EXPECT_EQ(dsd64.decimation(), 32U);
    EXPECT_EQ(dsd64.taps(), 2048U);
    std::vector<float> out;
    // 4096 bytes carry 32768 one-bit samples, and decimation by 32 leaves 1024.
    dsd64.convert_channel(dsd64.channel_states()[0], std::vector<std::uint8_t>(4096, 0x69), out);
    EXPECT_EQ(out.size(), 1024U);
    Dsd2PcmConverter low(2822400, intermediate_rate(2822400, 2), 2, group_count_for(2));
    EXPECT_EQ(low.target_rate(), 44100U);
    EXPECT_EQ(low.decimation(), 64U);
    EXPECT_EQ(low.taps(), 512U);
    EXPECT_EQ(intermediate_rate(3072000, 1), 96000U);
    EXPECT_EQ(intermediate_rate(3072000, 3), 48000U);

    struct Case {
        std::uint32_t dsd_rate;
        std::uint32_t target;
        unsigned channels;
        std::string what;
    };
    // The first pair divides evenly, but a decimation of 4 covers only half a byte of input per
    // output sample. The next two give no whole ratio (about 20.8 and 0.5). Messages are compared
    // in full, so rewording one breaks this test.
    for (const Case& c : std::vector<Case>{
             {352800, 88200, 2, "decimation (4) must be a multiple of 8 (was 352800 / 88200)"},
             {2000000, 96000, 2, "dsd_rate (2000000) must be an integer multiple of target_pcm_rate (96000)"},
             {44100, 88200, 2, "dsd_rate (44100) must be an integer multiple of target_pcm_rate (88200)"},
             {2822400, 88200, 0, "target_pcm_rate and channels must be > 0"},
         }) {
        SCOPED_TRACE(c.what);
        try {
            Dsd2PcmConverter converter(c.dsd_rate, c.target, c.channels, 256);
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.what);
        }
    }
}

// Amplitude of the tone at `frequency` in one channel of interleaved
// samples, over whole periods after the filter has settled.
double tone_amplitude(const std::vector<float>& samples, unsigned channels, unsigned channel, double frequency,
                      double rate, std::size_t skip) {
    const std::size_t frames = samples.size() / channels;
    // The shortest run of frames that holds a whole number of periods: at 88200 Hz and 1000 Hz the
    // gcd is 200, giving 441 frames or 5 periods.
    const auto period_frames = static_cast<std::size_t>(std::llround(rate / std::gcd(static_cast<long>(rate),
                                                                                       static_cast<long>(frequency))));
    // Dividing before multiplying rounds down to whole periods, so no partial period distorts the
    // sum. skip must not exceed frames, since the subtraction is unsigned.
    std::size_t n = (frames - skip) / period_frames * period_frames;
    std::complex<double> acc = 0;
    const double w = 2 * M_PI * frequency / rate;
    // Multiplying by the opposite rotation turns the wanted tone into a constant that adds up. A
    // real tone has only half its amplitude at the positive frequency, hence the factor 2 in the
    // result.
    for (std::size_t i = 0; i < n; ++i)
        acc += static_cast<double>(samples[(skip + i) * channels + channel]) * std::polar(1.0, -w * double(skip + i));
    return 2.0 * std::abs(acc) / static_cast<double>(n);
}

double db(double amplitude) { return 20 * std::log10(amplitude); }

// The test's side of a playback thread. The cells are shared with the job, so a store here reaches
// the running thread and its progress can be read back; seek starts out holding the value for no
// request.
struct ThreadRun {
    ap::RingEnds ring;
    std::shared_ptr<std::atomic<std::uint64_t>> frames_played = std::make_shared<std::atomic<std::uint64_t>>(0);
    ap::FlagCell stop = std::make_shared<std::atomic<bool>>(false);
    ap::FlagCell flush = std::make_shared<std::atomic<bool>>(false);
    ap::SecondsCell seek = std::make_shared<std::atomic<std::uint64_t>>(ap::kNoSeekRequest);

    explicit ThreadRun(std::size_t capacity) : ring(ap::make_sample_ring(capacity)) {}

    DsdThreadJob job(std::unique_ptr<DsdDecoder> decoder, std::uint32_t rate, std::uint16_t channels,
                     ap::AudioQualityProfile profile = ap::AudioQualityProfile::High) {
        // Read before the return, because the braced list is evaluated left to right and decoder
        // has been moved from by the time duration is needed.
        double duration = decoder->duration();
        return {std::move(decoder), ring.producer, stop, seek, frames_played, duration, flush, rate, channels, profile};
    }
    // Takes what is available at the time of the call, trimmed to the count that pop reports. It
    // yields the complete output only once the thread function has returned.
    std::vector<float> drain() {
        std::vector<float> out(ring.consumer.available());
        out.resize(ring.consumer.pop(out));
        return out;
    }
};

TEST(DsdThread, ToneLevelAndFrequencyMatchTheSourceAndFfmpegInEveryChannel) {
    TempDir dir;
    constexpr double kFrequency = 1000.0;
    constexpr double kAmplitude = 0.5;
    struct Case {
        std::uint32_t rate;
        unsigned channels;
        std::uint32_t output_rate;
        ap::AudioQualityProfile profile = ap::AudioQualityProfile::High;
    };
    for (const Case& c : std::vector<Case>{{2822400, 2, 88200}, {5644800, 6, 88200}, {3072000, 1, 96000},
                                           {11289600, 2, 48000}, {2822400, 2, 48000, ap::AudioQualityProfile::Minimal}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch → " << c.output_rate);
        auto source = test::sigma_delta_tone(
            {.rate = c.rate, .channels = c.channels, .seconds = 0.5, .frequency = kFrequency, .amplitude = kAmplitude});
        auto path = dir / ("tone" + std::to_string(c.rate) + ".dsf");
        test::write_bytes(path, test::dsf_bytes(source, c.rate));

        // Room for two seconds of samples against a half-second tone. The thread function runs on
        // the test's own thread with nobody draining, so a ring too small for the whole output
        // would leave it waiting.
        ThreadRun run(c.output_rate * c.channels * 2);
        auto error = dsd_playback_thread_main(run.job(open_dsf(path.string()), c.output_rate, c.channels, c.profile));
        ASSERT_FALSE(error) << error->what();
        auto pcm = run.drain();
        // Every input frame comes out, the resampler's tail included.
        EXPECT_NEAR(double(pcm.size()) / c.channels, 0.5 * c.output_rate, 2);
        // The ffmpeg reference at the same rate.
        std::vector<float> reference;
        // Both cases with this source rate use the reference. It is resampled to 88200 Hz whatever
        // the case's output rate, which is why its level is later measured with 88200.
        if (c.rate == 2822400) {
            auto r = test::run_process({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", path.string(), "-af",
                                        "aresample=88200", "-f", "f32le", "-"});
            ASSERT_EQ(r.exit_code, 0) << r.err;
            reference.resize(r.out.size() / 4);
            std::memcpy(reference.data(), r.out.data(), reference.size() * 4);
        }
        // Channel ch is expected to carry 1000 * (ch + 1) Hz. The leak check looks for the next
        // channel's tone and wraps at the end, so channel 5 of 6 is tested for 1000 Hz.
        for (unsigned ch = 0; ch < c.channels; ++ch) {
            const double f = kFrequency * (ch + 1);
            // Skips the first 50 ms, 4410 frames at 88200 Hz, where the filter is still settling.
            const std::size_t skip = c.output_rate / 20;
            double level = tone_amplitude(pcm, c.channels, ch, f, c.output_rate, skip);
            EXPECT_NEAR(db(level), db(kAmplitude), 0.1) << "channel " << ch;
            // Nothing of the other channels' tones leaks in: channel order holds.
            if (c.channels > 1)
                EXPECT_LT(tone_amplitude(pcm, c.channels, ch, kFrequency * ((ch + 1) % c.channels + 1), c.output_rate,
                                         skip),
                          0.01);
            if (!reference.empty())
                EXPECT_NEAR(db(level), db(tone_amplitude(reference, c.channels, ch, f, 88200, skip)), 0.5);
        }
    }
}

TEST(DsdThread, SetUpErrorsEndTheThreadBeforeAnyOutput) {
    TempDir dir;
    auto source = test::sigma_delta_tone({.rate = 352800, .channels = 2, .seconds = 0.1});
    test::write_bytes(dir / "slow.dff", test::dff_bytes(source, 352800));
    ThreadRun run(48000);
    // The file opens normally; the converter's rejection of 352800 / 88200 = 4 comes back as a
    // returned error with a prefix, not as an exception leaving the thread function.
    auto error = dsd_playback_thread_main(run.job(open_dff((dir / "slow.dff").string()), 88200, 2));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), DsdError::Kind::InvalidConfig);
    EXPECT_EQ(std::string(error->what()),
              "Invalid decoder config: decimation (4) must be a multiple of 8 (was 352800 / 88200)");
    EXPECT_EQ(run.ring.consumer.available(), 0U);
}

TEST(DsdThread, SeeksAndStopsAreServedWhileTheRingIsFull) {
    TempDir dir;
    auto source = test::sigma_delta_tone({.rate = 2822400, .channels = 2, .seconds = 3.0});
    test::write_bytes(dir / "long.dsf", test::dsf_bytes(source, 2822400));
    ThreadRun run(4096);  // full after the first block
    // Written by the thread and read here only after join, which orders the two accesses.
    std::optional<DsdError> error;
    std::thread thread([&] { error = dsd_playback_thread_main(run.job(open_dsf((dir / "long.dsf").string()), 88200, 2)); });
    ASSERT_TRUE(test::eventually([&] { return run.ring.consumer.available() == 4096; }));

    struct Case {
        double to;
        double reached;
    };
    // A seek lands on the start of a block of 4096 bytes per channel, about 11.6 ms. 1.0 s falls
    // in block 86, so playback resumes near 0.9985 s, around frame 88064; a negative target
    // becomes 0.
    for (const Case& c : std::vector<Case>{{1.0, 86 * 4096 * 8 / 2822400.0}, {-3.0, 0.0}}) {
        SCOPED_TRACE(c.to);
        ap::store_seconds(*run.seek, c.to);
        // Nothing has been taken from the ring yet, so the new position shows that the request was
        // served while the ring was full.
        ASSERT_TRUE(test::eventually(
            [&] { return run.frames_played->load() == std::uint64_t(std::trunc(88200 * c.reached)); }));
        // The output's part: a flush drops what the ring holds.
        run.ring.consumer.discard_all();
        // With the old samples gone the flag is lowered, and the ring filling up again shows that
        // playback went on after the seek.
        run.flush->store(false);
        ASSERT_TRUE(test::eventually([&] { return run.ring.consumer.available() == 4096; }));
    }
    // Past the duration: the reader ends within one more block.
    ap::store_seconds(*run.seek, 1e9);
    // Three seconds are 8467200 bits per channel, or 258.4 blocks, so a target past the end is
    // pulled back to the start of block 258, near 2.995 s.
    ASSERT_TRUE(test::eventually([&] { return run.frames_played->load() == std::uint64_t(std::trunc(88200 * (258 * 4096 * 8 / 2822400.0))); }));
    run.ring.consumer.discard_all();
    thread.join();
    EXPECT_FALSE(error);

    ThreadRun stopped(4096);
    // The thread object can be assigned again only because it was joined; assigning to a joinable
    // std::thread terminates the program.
    thread = std::thread([&] { error = dsd_playback_thread_main(stopped.job(open_dsf((dir / "long.dsf").string()), 88200, 2)); });
    ASSERT_TRUE(test::eventually([&] { return stopped.ring.consumer.available() == 4096; }));
    const auto asked = std::chrono::steady_clock::now();
    // The ring stays full from here on, so the thread has to notice the stop while it waits for
    // space. A stop is a normal end and leaves error empty.
    stopped.stop->store(true);
    thread.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    EXPECT_FALSE(error);
}

}  // namespace
}  // namespace tavrelo::core::audio_decoder::dsd
