/*
 * Plays generated DSD tone files through the real player into an ALSA test device that writes its
 * samples to a raw file, then measures the tone there. The fixture points the default ALSA device
 * at that capture and installs a process-wide app handle whose events tell the tests when a track
 * has ended. A playing test writes a file, starts it, waits for the end event and for the running
 * flag to drop, closes the shared output and only then reads the capture. Levels are compared in
 * decibels, so a missing or swapped channel, a wrong gain or a wrong rate shows as a level error.
 */
#include "core/audio_player/dsd_play.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <thread>

#include "app/app_handle.hpp"
#include "core/audio_player/audio_player.hpp"
#include "core/audio_player/event_capture.hpp"
#include "core/audio_player/output/exclusive_engine.hpp"
#include "core/audio_player/output/preference.hpp"
#include "core/audio_player/output/shared_engine.hpp"
#include "core/audio_player/replay_gain.hpp"
#include "support/alsa_config.hpp"
#include "support/dsd_files.hpp"
#include "support/log_capture.hpp"
#include "support/own_player.hpp"

namespace ap = tavrelo::core::audio_player;
namespace json = boost::json;
using namespace std::chrono_literals;
using tavrelo::test::AlsaConfig;

namespace {

using Events = tavrelo::test::EventCapture;

// The play thread may outlive a test by a few instructions: the handle and
// its sink live as long as the process.
Events& dsd_events() {
    static auto sink = std::make_shared<Events>();
    return *sink;
}
// The handle gets a shared pointer with an empty deleter because the static in dsd_events()
// already owns the sink. That static is initialised while this handle is being built, so at
// process exit it is destroyed after the handle.
tavrelo::AppHandle& dsd_app() {
    static tavrelo::AppHandle handle(std::shared_ptr<Events>(&dsd_events(), [](Events*) {}), nullptr);
    return handle;
}

// Polls f every 5 ms on the calling thread, so f must be cheap and harmless to repeat.
template <class F>
bool within(F f, std::chrono::milliseconds limit = 20000ms) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (f()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last check after the deadline catches a condition that came true during the final sleep;
    // it also means f runs at least once with a limit of zero.
    return f();
}

// The tone's amplitude over the music only: the silence the device plays
// before the first and after the last sample is left out. The amplitude is
// the median of the tone's level in blocks of one whole number of periods,
// so that a gap the shared output filled with silence on a starved machine
// (the test device runs faster than real time) neither counts as music nor
// shifts the tone's phase for the blocks after it.
double tone_level(const std::vector<float>& all, unsigned channels, unsigned channel, double frequency,
                  double rate, std::size_t skip) {
    std::size_t first = 0, last = all.size();
    while (first < all.size() && std::fabs(all[first]) < 1e-3F) ++first;
    while (last > first && std::fabs(all[last - 1]) < 1e-3F) --last;
    // Rounds down to a frame boundary, since the first loud sample may belong to any channel. With
    // two channels, 4801 becomes 4800; starting at 4801 would swap left and right.
    first -= first % channels;
    const std::vector<float> samples(all.begin() + static_cast<std::ptrdiff_t>(first),
                                     all.begin() + static_cast<std::ptrdiff_t>(last - last % channels));
    const std::size_t frames = samples.size() / channels;
    // The shortest block holding a whole number of cycles, in frames: 1000 Hz at 48000 gives 48000
    // / 1000 = 48, and 2000 Hz gives 24. Both values are cut to integers first, so pass whole,
    // nonzero numbers.
    const auto period = static_cast<std::size_t>(rate / std::gcd(static_cast<long>(rate), static_cast<long>(frequency)));
    // Too little music yields 0, whose logarithm is minus infinity, so the callers' decibel
    // comparisons fail instead of passing on an empty capture.
    if (frames <= skip + period) return 0;
    const double w = 2 * M_PI * frequency / rate;
    std::vector<double> levels;
    for (std::size_t block = skip; block + period <= frames; block += period) {
        std::complex<double> acc = 0;
        float peak = 0;
        for (std::size_t i = block; i < block + period; ++i) {
            const float v = samples[i * channels + channel];
            peak = std::max(peak, std::fabs(v));
            // Correlates the block with a complex wave at the tone's frequency. The phase restarts
            // with each block, which does no harm because only the magnitude is used.
            acc += static_cast<double>(v) * std::polar(1.0, -w * double(i - block));
        }
        // A sine of amplitude A sums to A * period / 2 in magnitude, hence the factor of two.
        // Blocks that are silent throughout are dropped here.
        if (peak >= 1e-3F) levels.push_back(2.0 * std::abs(acc) / static_cast<double>(period));
    }
    if (levels.empty()) return 0;
    std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2), levels.end());
    return levels[levels.size() / 2];
}

