/*
 * Plays real files through the whole player and compares what reaches the output with what ffmpeg
 * decodes from the same file. The sound goes to ALSA PCMs declared by the fixture, most of which
 * write their samples to a raw file, or to a simulated AirPlay sender. Playback runs on its own
 * thread, so a test starts it, waits for events or flags, and reads the capture once the player is
 * idle. Events are collected in one process-wide sink that tests clear between plays, and the
 * device, preferences and next track are set before a play starts.
 */
#include "core/audio_player/play_track.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ranges>
#include <thread>

#include "app/app_handle.hpp"
#include "core/audio_player/audio_player.hpp"
#include "core/audio_player/decoder_support.hpp"
#include "core/audio_player/event_capture.hpp"
#include "support/log_capture.hpp"
#include "core/audio_player/output/exclusive_engine.hpp"
#include "core/audio_player/output/preference.hpp"
#include "core/audio_player/output/shared_engine.hpp"
#include "core/audio_player/player.hpp"
#include "core/audio_player/preload.hpp"
#include "core/audio_player/replay_gain.hpp"
#include "core/audio_player/time_stretch.hpp"
#include "core/network_player/airplay/session.hpp"
#include "support/alsa_config.hpp"
#include "support/own_player.hpp"

namespace ap = tavrelo::core::audio_player;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavrelo::test::AlsaConfig;
using tavrelo::test::find_run;
using tavrelo::test::LogCapture;

namespace {

using Events = tavrelo::test::EventCapture;

// The play thread may outlive a test by a few instructions: the handle and
// its sink live as long as the process.
Events& events() {
    static auto sink = std::make_shared<Events>();
    return *sink;
}
tavrelo::AppHandle& app() {
    // The handle gets a shared pointer with an empty deleter, as the sink is already owned by the
    // static in events(). That static is complete before the handle is, so it is destroyed after
    // it.
    static tavrelo::AppHandle handle(std::shared_ptr<Events>(&events(), [](Events*) {}), nullptr);
    return handle;
}

// Playback waits allow more than the shared default: on a loaded machine a
// decoder and its device start late.
template <class F>
bool in_time(F f) {
    // The wait ends as soon as the condition holds, so the long limit costs time only when a test
    // fails.
    return tavrelo::test::eventually(f, 15s);
}

// Event payloads are JSON text, so a path arrives in quotes. Nothing is escaped here, which suits
// names without quotes, backslashes or control characters.
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

class PlayTrack : public ::testing::Test {
protected:
    // Members are built in the order they are declared, not in the order written here: own_ comes
    // first, so its flags exist when player_ takes them. The events are cleared last, to drop what
    // a thread of an earlier test may have added.
    PlayTrack() : alsa_(config()), player_(own_.flags()) {
        player_->volume.store(100);
        set_device(std::nullopt);
        tavrelo::set_app_handle(&app());
        events().clear();
    }
    ~PlayTrack() override {
        {
            // stop_player is called with the slot's mutex held, here and in the tests.
            std::lock_guard lock(ap::player_slot().mutex);
            ap::stop_player(*player_);
        }
        // Both outputs are closed before the members go, since an open stream would otherwise
        // outlive the ALSA configuration it was opened from.
        ap::close_shared_output();
        ap::stop_exclusive_engine();
        tavrelo::set_app_handle(nullptr);
    }

