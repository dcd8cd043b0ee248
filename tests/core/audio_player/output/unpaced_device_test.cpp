// Devices at the edges of what an output meets: one that takes frames
// without playing them (ALSA's `null` under a `file` capture), which must be
// held to the track's clock by every engine.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "app/app_handle.hpp"
#include "core/audio_player/audio_player.hpp"
#include "core/audio_player/decoder_support.hpp"
#include "core/audio_player/event_capture.hpp"
#include "core/audio_player/output/dop_engine.hpp"
#include "core/audio_player/output/exclusive_engine.hpp"
#include "core/audio_player/output/preference.hpp"
#include "core/audio_player/output/shared_engine.hpp"
#include "support/alsa_config.hpp"
#include "support/dsd_files.hpp"
#include "support/own_player.hpp"
#include "support/test_support.hpp"

namespace ap = tavrelo::core::audio_player;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavrelo::test::AlsaConfig;

namespace {

struct EdgeTag;
using Edge = tavrelo::test::LastingEvents<EdgeTag>;
tavrelo::test::EventCapture& edge_events() { return Edge::events(); }
tavrelo::AppHandle& edge_app() { return Edge::app(); }

template <class F>
bool within(F f) {
    return tavrelo::test::eventually(f, 20s);
}

class DeviceEdges : public ::testing::Test {
protected:
    DeviceEdges() : alsa_(config()), player_(own_.flags()) {
        player_->volume.store(100);
        tavrelo::set_app_handle(&edge_app());
        edge_events().clear();
    }
    ~DeviceEdges() override {
        {
            std::lock_guard lock(ap::player_slot().mutex);
            ap::stop_player(*player_);
        }
        ap::close_dop_engine();
        ap::close_shared_output();
        ap::stop_exclusive_engine();
        tavrelo::set_app_handle(nullptr);
    }

    static std::string config() {
        return R"(
pcm.nullcap { type file slave.pcm "null" file "@DIR@/null-shared.raw" format "raw" truncate false
              hint { show on description "Capture" } }
pcm.nullex { type file slave.pcm "null" file "@DIR@/null-exclusive.raw" format "raw" truncate false
             hint { show on description "Capture exclusive" } }
tavrelo.exclusive_pcms.a { pcm "nullex" name "Capture exclusive" }
pcm.nulldop { type file slave.pcm "null" file "@DIR@/null-dop.raw" format "raw" truncate false
              hint { show on description "Capture DoP" } }
tavrelo.exclusive_pcms.b { pcm "nulldop" name "Capture DoP" }
pcm.sys_clk { type tavrelo_test rates [ 44100 48000 ] formats [ "FLOAT_LE" ] channels [ 2 ] speed 8 }
pcm.!default { type file slave.pcm "sys_clk" file "@DIR@/sys.raw" format "raw" hint { show on description "Système" } }
)";
    }

    void select(const std::string& device) {
        std::lock_guard lock(player_->device_name.mutex);
        player_->device_name.name = device;
    }
    // What the captures of `stem` hold, all opens together.
    std::uintmax_t captured(const std::string& stem) const {
        std::uintmax_t total = 0;
        for (const auto& entry : fs::directory_iterator(alsa_.path("")))
            if (entry.path().filename().string().starts_with(stem)) total += entry.file_size();
        return total;
    }

    // The shared stream stays open between tracks, as it does for the listener.
    tavrelo::test::OwnPlayer own_{{.shared_idle_release = 30s, .shared_reopen_interval = 20ms}};
    AlsaConfig alsa_;
    ap::SharedPlayerFlags player_;
};

}  // namespace

// Whatever engine plays on it, a device that takes frames at once is held to
// the track's clock: the track lasts its length, the position follows it, and
// what reaches the capture is the track and at most half a second more, also
// a second after the end; after a stop nothing more is written.
TEST_F(DeviceEdges, ADeviceThatTakesFramesAtOnceIsHeldToTheTracksClock) {
    const double seconds = 1.5;
    const auto pcm_path = alsa_.path("track.flac").string();
    tavrelo::test::make_audio(pcm_path, "-c:a flac -sample_fmt s16", seconds, 44100);
    const auto dsd_path = alsa_.path("track.dsf").string();
    // DSD64 stereo: 352,800 bytes a channel a second.
    tavrelo::test::write_bytes(dsd_path, tavrelo::test::dsf_bytes(tavrelo::test::DsdChannels(
                                                                      2, std::vector<std::uint8_t>(529200, 0x55)),
                                                                  2822400));
    struct Case {
        const char* device;
        ap::PlaybackPreferences preferences;
        const std::string& path;
        const char* capture;
        double bytes_per_second;
        double lead_in;     // seconds the engine plays before the track: the DoP warm-up
        double ends_early;  // the DoP track ends with its last quarter second still queued
        bool rests;         // writes nothing once idle (DoP keeps its converter locked with silence)
    } cases[] = {
        {"Capture", {}, pcm_path, "null-shared.raw", 44100.0 * 2 * 4, 0, 0, true},
        // 24 bits in 32 is the exclusive engine's first choice.
        {"Capture exclusive", {.exclusive_output = true}, pcm_path, "null-exclusive.raw", 44100.0 * 2 * 4, 0, 0, true},
        {"Capture DoP", {.exclusive_output = true, .dop = true}, dsd_path, "null-dop.raw", 176400.0 * 2 * 4, 2.5,
         0.25, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        edge_events().clear();
        ap::set_playback_preferences(c.preferences);
        select(c.device);
        const auto began = std::chrono::steady_clock::now();
        ap::play(&edge_app(), c.path);
        // Half-way through, the position is half-way, not at the end.
        ASSERT_TRUE(within([&] { return player_->playing.load(); }));
        std::this_thread::sleep_for(std::chrono::duration<double>(c.lead_in + seconds / 2));
        EXPECT_LT(ap::load_seconds(player_->position), seconds * 0.5 + 0.3);
        ASSERT_TRUE(within([&] { return edge_events().count("playback-ended", "\"" + c.path + "\"") > 0; }));
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        EXPECT_GE(took, c.lead_in + seconds - c.ends_early - 0.1);
        const double bound = (c.lead_in + seconds + 0.5) * c.bytes_per_second;
        EXPECT_LE(static_cast<double>(captured(c.capture)), bound);
        std::this_thread::sleep_for(200ms);
        EXPECT_LE(static_cast<double>(captured(c.capture)), bound);
        ASSERT_TRUE(within([&] { return !player_->running.load(); }));
        if (c.rests) {
            // The engine stays open for the next track, and writes nothing meanwhile.
            std::this_thread::sleep_for(800ms);
            EXPECT_LE(static_cast<double>(captured(c.capture)), bound);

            // Nor after a stop.
            ap::play(&edge_app(), c.path);
            ASSERT_TRUE(within([&] { return ap::load_seconds(player_->position) > 0.3; }));
            {
                std::lock_guard lock(ap::player_slot().mutex);
                ap::stop_player(*player_);
            }
            ASSERT_TRUE(within([&] { return !player_->running.load(); }));
            std::this_thread::sleep_for(200ms);
            const auto stopped = captured(c.capture);
            std::this_thread::sleep_for(500ms);
            EXPECT_EQ(captured(c.capture), stopped);
        }
        ap::close_dop_engine();
        ap::close_shared_output();
        ap::stop_exclusive_engine();
    }
}
