#include "core/audio_player/output/dop_engine.hpp"

#include <boost/json.hpp>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/app_handle.hpp"
#include "core/audio_player/audio_player.hpp"
#include "core/audio_player/output/backend.hpp"
#include "core/audio_player/event_capture.hpp"
#include "core/audio_player/output/exclusive_engine.hpp"
#include "core/audio_player/output/preference.hpp"
#include "core/audio_player/output/shared_engine.hpp"
#include "core/audio_player/replay_gain.hpp"
#include "support/alsa_config.hpp"
#include "support/dsd_files.hpp"
#include "support/log_capture.hpp"
#include "support/own_player.hpp"
#include "support/test_support.hpp"

namespace ap = tavrelo::core::audio_player;
using namespace std::chrono_literals;
using tavrelo::test::AlsaConfig;
using tavrelo::test::DsdChannels;

namespace {

using Events = tavrelo::test::EventCapture;

Events& dop_events() {
    static auto sink = std::make_shared<Events>();
    return *sink;
}
tavrelo::AppHandle& dop_app() {
    static tavrelo::AppHandle handle(std::shared_ptr<Events>(&dop_events(), [](Events*) {}), nullptr);
    return handle;
}

template <class F>
bool soon(F f, std::chrono::milliseconds limit = 20000ms) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (f()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return f();
}

// A known byte pattern per channel that never holds the idle byte as it
// reaches the device (0x69 either way round), so silence is told apart.
DsdChannels pattern(std::size_t bytes, unsigned channels, unsigned seed) {
    DsdChannels out(channels);
    for (unsigned c = 0; c < channels; ++c) {
        out[c].reserve(bytes);
        for (std::size_t i = 0; out[c].size() < bytes; ++i) {
            auto b = static_cast<std::uint8_t>((i * 7 + c * 31 + seed * 101) & 0xFF);
            if (b == 0x69 || b == 0x96) continue;
            out[c].push_back(b);
        }
    }
    return out;
}

// Converters limited to 96 kHz that take one integer layout only.
struct IntegerDac {
    const char* pcm;
    const char* format;
    const char* name;
    int bytes;  // a sample's size on the device
    int top;    // where its most significant byte is
};
constexpr IntegerDac kIntegerDacs[] = {{"i16", "S16_LE", "DAC S16", 2, 1},
                                       {"i24p", "S24_3LE", "DAC S24 packed", 3, 2},
                                       {"i24", "S24_LE", "DAC S24 in 32", 4, 2},
                                       {"i32", "S32_LE", "DAC S32", 4, 3}};

std::string integer_dacs() {
    std::string text;
    for (const auto& d : kIntegerDacs) {
        const std::string pcm = d.pcm;
        text += "pcm." + pcm + "_clk { type tavrelo_test rates [ 44100 48000 88200 96000 ] formats [ \"" + d.format +
                "\" ] channels [ 2 ] speed 8 }\npcm." + pcm + " { type file slave.pcm \"" + pcm +
                "_clk\" file \"@DIR@/" + pcm + ".raw\" format \"raw\" hint { show on description \"" + d.name +
                "\" } }\ntavrelo.exclusive_pcms." + pcm + " { pcm \"" + pcm + "\" name \"" + d.name + "\" }\n";
    }
    return text;
}

class DopEngine : public ::testing::Test {
protected:
    DopEngine()
        : alsa_(R"(
pcm.dop_clk { type tavrelo_test rates [ 176400 352800 ] formats [ "S32_LE" ] channels [ 2 ] speed 4 }
pcm.dop { type file slave.pcm "dop_clk" file "@DIR@/dop.raw" format "raw" hint { show on description "DoP DAC" } }
tavrelo.exclusive_pcms.a { pcm "dop" name "DoP DAC" }
pcm.gone_clk { type tavrelo_test rates [ 176400 ] formats [ "S32_LE" ] channels [ 2 ] speed 4 unplug_after 600000 }
pcm.gone { type file slave.pcm "gone_clk" file "/dev/null" format "raw" hint { show on description "Gone DAC" } }
tavrelo.exclusive_pcms.c { pcm "gone" name "Gone DAC" }
pcm.pcm_clk { type tavrelo_test rates [ 44100 48000 ] formats [ "S32_LE" "FLOAT_LE" ] channels [ 2 ] speed 8 }
pcm.pcmdac { type file slave.pcm "pcm_clk" file "@DIR@/pcm.raw" format "raw" hint { show on description "PCM DAC" } }
tavrelo.exclusive_pcms.b { pcm "pcmdac" name "PCM DAC" }
pcm.sys_clk { type tavrelo_test rates [ 48000 ] formats [ "FLOAT_LE" ] channels [ 2 ] speed 8 }
pcm.!default { type file slave.pcm "sys_clk" file "@DIR@/sys.raw" format "raw" hint { show on description "Système" } }
)" + integer_dacs()),
          player_(own_.flags()) {
        player_->volume.store(100);
        prefer_dop();
        tavrelo::set_app_handle(&dop_app());
        dop_events().clear();
    }
    ~DopEngine() override {
        {
            std::lock_guard lock(ap::player_slot().mutex);
            ap::stop_player(*player_);
        }
        ap::close_dop_engine();
        ap::close_shared_output();
        ap::stop_exclusive_engine();
        tavrelo::set_app_handle(nullptr);
    }