    // Each "_clk" PCM sets the accepted rates, formats and channels, and the file PCM around it
    // records the samples. The hint description is the device name a test selects, and an
    // exclusive_pcms entry declares an exclusive endpoint. The limits drive the tests: 8820 frames
    // at 44100 Hz is 0.2 s of sound before a failure, and an endpoint that takes 8000 Hz alone
    // must refuse a 44100 Hz track. Endpoint "PB DAC" is declared before "PB DAC24" and is a
    // prefix of it, which the test of the chosen device relies on.
    static std::string config() {
        return R"(
pcm.dac_clk { type tavrelo_test rates [ 44100 ] formats [ "FLOAT_LE" ] channels [ 2 ] speed 4 }
pcm.dac { type file slave.pcm "dac_clk" file "@DIR@/dac.raw" format "raw" hint { show on description "Test DAC" } }
pcm.sys_clk { type tavrelo_test rates [ 44100 48000 ] formats [ "FLOAT_LE" ] channels [ 2 ] speed 8 }
pcm.!default { type file slave.pcm "sys_clk" file "@DIR@/sys.raw" format "raw" hint { show on description "Système" } }
pcm.ex16_clk { type tavrelo_test rates [ 44100 ] formats [ "S16_LE" ] channels [ 2 ] speed 4 }
pcm.ex16 { type file slave.pcm "ex16_clk" file "@DIR@/ex16.raw" format "raw" hint { show on description "DAC 16" } }
pcm.ex24_clk { type tavrelo_test rates [ 96000 ] formats [ "S32_LE" ] channels [ 2 ] speed 8 }
pcm.ex24 { type file slave.pcm "ex24_clk" file "@DIR@/ex24.raw" format "raw" hint { show on description "DAC 24" } }
pcm.exbusy { type tavrelo_test busy_file "/" hint { show on description "Busy DAC" } }
tavrelo.exclusive_pcms.a { pcm "ex16" name "DAC 16" }
tavrelo.exclusive_pcms.b { pcm "ex24" name "DAC 24" }
tavrelo.exclusive_pcms.c { pcm "exbusy" name "Busy DAC" }
pcm.refusing_clk { type tavrelo_test rates [ 44100 ] formats [ "FLOAT_LE" ] channels [ 2 ] speed 8 }
pcm.refusing { type file slave.pcm "refusing_clk" file "/dev/null" format "raw" hint { show on description "Refusing DAC" } }
pcm.exrefusing_clk { type tavrelo_test rates [ 8000 ] formats [ "S16_LE" ] channels [ 2 ] }
tavrelo.exclusive_pcms.d { pcm "exrefusing_clk" name "Refusing DAC" shared "refusing" }
pcm.pb_clk { type tavrelo_test rates [ 44100 ] formats [ "S16_LE" ] channels [ 2 ] speed 4 }
pcm.pb { type file slave.pcm "pb_clk" file "@DIR@/pb.raw" format "raw" hint { show on description "PB DAC USB" } }
pcm.pb24_clk { type tavrelo_test rates [ 44100 ] formats [ "S16_LE" ] channels [ 2 ] speed 4 }
pcm.pb24 { type file slave.pcm "pb24_clk" file "@DIR@/pb24.raw" format "raw" hint { show on description "PB DAC24 USB" } }
tavrelo.exclusive_pcms.e { pcm "pb" name "PB DAC" }
tavrelo.exclusive_pcms.f { pcm "pb24" name "PB DAC24" }
pcm.flaky_clk { type tavrelo_test rates [ 44100 ] formats [ "FLOAT_LE" ] channels [ 2 ] speed 4 unplug_after 8820 }
pcm.flaky { type file slave.pcm "flaky_clk" file "@DIR@/flaky.raw" format "raw" truncate false hint { show on description "Flaky DAC" } }
pcm.eio_clk { type tavrelo_test rates [ 44100 ] formats [ "FLOAT_LE" ] channels [ 2 ] speed 4 eio_after 8820 }
pcm.eio { type file slave.pcm "eio_clk" file "@DIR@/eio.raw" format "raw" truncate false hint { show on description "EIO DAC" } }
pcm.eio0_clk { type tavrelo_test rates [ 44100 ] formats [ "FLOAT_LE" ] channels [ 2 ] speed 4 eio_after 0 }
pcm.eio0 { type file slave.pcm "eio0_clk" file "/dev/null" format "raw" hint { show on description "Mute DAC" } }
pcm.exgone_clk { type tavrelo_test rates [ 44100 ] formats [ "S16_LE" ] channels [ 2 ] speed 4 unplug_after 8820 }
pcm.exgone { type file slave.pcm "exgone_clk" file "/dev/null" format "raw" hint { show on description "Unplugged DAC" } }
tavrelo.exclusive_pcms.g { pcm "exgone" name "Unplugged DAC" }
pcm.exeio_clk { type tavrelo_test rates [ 44100 ] formats [ "S16_LE" ] channels [ 2 ] speed 4 eio_after 8820 }
pcm.exeio { type file slave.pcm "exeio_clk" file "/dev/null" format "raw" hint { show on description "EIO exclusive" } }
tavrelo.exclusive_pcms.h { pcm "exeio" name "EIO exclusive" }
pcm.exfull { type file slave.pcm "null" file "/dev/full" format "raw" hint { show on description "Full exclusive" } }
tavrelo.exclusive_pcms.i { pcm "exfull" name "Full exclusive" }
)";
    }

    // Without a name the player uses the system's default device. The play thread can read the
    // name too, hence the lock.
    void set_device(std::optional<std::string> name) {
        std::lock_guard lock(player_->device_name.mutex);
        player_->device_name.name = std::move(name);
    }
    std::string file(const char* name) const { return alsa_.path(name).string(); }
    // Acts as a toggle as well: called again with the path that is playing, it pauses or resumes
    // instead of starting over.
    void play(const std::string& path) { ap::play(&app(), path); }
    // Matches the path as well as the event, so after a gapless hand-over it is the last track
    // that has to be named.
    bool ended(const std::string& path) {
        return in_time([&] { return events().count("playback-ended", quoted(path)) > 0; });
    }
    // The ended event can come before the play thread has finished, so tests wait for this too
    // before they read a capture or start another track.
    bool idle() {
        return in_time([&] { return !player_->running.load(); });
    }

    // Closes both outputs before reading, so that the file PCM has written everything it holds;
    // the next play has to open its device again. The bytes are copied into words of the device's
    // format, and an incomplete word at the end is dropped. Word must match the PCM: float for
    // FLOAT_LE, int16 for S16_LE, int32 for S32_LE.
    template <class Word>
    std::vector<Word> capture(const char* name) {
        ap::close_shared_output();
        ap::stop_exclusive_engine();
        auto bytes = alsa_.capture(name);
        std::vector<Word> out(bytes.size() / sizeof(Word));
        if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(Word));
        return out;
    }

    // Declared first so that it is also destroyed last, after the flags and the ALSA
    // configuration. The short times keep tests that release or reopen the shared output from
    // waiting long.
    tavrelo::test::OwnPlayer own_{{.shared_idle_release = 300ms, .shared_reopen_interval = 20ms}};
    AlsaConfig alsa_;
    ap::SharedPlayerFlags player_;
};

// Multiplies in float so that each product is rounded to float and can be compared with the
// captured samples for equality, without a tolerance.
std::vector<float> scaled(std::vector<float> v, float g) {
    for (float& x : v) x *= g;
    return v;
}

// The samples between the first and the last one that is not silence.
template <class Word>
std::vector<Word> sounding(const std::vector<Word>& all) {
    auto first = std::find_if(all.begin(), all.end(), [](Word w) { return w != Word{}; });
    // base() of the reverse iterator points just past the last sounding sample, so 0 0 3 0 4 0
    // gives 3 0 4 with the inner zero kept. With nothing but silence, first is the end and last
    // the beginning, and the result is empty.
    auto last = std::find_if(all.rbegin(), all.rend(), [](Word w) { return w != Word{}; }).base();
    if (first >= last) return {};
    return {first, last};
}