// Members are built in declaration order, and player_ takes its flags from own_, so own_ must stay
// declared before it.
class DsdPlay : public ::testing::Test {
protected:
    DsdPlay()
        : alsa_(R"(
pcm.sys_clk { type tavrelo_test rates [ 48000 ] formats [ "FLOAT_LE" ] channels [ 2 ] speed 8 }
pcm.!default { type file slave.pcm "sys_clk" file "@DIR@/sys.raw" format "raw" hint { show on description "Système" } }
)"),
          player_(own_.flags()) {
        player_->volume.store(100);
        tavrelo::set_app_handle(&dsd_app());
        dsd_events().clear();
    }
    // This body runs before the members are destroyed, so the player is stopped and both outputs
    // are closed while the ALSA configuration still exists. The inner scope releases the slot's
    // mutex before the outputs are closed.
    ~DsdPlay() override {
        {
            std::lock_guard lock(ap::player_slot().mutex);
            ap::stop_player(*player_);
        }
        ap::close_shared_output();
        ap::stop_exclusive_engine();
        tavrelo::set_app_handle(nullptr);
    }

    // The suffix picks the container: .dff or .DFF gives DFF, and any other name, mixed case
    // included, gives DSF.
    std::string tone_file(const std::string& name, tavrelo::test::DsdTone tone) {
        auto path = alsa_.path(name);
        auto channels = tavrelo::test::sigma_delta_tone(tone);
        tavrelo::test::write_bytes(path, name.ends_with(".dff") || name.ends_with(".DFF")
                                             ? tavrelo::test::dff_bytes(channels, tone.rate)
                                             : tavrelo::test::dsf_bytes(channels, tone.rate));
        return path.string();
    }
    // The path is matched as a quoted JSON string without escaping, so it must hold no quotes or
    // backslashes. Each of the two waits has its own 20 second limit.
    bool ended(const std::string& path) {
        return within([&] { return dsd_events().count("playback-ended", "\"" + path + "\"") > 0; }) &&
               within([&] { return !player_->running.load(); });
    }
    // Returns interleaved floats, matching the FLOAT_LE format of the device; trailing bytes short
    // of a full sample are dropped.
    std::vector<float> captured() {
        auto bytes = alsa_.capture("sys.raw");
        std::vector<float> out(bytes.size() / 4);
        std::memcpy(out.data(), bytes.data(), out.size() * 4);
        return out;
    }

    tavrelo::test::OwnPlayer own_;
    AlsaConfig alsa_;
    ap::SharedPlayerFlags player_;
};