    // A player starts with every preference off.
    static void prefer_dop() { ap::set_playback_preferences({.exclusive_output = true, .dop = true}); }
    void select(const std::string& device) {
        std::lock_guard lock(player_->device_name.mutex);
        player_->device_name.name = device;
    }
    std::string write_dsf(const std::string& name, const DsdChannels& channels) {
        auto path = alsa_.path(name).string();
        tavrelo::test::write_bytes(path, tavrelo::test::dsf_bytes(channels, 2822400));
        return path;
    }
    bool ended(const std::string& path) {
        return soon([&] { return dop_events().count("playback-ended", "\"" + path + "\"") > 0; }) &&
               soon([&] { return !player_->running.load(); });
    }

    tavrelo::test::OwnPlayer own_;
    AlsaConfig alsa_;
    ap::SharedPlayerFlags player_;
};

TEST_F(DopEngine, TwoTracksAPauseAndASeekReachTheDeviceUntouchedUnderAnUnbrokenMarker) {
    select("DoP DAC");
    const auto a = pattern(352800, 2, 1);   // 1 s of DSD64
    const auto b = pattern(1411200, 2, 2);  // 4 s
    const auto path_a = write_dsf("a.dsf", a);
    const auto path_b = write_dsf("b.DSF", b);
    const auto built = ap::dop_engines_built();

    ap::play(&dop_app(), path_a);
    ASSERT_TRUE(ended(path_a));
    ap::play(&dop_app(), path_b);
    ASSERT_TRUE(soon([&] { return ap::load_seconds(player_->position) > 0.5; }));
    player_->paused.store(true);
    const auto paused_at = std::filesystem::file_size(alsa_.path("dop.raw"));
    ASSERT_TRUE(soon([&] { return std::filesystem::file_size(alsa_.path("dop.raw")) > paused_at + 200'000; }));
    player_->paused.store(false);
    ap::store_seconds(player_->seek_request, 2.5);
    ASSERT_TRUE(ended(path_b));
    EXPECT_EQ(ap::dop_engines_built(), built + 1);  // the second track kept the engine
    EXPECT_EQ(dop_events().count("playback-preparing", "true"), 1);
    auto pipeline = dop_events().last("playback-pipeline");
    ASSERT_TRUE(pipeline);
    EXPECT_EQ(pipeline->at("backend").as_string(), "ALSA DoP");
    EXPECT_TRUE(pipeline->at("bit_perfect").as_bool());
    EXPECT_EQ(pipeline->at("output_sample_rate").to_number<int>(), 176400);
    EXPECT_EQ(pipeline->at("source_format").as_string(), "DSD64");

    // The watchdog closes the idle engine once B's tail has played out.
    tavrelo::test::OwnPlayer quick_close({.dop_idle_close = 300ms}, own_);
    prefer_dop();
    ap::play(&dop_app(), path_a);  // a third track restarts the idle count
    ASSERT_TRUE(ended(path_a));
    ASSERT_TRUE(soon([] { return !ap::dop_engine_open(); }));

    auto bytes = alsa_.capture("dop.raw");
    ASSERT_EQ(bytes.size() % 8, 0U);
    const std::size_t frames = bytes.size() / 8;
    std::vector<std::uint8_t> left, right;
    std::size_t first_music = frames;
    for (std::size_t f = 0; f < frames; ++f) {
        std::uint32_t w[2];
        std::memcpy(w, bytes.data() + f * 8, 8);
        const std::uint32_t marker = f % 2 ? 0xFA : 0x05;
        ASSERT_EQ(w[0] >> 24, marker) << "frame " << f;
        ASSERT_EQ(w[1] >> 24, marker) << "frame " << f;
        ASSERT_EQ(w[0] & 0xFF, 0U);
        const bool silent = (w[0] & 0xFFFFFF) == 0x696900 && (w[1] & 0xFFFFFF) == 0x696900;
        if (silent) continue;
        if (first_music == frames) first_music = f;
        left.push_back(static_cast<std::uint8_t>(w[0] >> 16));
        left.push_back(static_cast<std::uint8_t>(w[0] >> 8));
        right.push_back(static_cast<std::uint8_t>(w[1] >> 16));
        right.push_back(static_cast<std::uint8_t>(w[1] >> 8));
    }
    EXPECT_GE(first_music, 441000U);  // 2.5 s of warm-up first
    EXPECT_LT(first_music, 441000U + 2 * 3520U);  // the warm-up ends on a whole period

    // The payload, bit-reversed back: all of A, B up to the seek, B from its
    // block at 2.5 s to the end, then all of A again.
    auto reversed = [](const std::vector<std::uint8_t>& v) {
        std::vector<std::uint8_t> out(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) out[i] = tavrelo::test::reversed_byte(v[i]);
        return out;
    };
    const auto got_left = reversed(left);
    const auto got_right = reversed(right);
    const std::size_t seek_byte = 215 * 4096;  // the DSF block holding 2.5 s
    ASSERT_GT(got_left.size(), 2 * a[0].size() + (b[0].size() - seek_byte));
    const std::size_t before_seek = got_left.size() - 2 * a[0].size() - (b[0].size() - seek_byte);
    ASSERT_GT(before_seek, 0U);
    ASSERT_LT(before_seek, seek_byte);
    for (const auto& [got, a_ch, b_ch] : {std::tuple{&got_left, &a[0], &b[0]}, std::tuple{&got_right, &a[1], &b[1]}}) {
        std::size_t at = 0;
        auto expect_run = [&](const std::vector<std::uint8_t>& source, std::size_t from, std::size_t n) {
            ASSERT_TRUE(std::equal(got->begin() + at, got->begin() + at + n, source.begin() + from))
                << "run at " << at;
            at += n;
        };
        expect_run(*a_ch, 0, a_ch->size());
        expect_run(*b_ch, 0, before_seek);
        expect_run(*b_ch, seek_byte, b_ch->size() - seek_byte);
        expect_run(*a_ch, 0, a_ch->size());
    }
}

TEST_F(DopEngine, AStopKeepsTheEngineAndAnotherRateRebuildsIt) {
    select("DoP DAC");
    const auto long_path = write_dsf("long.dsf", pattern(1411200, 2, 3));
    const auto built = ap::dop_engines_built();
    ap::play(&dop_app(), long_path);
    ASSERT_TRUE(soon([&] { return ap::load_seconds(player_->position) > 0.3; }));
    {
        std::lock_guard lock(ap::player_slot().mutex);
        ap::stop_player(*player_);
    }
    ASSERT_TRUE(soon([&] { return !player_->running.load(); }));
    EXPECT_EQ(dop_events().count("playback-ended"), 0);
    EXPECT_TRUE(ap::dop_engine_open());

    // DSD128: another carrier rate, so a new engine with its own warm-up.
    auto path = alsa_.path("dsd128.dsf").string();
    tavrelo::test::write_bytes(path, tavrelo::test::dsf_bytes(pattern(88200, 2, 4), 5644800));
    ap::play(&dop_app(), path);
    ASSERT_TRUE(ended(path));
    EXPECT_EQ(ap::dop_engines_built(), built + 2);
    EXPECT_EQ(dop_events().count("playback-preparing", "true"), 2);
    EXPECT_EQ(dop_events().last("playback-pipeline")->at("output_sample_rate").to_number<int>(), 352800);
}

// The converter unplugged under the track: a lost output, as the exclusive
// PCM path reports it, never a fault of the file.
TEST_F(DopEngine, AVanishedDeviceEndsTheTrackAsALostOutputAndEmptiesTheSlot) {
    select("Gone DAC");
    tavrelo::test::LogCapture log;
    const auto path = write_dsf("gone.dsf", pattern(1411200, 2, 5));
    ap::play(&dop_app(), path);
    ASSERT_TRUE(ended(path));
    EXPECT_TRUE(log.contains("❌ Sortie DoP 'Gone DAC' perdue : DoP engine: "));
    ASSERT_EQ(dop_events().count("audio-output-lost"), 1);
    EXPECT_EQ(boost::json::serialize(*dop_events().last("audio-output-lost")), R"({"device":"Gone DAC","fallback":null})");
    EXPECT_EQ(dop_events().count("playback-error"), 0);
    EXPECT_EQ(dop_events().names().back(), "playback-ended");
    EXPECT_FALSE(ap::dop_engine_open());
}

// With no device chosen, DoP plays on the default exclusive endpoint, and the
// report names that converter, not the system's shared device.
TEST_F(DopEngine, OnTheSystemsDefaultDeviceTheReportNamesTheConverterThatPlays) {
    const auto path = write_dsf("default.dsf", pattern(88200, 2, 8));
    ap::play(&dop_app(), path);
    ASSERT_TRUE(ended(path));
    auto pipeline = dop_events().last("playback-pipeline");
    ASSERT_TRUE(pipeline);
    EXPECT_EQ(pipeline->at("backend").as_string(), "ALSA DoP");
    EXPECT_EQ(pipeline->at("device_name").as_string(), "DoP DAC");
    EXPECT_GT(alsa_.capture("dop.raw").size(), 0U);
}

TEST_F(DopEngine, ADeviceWithoutTheCarrierRateGetsDsdToPcm) {
    select("PCM DAC");
    auto tone = tavrelo::test::sigma_delta_tone({.rate = 2822400, .channels = 2, .seconds = 0.5});
    const auto path = write_dsf("tone.dsf", tone);
    ap::play(&dop_app(), path);
    ASSERT_TRUE(ended(path));
    auto pipeline = dop_events().last("playback-pipeline");
    ASSERT_TRUE(pipeline);
    EXPECT_EQ(pipeline->at("repli").as_string(), "dop_refuse");
    EXPECT_EQ(pipeline->at("backend").as_string(), "ALSA shared");
    EXPECT_EQ(pipeline->at("intermediate_pcm_rate").to_number<int>(), 88200);
    EXPECT_FALSE(ap::dop_engine_open());

    // Minimal profile never tries DoP: no refusal is reported.
    ap::set_resolved_quality_profile(3);
    dop_events().clear();
    ap::play(&dop_app(), path);
    ASSERT_TRUE(ended(path));
    pipeline = dop_events().last("playback-pipeline");
    ASSERT_TRUE(pipeline);
    EXPECT_TRUE(pipeline->at("repli").is_null());
    EXPECT_EQ(pipeline->at("backend").as_string(), "ALSA shared");
}

// Converters limited to 96 kHz that take integers only: DoP at 176.4 kHz is
// refused, and the track converted to PCM reaches each of them with its tone.
TEST_F(DopEngine, DsdToPcmReachesConvertersThatTakeIntegersOnly) {
    auto tone = tavrelo::test::sigma_delta_tone({.rate = 2822400, .channels = 2, .seconds = 0.5});
    const auto path = write_dsf("tone.dsf", tone);
    for (const auto& c : kIntegerDacs) {
        SCOPED_TRACE(c.name);
        dop_events().clear();
        select(c.name);
        ap::play(&dop_app(), path);
        ASSERT_TRUE(ended(path));
        EXPECT_EQ(dop_events().count("playback-error"), 0);
        auto pipeline = dop_events().last("playback-pipeline");
        ASSERT_TRUE(pipeline);
        EXPECT_EQ(pipeline->at("repli").as_string(), "dop_refuse");
        EXPECT_EQ(pipeline->at("device_name").as_string(), c.name);
        // Half a second of sound at the device's rate, 48 or 96 kHz, whatever came before it.
        const auto rate = pipeline->at("output_sample_rate").to_number<int>();
        const auto bytes = alsa_.capture(std::string(c.pcm) + ".raw");
        EXPECT_GE(bytes.size(), static_cast<std::size_t>(rate * 0.45 * 2 * c.bytes));
        std::size_t loud = 0;
        for (auto i = static_cast<std::size_t>(c.top); i < bytes.size(); i += static_cast<std::size_t>(c.bytes))
            loud += bytes[i] != 0 && bytes[i] != 0xFF;  // the top byte of each sample moves with the tone
        // Most of the tone's own samples, however much silence the capture
        // holds besides (a loaded machine's late periods are written as
        // silence): a conversion that lost the sound has almost none.
        EXPECT_GT(loud, static_cast<std::size_t>(rate * 0.5 * 2 * 0.4));
    }
}

TEST_F(DopEngine, APcmTrackAndTheExitEachCloseTheKeptEngine) {
    // Only the play path or the exit may close the engine here.
    tavrelo::test::OwnPlayer no_idle_close({.dop_idle_close = 60000ms}, own_);
    prefer_dop();
    select("DoP DAC");
    const auto dsd = write_dsf("kept.dsf", pattern(352800, 2, 6));
    ap::play(&dop_app(), dsd);
    ASSERT_TRUE(ended(dsd));
    ASSERT_TRUE(ap::dop_engine_open());

    // The DAC goes back to PCM: the kept engine closes before the track is prepared.
    const auto wav = alsa_.path("tone.wav").string();
    ASSERT_EQ(tavrelo::test::run_process({"sox", "-n", "-r", "44100", "-c", "2", "-b", "24", wav, "synth", "0.3",
                                          "sine", "440"})
                  .exit_code,
              0);
    select("PCM DAC");
    ap::play(&dop_app(), wav);
    ASSERT_TRUE(ended(wav));
    EXPECT_FALSE(ap::dop_engine_open());
    EXPECT_GT(alsa_.capture("pcm.raw").size(), 44100U * 0.3 * 8);
    EXPECT_EQ(dop_events().last("playback-pipeline")->at("backend").as_string(), "ALSA exclusive");

    // At exit, a DoP track still playing stops and its engine gives the DAC back.
    select("DoP DAC");
    const auto playing = write_dsf("playing.dsf", pattern(1411200, 2, 7));
    ap::play(&dop_app(), playing);
    ASSERT_TRUE(soon([&] { return ap::load_seconds(player_->position) > 0.3; }));
    ap::shut_down_audio();
    EXPECT_FALSE(player_->running.load());
    EXPECT_FALSE(ap::dop_engine_open());
    EXPECT_FALSE(ap::exclusive_engine_running());
    EXPECT_EQ(dop_events().count("playback-ended", "\"" + playing + "\""), 0);

    // The program's exit is its player's end, which does the same.
    tavrelo::test::LogCapture log;
    std::optional<ap::Player> ending;
    ending.emplace(ap::PlayerTimings{.dop_idle_close = 60000ms}, player_);
    {
        ap::CurrentPlayer current(*ending);
        prefer_dop();
        ap::play(&dop_app(), playing);
        ASSERT_TRUE(soon([&] { return ap::load_seconds(player_->position) > 0.3; }));
    }
    ASSERT_TRUE(player_->running.load());
    EXPECT_FALSE(log.contains("Moteur DoP arrêté"));
    ending.reset();
    EXPECT_FALSE(player_->running.load());
    EXPECT_TRUE(log.contains("⏹  Moteur DoP arrêté (stream fermé)"));
    EXPECT_EQ(dop_events().count("playback-ended", "\"" + playing + "\""), 0);
}

}  // namespace