// Decodes to raw interleaved 16-bit samples without any gain, as the reference for a 16-bit
// exclusive output.
std::vector<std::int16_t> ffmpeg_s16_decode(const std::string& path) {
    auto r = tavrelo::test::run_process(
        {"/bin/sh", "-c", "ffmpeg -v error -i " + tavrelo::test::shell_quote(path) + " -f s16le -"});
    std::vector<std::int16_t> out(r.out.size() / 2);
    std::memcpy(out.data(), r.out.data(), out.size() * 2);
    return out;
}

// ffmpeg puts a 24-bit sample in the upper bits of a 32-bit word. Comparing whole words therefore
// also checks that the player aligns its samples the same way.
std::vector<std::int32_t> ffmpeg_s32_decode(const std::string& path) {
    auto r = tavrelo::test::run_process(
        {"/bin/sh", "-c", "ffmpeg -v error -i " + tavrelo::test::shell_quote(path) + " -f s32le -"});
    std::vector<std::int32_t> out(r.out.size() / 4);
    std::memcpy(out.data(), r.out.data(), out.size() * 4);
    return out;
}

// Noise cut at an exact sample into two tracks.
void cut(const std::string& whole, const std::string& a, const std::string& b, int at) {
    // The "s" suffix makes sox count samples per channel instead of seconds. The first part takes
    // `at` of them from the start and the second begins at that same position, so nothing is lost
    // or doubled.
    for (auto [out, trim] : {std::pair{a, "0s " + std::to_string(at) + "s"}, std::pair{b, std::to_string(at) + "s"}}) {
        auto r = tavrelo::test::run_process({"/bin/sh", "-c",
                                             "sox " + tavrelo::test::shell_quote(whole) + " " +
                                                 tavrelo::test::shell_quote(out) + " trim " + trim});
        // A failed assertion leaves this helper only, not the test that called it.
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
}

}  // namespace

TEST_F(PlayTrack, SharedOutputPlaysTheSourceTimesHeadroomWithEventsInOrder) {
    const auto path = file("a.flac");
    tavrelo::test::make_audio(path, "-c:a flac -sample_fmt s16", 1.0, 44100);
    set_device("Test DAC");
    LogCapture log;
    play(path);
    ASSERT_TRUE(ended(path));
    const std::vector<std::string> order{"playback-preparing", "playback-pipeline", "playback-preparing",
                                         "playback-ended"};
    // The whole list is compared, so an extra event or another order fails as well. The first
    // playback-preparing says true and the second false, once the pipeline is known.
    EXPECT_EQ(events().names(), order);
    EXPECT_EQ(events().copy()[0].second, "true");
    EXPECT_EQ(events().copy()[2].second, "false");
    auto pipeline = *events().last("playback-pipeline");
    EXPECT_EQ(boost::json::serialize(pipeline),
              R"({"source_format":"FLAC","source_sample_rate":44100,"source_bits":16,"source_channels":2,)"
              R"("intermediate_pcm_rate":null,"dsd_filter_taps":null,"dsd_decimation":null,)"
              R"("output_sample_rate":44100,"output_channels":2,"device_name":"Test DAC","resampler_active":false,)"
              R"("quality_profile":"high","backend":"ALSA shared","bit_perfect":false,"repli":null})");
    // The device's file is read further down, so the play thread has to be finished first.
    ASSERT_TRUE(idle());
    EXPECT_FALSE(player_->playing.load());
    EXPECT_TRUE(log.contains("🎚️  Audio backend : ALSA shared (Test DAC)"));
    EXPECT_TRUE(log.contains("via ALSA shared — "));

    auto got = sounding(capture<float>("dac.raw"));
    auto want = sounding(scaled(tavrelo::test::ffmpeg_float_decode(path), 0.98F));
    ASSERT_FALSE(want.empty());
    // Exact equality is possible because the device takes the file's own rate, so nothing is
    // resampled, and the volume is 100. Only the 0.98 headroom separates the two. Silence at both
    // ends is cut off, as the output may add some around the track.
    EXPECT_EQ(got, want);
}

TEST_F(PlayTrack, ExclusiveOutputIsBitExactAt16And24Bits) {
    struct Case {
        const char* device;
        const char* capture;
        const char* args;
        int rate;
        int bits;
    } cases[] = {{"DAC 16", "ex16.raw", "-c:a flac -sample_fmt s16", 44100, 16},
                 {"DAC 24", "ex24.raw", "-c:a flac -sample_fmt s32 -bits_per_raw_sample 24", 96000, 24}};
    ap::set_playback_preferences({.exclusive_output = true});
    for (const auto& c : cases) {
        events().clear();
        const auto path = file(c.bits == 16 ? "s16.flac" : "s24.flac");
        tavrelo::test::make_audio(path, c.args, 0.6, c.rate);
        set_device(c.device);
        play(path);
        ASSERT_TRUE(ended(path)) << c.device;
        auto pipeline = *events().last("playback-pipeline");
        EXPECT_EQ(pipeline.at("backend").as_string(), "ALSA exclusive");
        // Bit perfect also implies that the headroom is not applied here, unlike on the shared
        // output.
        EXPECT_TRUE(pipeline.at("bit_perfect").as_bool()) << c.device;
        EXPECT_EQ(pipeline.at("source_bits").as_int64(), c.bits);
        EXPECT_TRUE(pipeline.at("repli").is_null());
        ASSERT_TRUE(idle());
        if (c.bits == 16) {
            // The integers are compared unscaled: a gain, dither or rounding step on the way would
            // change at least some of them.
            EXPECT_EQ(sounding(capture<std::int16_t>(c.capture)), sounding(ffmpeg_s16_decode(path)));
        } else {
            EXPECT_EQ(sounding(capture<std::int32_t>(c.capture)), sounding(ffmpeg_s32_decode(path)));
        }
    }
}