TEST_F(DsdPlay, StreamsAndMinimalConvertTheToneToTheDeviceRate) {
    // Each intermediate rate is the DSD rate divided by the decimation: 2822400 / 32 = 88200,
    // 3072000 / 64 = 48000 and 2822400 / 64 = 44100.
    struct Case {
        std::string name;
        std::uint8_t profile;
        std::uint32_t rate;
        std::uint32_t intermediate;
        std::uint32_t taps;
        std::uint32_t decimation;
        std::string profile_name;
    };
    for (const Case& c : std::vector<Case>{
             {"Track.DSF", 0, 2822400, 88200, 2048, 32, "high"},
             {"track.dff", 2, 3072000, 48000, 512, 64, "low"},
             {"whole.dsf", 3, 2822400, 44100, 256, 64, "minimal"},
         }) {
        SCOPED_TRACE(c.name);
        ap::set_resolved_quality_profile(c.profile);
        dsd_events().clear();
        auto path = tone_file(c.name, {.rate = c.rate, .channels = 2, .seconds = 1.5, .frequency = 1000, .amplitude = 0.5});
        // Removes the previous case's capture so that its samples can't be measured again.
        std::filesystem::remove(alsa_.path("sys.raw"));
        ap::play(&dsd_app(), path);
        ASSERT_TRUE(ended(path));
        auto pipeline = dsd_events().last("playback-pipeline");
        ASSERT_TRUE(pipeline);
        const auto& p = pipeline->as_object();
        EXPECT_EQ(p.at("source_sample_rate").to_number<std::uint32_t>(), c.rate);
        EXPECT_EQ(p.at("source_bits").to_number<int>(), 1);
        EXPECT_EQ(p.at("intermediate_pcm_rate").to_number<std::uint32_t>(), c.intermediate);
        EXPECT_EQ(p.at("dsd_filter_taps").to_number<std::uint32_t>(), c.taps);
        EXPECT_EQ(p.at("dsd_decimation").to_number<std::uint32_t>(), c.decimation);
        EXPECT_EQ(p.at("output_sample_rate").to_number<std::uint32_t>(), 48000U);
        // Only the 3072000 case lands directly on the device's 48000, so it alone expects no
        // resampler.
        EXPECT_EQ(p.at("resampler_active").as_bool(), c.intermediate != 48000);
        EXPECT_EQ(p.at("quality_profile").as_string(), c.profile_name);
        EXPECT_EQ(p.at("backend").as_string(), "ALSA shared");
        EXPECT_FALSE(p.at("bit_perfect").as_bool());
        EXPECT_TRUE(p.at("repli").is_null());
        // The minimal profile converts the whole track while "playback-preparing" stands.
        EXPECT_EQ(dsd_events().count("playback-preparing", "true"), c.profile == 3 ? 1 : 0);

        // Closing the output comes before reading, so the capture is no longer being written when
        // it is loaded.
        ap::close_shared_output();
        auto pcm = captured();
        // 0.98 headroom of the output callback; the source tone is at 0.5.
        double level = tone_level(pcm, 2, 0, 1000, 48000, 4800);
        EXPECT_NEAR(20 * std::log10(level), 20 * std::log10(0.5 * 0.98), 0.2);
        // The second channel is expected to carry 2000 Hz rather than 1000, which exposes swapped
        // or mixed channels. The target is 0.5 * 0.98 = 0.49, about -6.2 dB.
        EXPECT_NEAR(20 * std::log10(tone_level(pcm, 2, 1, 2000, 48000, 4800)), 20 * std::log10(0.5 * 0.98), 0.2);
    }
}

// Calls play_dsd_track directly so that its exception reaches the test. The first two paths are
// never created, so the extension has to be rejected before the file is opened; the third has a
// valid extension but FLAC magic, reported as decimal bytes.
TEST_F(DsdPlay, BadFilesFailBeforeAnythingPlays) {
    auto wrong = alsa_.path("tone.dsd").string();
    auto renamed = alsa_.path("flac.dsf").string();
    std::vector<std::uint8_t> flac(128, 0);
    std::memcpy(flac.data(), "fLaC", 4);
    tavrelo::test::write_bytes(renamed, flac);
    struct Case {
        std::string path;
        std::string what;
    };
    for (const Case& c : std::vector<Case>{
             {wrong, "Extension dsd non supportée par le pipeline DSD"},
             {alsa_.path("noext").string(), "Extension  non supportée par le pipeline DSD"},
             {renamed, "Invalid format: Expected DSD magic 'DSD ', got [102, 76, 97, 67]"},
         }) {
        SCOPED_TRACE(c.path);
        try {
            ap::play_dsd_track(&dsd_app(), c.path, player_, std::nullopt);
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.what);
        }
    }
}

TEST_F(DsdPlay, ReplayGainTagsOfTheFileScaleTheOutput) {
    auto path = tone_file("gain.dsf", {.rate = 2822400, .channels = 2, .seconds = 1.0});
    // Tags the finished file with an external Python that needs mutagen; if that fails, the test
    // stops and prints its error output.
    auto r = tavrelo::test::run_process({"/usr/bin/python3", "-c",
                                         "import sys\nfrom mutagen.dsf import DSF\nfrom mutagen.id3 import TXXX\n"
                                         "f = DSF(sys.argv[1]); f.add_tags()\n"
                                         "f.tags.add(TXXX(encoding=3, desc='REPLAYGAIN_TRACK_GAIN', text='-6.02 dB'))\n"
                                         "f.save()",
                                         path});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ap::set_live_replay_gain_mode(1);  // track gain
    ap::play(&dsd_app(), path);
    ASSERT_TRUE(ended(path));
    // A gain of -6.02 dB is 10^(-6.02 / 20), or about 0.5.
    EXPECT_NEAR(ap::replay_gain_factor(), 0.5, 0.01);
    ap::close_shared_output();
    auto pcm = captured();
    // The 0.25 is the tone's amplitude of 0.5 times the gain factor of 0.5; with the 0.98 headroom
    // the target is 0.245, about -12.2 dB.
    EXPECT_NEAR(20 * std::log10(tone_level(pcm, 2, 0, 1000, 48000, 4800)), 20 * std::log10(0.25 * 0.98), 0.2);
}

}  // namespace