TEST_F(PlayTrack, ARefusedExclusiveSetUpFallsBackToSharedWithItsReason) {
    // With exclusive output requested, a reason in "repli" means the player tried it and had to
    // give up.
    ap::set_playback_preferences({.exclusive_output = true});
    const auto path = file("a.flac");
    tavrelo::test::make_audio(path, "-c:a flac -sample_fmt s16", 0.3, 44100);
    // The card takes none of the exclusive formats tried; its shared PCM plays.
    set_device("Refusing DAC");
    LogCapture log;
    play(path);
    ASSERT_TRUE(ended(path));
    auto pipeline = *events().last("playback-pipeline");
    EXPECT_EQ(pipeline.at("backend").as_string(), "ALSA shared");
    EXPECT_EQ(pipeline.at("repli").as_string(), "format_refuse");
    EXPECT_FALSE(pipeline.at("bit_perfect").as_bool());
    EXPECT_TRUE(log.contains("🎚️  WASAPI exclusive indisponible (format refusé par la sortie audio : WASAPI format: "));
    // A podcast at its own speed never asks for exclusive output.
    events().clear();
    // Exclusive output is still preferred here, so a null "repli" shows that the speed mode kept
    // the player from trying it, not that the attempt succeeded.
    ap::set_playback_speed_mode(true);
    play(path);
    ASSERT_TRUE(ended(path));
    EXPECT_TRUE(events().last("playback-pipeline")->at("repli").is_null());
}

TEST_F(PlayTrack, TheChosenDevicePlaysEvenWhenItsNameStartsAnotherOrItHasNoExclusiveEndpoint) {
    ap::set_playback_preferences({.exclusive_output = true});
    const auto path = file("s16.flac");
    tavrelo::test::make_audio(path, "-c:a flac -sample_fmt s16", 0.4, 44100);
    const auto expected = sounding(ffmpeg_s16_decode(path));
    // The name "PB DAC24 USB" starts with both "PB DAC24" and "PB DAC". Taking the first endpoint
    // whose name is a prefix would play it on pb, so each row also lists the captures that must
    // stay empty.
    struct Case {
        const char* device;
        const char* capture;
        const char* backend;
        const char* silent[2];
    } cases[] = {{"PB DAC24 USB", "pb24.raw", "ALSA exclusive", {"pb.raw", "ex16.raw"}},
                 {"PB DAC USB", "pb.raw", "ALSA exclusive", {"pb24.raw", "ex16.raw"}},
                 // No endpoint of its own: shared on this device, never on the first declared endpoint.
                 {"Test DAC", "dac.raw", "ALSA shared", {"ex16.raw", "pb.raw"}}};
    for (const auto& c : cases) {
        events().clear();
        // Captures of the previous round are removed, otherwise old sound would be taken for sound
        // on the wrong device.
        for (const char* written : {"pb.raw", "pb24.raw", "ex16.raw", "dac.raw"}) fs::remove(alsa_.path(written));
        set_device(c.device);
        play(path);
        ASSERT_TRUE(ended(path)) << c.device;
        auto pipeline = *events().last("playback-pipeline");
        EXPECT_EQ(pipeline.at("backend").as_string(), c.backend) << c.device;
        EXPECT_EQ(pipeline.at("device_name").as_string(), c.device);
        ASSERT_TRUE(idle());
        if (std::string_view(c.backend) == "ALSA shared") {
            // The exclusive request cannot be met without an endpoint for this device, and the
            // report says so instead of staying silent about it.
            EXPECT_EQ(pipeline.at("repli").as_string(), "indisponible");
            EXPECT_FALSE(sounding(capture<float>(c.capture)).empty()) << c.device;
        } else {
            EXPECT_EQ(sounding(capture<std::int16_t>(c.capture)), expected) << c.device;
        }
        // Read as bytes because the silent devices use different sample formats and just the
        // absence of data matters.
        for (const char* other : c.silent) EXPECT_TRUE(capture<std::uint8_t>(other).empty()) << c.device << " " << other;
    }
}

// Devices that stay listed but fail: unplugged under the stream, failing
// every write with EIO, after 0.2 s of sound or from the first write, or
// failing every third write (a capture on a full disk). The shared output
// goes on on the default device; the exclusive one ends the track, long
// before its end, with what never reached the card not counted as played.
TEST_F(PlayTrack, AFailingOutputFallsBackOrEndsTheTrackWithTheReason) {
    // The exclusive cases use 120 s so that an end caused by the failure cannot be mistaken for
    // the natural one. The shared cases use 1 s, since there the whole track is played out and
    // compared.
    const auto path = file("long.flac");
    tavrelo::test::make_audio(path, "-c:a flac -sample_fmt s16", 120.0, 44100);
    const auto short_path = file("short.flac");
    tavrelo::test::make_audio(short_path, "-c:a flac -sample_fmt s16", 1.0, 44100);
    struct Case {
        const char* device;
        bool exclusive;
        const char* capture;  // what the failing device played, for a shared one
        double played = 0.25;  // the most an exclusive one may count as played
    } cases[] = {{"Flaky DAC", false, "flaky.raw"},
                 {"EIO DAC", false, "eio.raw"},
                 {"Mute DAC", false, nullptr},  // takes its set-up, then fails from the first write on
                 {"Unplugged DAC", true, nullptr},
                 {"EIO exclusive", true, nullptr},
                 // Two writes of three reach it: the second of failures plays a part of the track.
                 {"Full exclusive", true, nullptr, 1.5}};
    const auto whole = sounding(scaled(tavrelo::test::ffmpeg_float_decode(short_path), 0.98F));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        events().clear();
        // The default device's capture is checked for the continuation, so sound from the previous
        // case must not be in it.
        fs::remove(alsa_.path("sys.raw"));
        ap::set_playback_preferences({.exclusive_output = c.exclusive});
        set_device(c.device);
        LogCapture log;
        const std::string& played = c.exclusive ? path : short_path;
        play(played);
        // The loss is awaited first, and the end of the track after it: in both modes a lost
        // output must still lead to playback-ended.
        ASSERT_TRUE(in_time([&] { return events().count("audio-output-lost") > 0; }));
        ASSERT_TRUE(ended(played));
        ASSERT_TRUE(idle());
        EXPECT_EQ(events().last("playback-pipeline")->at("backend").as_string(),
                  c.exclusive ? "ALSA exclusive" : "ALSA shared");
        const auto lost = boost::json::serialize(*events().last("audio-output-lost"));
        // One failing device gives one report, however many writes or reopen attempts fail.
        EXPECT_EQ(events().count("audio-output-lost"), 1);
        if (c.exclusive) {
            EXPECT_EQ(lost, std::string(R"({"device":")") + c.device + R"(","fallback":null})");
            // The position at the end: what reached the card, not the second of failed writes.
            const auto messages = log.messages();
            const auto line = std::ranges::find_if(messages, [](const std::string& m) {
                return m.starts_with("🔇 Sortie perdue sans relais : fin de la lecture de ");
            });
            ASSERT_NE(line, messages.end());
            // " à " takes 4 bytes in UTF-8, because the accented letter needs two. The last
            // occurrence is used, as the path earlier in the line might contain one too; stod then
            // stops at the first character after the number.
            const double at = std::stod(line->substr(line->rfind(" à ") + 4));
            EXPECT_LE(at, c.played) << *line;
            ap::stop_exclusive_engine();
        } else {
            EXPECT_EQ(lost, std::string(R"({"device":")") + c.device + R"(","fallback":"Système"})");
            // The default device goes on at the frame the failing one did not play.
            // Each open of the failing device writes a capture of its own (name, name.0001 …).
            std::vector<float> heard;
            // The name without a suffix is the first open, then come .0001 to .0003. With no
            // capture name, as for "Mute DAC", the loop is skipped and the default device must
            // have played the whole track.
            for (int n = 0; c.capture && n < 4; ++n) {
                char suffix[8];
                std::snprintf(suffix, sizeof suffix, ".%04d", n);
                const std::string name = std::string(c.capture) + (n == 0 ? "" : suffix);
                const auto part = capture<float>(name.c_str());
                heard.insert(heard.end(), part.begin(), part.end());
            }
            const auto rest = capture<float>("sys.raw");
            heard.insert(heard.end(), rest.begin(), rest.end());
            // The pieces joined must equal the uninterrupted track. If the first device took 8820
            // of the 44100 frames, the default one must supply exactly the other 35280. A
            // repeated, missing or silent frame at the seam would show, since silence is trimmed
            // at the ends only.
            EXPECT_EQ(sounding(heard), whole);
            EXPECT_TRUE(log.contains(std::string("🔁 Sortie '") + c.device + "' perdue : lecture sur la sortie système"));
            ap::close_shared_output();
        }
    }
}

TEST_F(PlayTrack, CutNoiseRejoinsExactlyThroughTheGaplessHandOver) {
    struct Case {
        const char* device;
        const char* capture;
        bool exclusive;
    } cases[] = {{"Test DAC", "dac.raw", false}, {"DAC 16", "ex16.raw", true}};
    const auto whole = file("whole.flac"), a = file("a.flac"), b = file("b.flac");
    tavrelo::test::make_audio(whole, "-c:a flac -sample_fmt s16", 3.0, 44100);
    // The cut is 17 frames past the 2 s mark and leaves 44083 of the 132300 frames for the second
    // file, so it does not fall on a round boundary that could hide a padding error.
    cut(whole, a, b, 88'217);
    for (const auto& c : cases) {
        events().clear();
        ap::set_playback_preferences({.exclusive_output = c.exclusive});
        set_device(c.device);
        // Announced before the play starts, so the next track is already known when the first one
        // runs out.
        ap::announce_next_track(ap::NextTrackAnnouncement{b, 0});
        play(a);
        // Waits for the second path: the joined tracks give a single playback-ended, and the
        // change between them is reported by track-advanced.
        ASSERT_TRUE(ended(b)) << c.device;
        EXPECT_EQ(events().count("track-advanced"), 1) << c.device;
        EXPECT_EQ(events().count("track-advanced", quoted(b)), 1);
        EXPECT_EQ(events().count("playback-ended"), 1);
        ASSERT_TRUE(idle());
        if (c.exclusive) {
            // Compared with the uncut file, so even one frame of silence or one lost frame at the
            // joint fails the test.
            EXPECT_EQ(sounding(capture<std::int16_t>(c.capture)), sounding(ffmpeg_s16_decode(whole))) << c.device;
        } else {
            EXPECT_EQ(sounding(capture<float>(c.capture)),
                      sounding(scaled(tavrelo::test::ffmpeg_float_decode(whole), 0.98F)));
        }
        // The next case must not find this capture, and the noise files take little to play again.
        std::filesystem::remove(alsa_.path(c.capture));
    }
}

TEST_F(PlayTrack, ANextTrackThatDoesNotFitIsNotJoined) {
    const auto a = file("a.flac"), other_rate = file("b48.flac"), missing = file("absent.flac"),
               corrupt = file("corrupt.flac");
    tavrelo::test::make_audio(a, "-c:a flac", 0.5, 44100);
    tavrelo::test::make_audio(other_rate, "-c:a flac", 0.5, 48000);
    // The FLAC marker is right but no stream data follows it, so a check of the first bytes alone
    // would accept this file.
    std::ofstream(corrupt) << "fLaC but nothing else";
    set_device("Test DAC");
    for (const auto& next : {other_rate, missing, corrupt}) {
        events().clear();
        ap::announce_next_track(ap::NextTrackAnnouncement{next, 0});
        play(a);
        // The current track must end normally under its own path; a bad announcement may neither
        // cut it short nor turn into an error.
        ASSERT_TRUE(ended(a)) << next;
        EXPECT_EQ(events().count("track-advanced"), 0) << next;
        ASSERT_TRUE(idle());
    }
}

TEST_F(PlayTrack, BadPathsGiveTheFailureSequence) {
    fs::create_directories(alsa_.path("folder"));
    std::ofstream(file("noise.flac")) << "not audio at all";
    // A real header, then frames that are noise: it opens but nothing decodes.
    tavrelo::test::make_audio(file("frames.flac"), "-c:a flac", 2.0, 44100);
    {
        std::fstream f(file("frames.flac"), std::ios::in | std::ios::out | std::ios::binary);
        // The first 8192 bytes keep their real content, so the file still opens as FLAC.
        f.seekp(8192);
        // The mask leaves at most 0x55 in a byte, so 0xFF, with which each FLAC frame begins, can
        // never occur and the decoder finds no frame to resume at.
        for (int i = 0; i < 64 * 1024; ++i) f.put(static_cast<char>((i * 7919) & 0x55));
    }
    // Cuts the file at 8192 + 65536 = 73728 bytes, so that no genuine frames remain behind the
    // noise.
    fs::resize_file(file("frames.flac"), 8192 + 64 * 1024);
    set_device("Test DAC");
    for (const auto& path : {file("absent.flac"), file("folder"), file("noise.flac"), file("frames.flac")}) {
        events().clear();
        LogCapture log;
        play(path);
        ASSERT_TRUE(in_time([&] { return events().count("playback-error") == 1; })) << path;
        ASSERT_TRUE(idle());
        EXPECT_FALSE(player_->playing.load());
        // Preparation must be closed on failure as well, or a listener would go on showing the
        // track as loading.
        EXPECT_EQ(events().count("playback-preparing", "false"), 1) << path;
        EXPECT_TRUE(log.contains("❌ Erreur lecture fichier: ")) << path;
        EXPECT_EQ(events().count("playback-ended"), 0) << path;
        // No pipeline is announced even for the file that opens, so the player has to see decoded
        // sound before it reports one.
        EXPECT_EQ(events().count("playback-pipeline"), 0) << path;
        EXPECT_EQ(events().count("network-player-error"), 0);
        const auto error = events().last("playback-error")->as_object();
        EXPECT_EQ(error.at("path").as_string(), path);
        const std::string message(error.at("message").as_string());
        // The message shows the file name without its folder, while the path field beside it
        // carries the full path.
        EXPECT_TRUE(message.starts_with("Impossible de lire « " + fs::path(path).filename().string() + " » : "))
            << message;
    }
    events().clear();
    LogCapture log;
    // The file is never created and its extension is in capitals; this part checks that
    // preparation ends and that the error is logged.
    play(file("track.DSF"));
    ASSERT_TRUE(in_time([&] { return events().count("playback-preparing", "false") == 1; }));
    EXPECT_TRUE(log.contains("❌ Erreur lecture fichier: "));
}

TEST_F(PlayTrack, PauseSeekAndStopAct) {
    const auto path = file("long.flac");
    tavrelo::test::make_audio(path, "-c:a flac", 30.0, 44100);
    set_device("Test DAC");
    play(path);
    // Sound must really be running first, otherwise the pause below would prove nothing.
    ASSERT_TRUE(in_time([&] { return ap::load_seconds(player_->position) > 0.2; }));
    // A second play pauses, a third resumes.
    play(path);
    EXPECT_TRUE(player_->paused.load());
    // The periods already handed to the device may still count (a loaded
    // machine delays them, sometimes past one short look), so the position
    // must first come to rest for a quarter of a second; then 300 ms of pause
    // must not move it further.
    double paused_at = ap::load_seconds(player_->position);
    int still_looks = 0;
    ASSERT_TRUE(in_time([&] {
        std::this_thread::sleep_for(50ms);
        const double now = ap::load_seconds(player_->position);
        // Compares for exact equality on purpose: any movement, however small, starts the count
        // again.
        still_looks = now == paused_at ? still_looks + 1 : 0;
        paused_at = now;
        return still_looks >= 5;
    }));
    std::this_thread::sleep_for(300ms);
    // The tolerance of 0.025 s is about 1100 frames at 44100 Hz, far less than 300 ms of playback
    // would add.
    EXPECT_NEAR(ap::load_seconds(player_->position), paused_at, 0.025);
    play(path);
    EXPECT_FALSE(player_->paused.load());
    // A negative seek goes to the start.
    ap::store_seconds(player_->seek_request, -5.0);
    // The player puts the marker back once it has taken the request, so this waits for the seek to
    // be accepted before the position is read.
    ASSERT_TRUE(in_time([&] { return player_->seek_request.load() == ap::kNoSeekRequest; }));
    // Playback goes on after the seek, so the position is not compared with zero but only kept
    // from running on past the old one.
    EXPECT_LT(ap::load_seconds(player_->position), paused_at + 0.5);
    ap::store_seconds(player_->seek_request, 20.0);
    ASSERT_TRUE(in_time([&] { return ap::load_seconds(player_->position) >= 20.0; }));
    {
        std::lock_guard lock(ap::player_slot().mutex);
        const auto before = std::chrono::steady_clock::now();
        ap::stop_player(*player_);
        EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    }
    // No wait is needed here: when stop_player returns, the play thread has already cleared the
    // flag, and the position is back at zero.
    EXPECT_FALSE(player_->running.load());
    EXPECT_EQ(ap::load_seconds(player_->position), 0.0);
    std::this_thread::sleep_for(100ms);
    // Stopping is not reaching the end. The short sleep gives a wrongly sent event time to arrive
    // before it is counted.
    EXPECT_EQ(events().count("playback-ended"), 0);

    // A seek past the end drains the track at once.
    events().clear();
    play(path);
    // The seek is sent once preparation is over, so it meets a track that is already playing.
    ASSERT_TRUE(in_time([&] { return events().count("playback-preparing", "false") == 1; }));
    // Far beyond the 30 s of the file: the request must neither fail nor be ignored, and the track
    // ends with the usual event.
    ap::store_seconds(player_->seek_request, 1e9);
    ASSERT_TRUE(ended(path));
}

TEST_F(PlayTrack, MinimalProfileDecodesTheWholeTrackFirstWithProgress) {
    ap::set_resolved_quality_profile(3);
    const auto path = file("a.flac");
    tavrelo::test::make_audio(path, "-c:a flac", 4.0, 44100);
    set_device("Test DAC");
    LogCapture log;
    play(path);
    ASSERT_TRUE(ended(path));
    auto all = events().copy();
    std::vector<std::string> preparing;
    for (auto& [e, p] : all)
        if (e == "playback-preparing") preparing.push_back(p);
    // Decoding the whole track first adds a second pair of events to the usual true and false.
    EXPECT_EQ(preparing, (std::vector<std::string>{"true", "true", "false", "false"}));
    for (auto& [e, p] : all) {
        if (e != "playback-preparing-progress") continue;
        auto v = boost::json::parse(p);
        // The total is the decoded size in memory, not the file size: 2 channels * 44100 frames *
        // 4 s * 4 bytes per float = 1411200. The decoded count may pass it by up to 4096 bytes.
        EXPECT_EQ(v.at("total_bytes").to_number<std::uint64_t>(), 2U * 44100 * 4 * 4);
        EXPECT_LE(v.at("decoded_bytes").to_number<std::uint64_t>(), 2U * 44100 * 4 * 4 + 4096);
    }
    EXPECT_FALSE(log.contains("lancement du décodeur"));
    EXPECT_TRUE(log.contains("✅ Pré-décodage terminé en "));
    EXPECT_EQ(events().last("playback-pipeline")->at("quality_profile").as_string(), "minimal");
}

// The player's end leaves no thread of a track behind it, and once it has
// ended a play starts nothing.
TEST_F(PlayTrack, ThePlayersEndJoinsItsPlayThreadAndStartsNothingAfter) {
    const auto path = file("long.flac");
    tavrelo::test::make_audio(path, "-c:a flac", 30.0, 44100);
    auto flags = std::make_shared<ap::PlayerFlags>();
    // Set without the lock, since no thread knows these flags yet.
    flags->device_name.name = "Test DAC";
    ap::Player player({}, flags);
    // Makes this player the one ap::play works on, so that ending it leaves the fixture's own
    // player alone.
    ap::CurrentPlayer current(player);
    ap::play(&app(), path);
    ASSERT_TRUE(in_time([&] { return ap::load_seconds(flags->position) > 0.2; }));
    player.end();
    EXPECT_FALSE(flags->running.load());
    {
        // The inner scope gives the mutex back before the next play and before the same mutex is
        // locked again below.
        std::lock_guard lock(player.local.mutex);
        EXPECT_TRUE(player.local.play_threads.empty());
    }
    // From here on an event could come only from the play that is expected to do nothing.
    events().clear();
    ap::play(&app(), path);
    EXPECT_FALSE(flags->playing.load());
    // Declared last and so released first, before the player that owns the mutex is destroyed.
    std::lock_guard lock(player.local.mutex);
    EXPECT_TRUE(player.local.play_threads.empty());
    EXPECT_TRUE(events().copy().empty());
}

TEST_F(PlayTrack, StopPlayerWithNothingPlayingReturnsAtOnce) {
    LogCapture log;
    // Set beforehand so that the check after the stop shows a real reset, even with no track to
    // stop.
    player_->paused.store(true);
    {
        std::lock_guard lock(ap::player_slot().mutex);
        ap::stop_player(*player_);
    }
    EXPECT_FALSE(player_->paused.load());
    EXPECT_FALSE(player_->playing.load());
    EXPECT_TRUE(log.contains("🛑 Arrêt du lecteur demandé"));
    EXPECT_TRUE(log.contains("✅ Lecture arrêtée et réinitialisée"));
}

TEST_F(PlayTrack, AnAirPlaySessionPullsTheTrackAt44100AndHearsOfFailures) {
    namespace airplay = tavrelo::core::network_player::airplay;
    airplay::AirPlayReceiver receiver;
    receiver.id = "airplay:Salon";
    receiver.name = "Salon";
    auto shared = std::make_shared<airplay::AirPlayShared>();
    {
        auto& slot = airplay::airplay_session_slot();
        std::lock_guard lock(slot.mutex);
        slot.entry = airplay::AirPlaySessionEntry{receiver, shared};
    }
    // Empties the slot when the test is left, including by a failed assertion, so that later tests
    // play on ALSA and not to this receiver.
    struct ClearSlot {
        ~ClearSlot() {
            auto& slot = airplay::airplay_session_slot();
            std::lock_guard lock(slot.mutex);
            slot.entry.reset();
        }
    } clear_slot;

    const auto path = file("a.flac");
    tavrelo::test::make_audio(path, "-c:a flac", 0.5, 48000);
    LogCapture log;
    // The receiver is told the slider (the source carries it); the samples
    // keep only the headroom.
    player_->volume.store(40);
    play(path);
    // The sender's part: pull 352 frames at a time while a source is attached.
    std::vector<float> pulled;
    bool carries_slider = false;
    const auto until = std::chrono::steady_clock::now() + 15s;
    while (events().count("playback-ended") == 0 && std::chrono::steady_clock::now() < until) {
        std::optional<airplay::AirPlaySource> source;
        {
            // The source is copied under the lock and read after it is released, so the player can
            // attach or detach one in the meantime. Without a source the buffer stays at zero and
            // adds silence.
            std::lock_guard lock(shared->source_lock);
            source = shared->source;
        }
        std::vector<float> buffer(704);
        // Compares addresses, not values: the source must refer to the player's own volume, so
        // later moves of the slider reach the receiver too.
        if (source) carries_slider = source->volume.get() == &player_->volume;
        if (source) source->reader(buffer);
        pulled.insert(pulled.end(), buffer.begin(), buffer.end());
        std::this_thread::sleep_for(1ms);
    }
    // The loop above also ends after 15 s, so this is what turns a track that never finished into
    // a failure.
    ASSERT_TRUE(ended(path));
    EXPECT_TRUE(log.contains("🎚️  Audio backend : AirPlay (Salon)"));
    auto pipeline = *events().last("playback-pipeline");
    EXPECT_EQ(pipeline.at("backend").as_string(), "AirPlay");
    EXPECT_EQ(pipeline.at("output_sample_rate").as_int64(), 44100);
    EXPECT_EQ(pipeline.at("device_name").as_string(), "Salon");
    EXPECT_TRUE(pipeline.at("resampler_active").as_bool());
    EXPECT_TRUE(pipeline.at("repli").is_null());
    // The 0.5 s track gives 22050 frames at 44100 Hz, or 44100 samples in two channels. The margin
    // of 1500 leaves room for the edges of the resampler and for trimmed silence.
    EXPECT_NEAR(static_cast<double>(sounding(pulled).size()), 44100.0, 1500.0);
    EXPECT_TRUE(carries_slider);
    // RMS, which the resampling to 44 100 Hz keeps (peaks it does not).
    const auto rms = [](const std::vector<float>& v) {
        double sum = 0;
        for (float x : v) sum += static_cast<double>(x) * x;
        return v.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(v.size()));
    };
    const double source_rms = rms(tavrelo::test::ffmpeg_float_decode(path));
    // Makes sure the division below is not by silence.
    ASSERT_GT(source_rms, 0.1);
    // Had the slider at 40 been applied to the samples too, the ratio would be near 0.39 instead
    // of 0.98.
    EXPECT_NEAR(rms(sounding(pulled)) / source_rms, 0.98, 0.02);
    ASSERT_TRUE(idle());
    {
        std::lock_guard lock(shared->source_lock);
        EXPECT_FALSE(shared->source);  // detached at the end of the track
    }

    for (const auto& [bad, text] : {std::pair{file("absent.flac"), std::string("AirPlay : ")},
                                    std::pair{file("x.dsf"), std::string("AirPlay : le DSD n'est pas encore pris en "
                                                                         "charge en AirPlay")}}) {
        events().clear();
        play(bad);
        ASSERT_TRUE(in_time([&] { return events().count("network-player-error") == 1; })) << bad;
        const auto all = events().copy();
        ASSERT_GE(all.size(), 2U);
        // The order matters: preparation is closed first, then the error follows as the last
        // event.
        EXPECT_EQ(all[all.size() - 2], (std::pair<std::string, std::string>{"playback-preparing", "false"}));
        EXPECT_EQ(events().last("network-player-error")->as_string().subview(0, text.size()), text);
        ASSERT_TRUE(idle());
    }
}

TEST_F(PlayTrack, AMissingRememberedDeviceWarnsOnceAndPlaysOnTheDefault) {
    const auto path = file("a.flac");
    tavrelo::test::make_audio(path, "-c:a flac", 0.3, 44100);
    set_device("Gone DAC");
    // One capture covers both plays, so a warning repeated by the second play would be counted.
    LogCapture log;
    for (int i = 0; i < 2; ++i) {
        events().clear();
        play(path);
        ASSERT_TRUE(ended(path));
        ASSERT_TRUE(idle());
        auto pipeline = *events().last("playback-pipeline");
        // The report names the device that really plays, not the remembered one that is gone.
        EXPECT_EQ(pipeline.at("device_name").as_string(), "Système");
        EXPECT_EQ(pipeline.at("output_sample_rate").as_int64(), 48000);
        EXPECT_TRUE(pipeline.at("resampler_active").as_bool());
    }
    int warnings = 0;
    for (const auto& m : log.messages())
        if (m == "Sortie 'Gone DAC' absente (débranchée ?) : sortie du système à la place") ++warnings;
    // The absence is remembered between plays, so the second one moves to the default device
    // without a word.
    EXPECT_EQ(warnings, 1);
    EXPECT_TRUE(log.contains("🔄 Resampling nécessaire: OUI"));
    // 96000 samples are one second at 48000 Hz in two channels, so the ring is sized from the
    // output's rate, not from the file's 44100 Hz.
    EXPECT_TRUE(log.contains("🔁 RingBuffer créé avec une capacité de 96000 samples"));
}
