// A real renderer plays through our renderer output: gmediarender, inside
// the test's network namespace on a private link (libupnp refuses the
// loopback interface), found by the SSDP search, fed from our media server
// and followed by the session monitor. Its GStreamer output goes to the
// paced test PCM through ALSA's `file` plugin, so what it played can be
// measured: 440 Hz for the first track, 660 Hz for the handed-over one.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>


#include <unistd.h>

#include <boost/json.hpp>

#include "app/app_handle.hpp"
#include "commands/network/network_player_command.hpp"
#include "commands/command.hpp"
#include "commands/playback/playback.hpp"
#include "commands/playback/player_command.hpp"
#include "service/playback/playback_service.hpp"
#include "core/audio_player/audio_player.hpp"
#include "core/network_player/airplay/device.hpp"
#include "core/network_player/airplay/selected_receiver.hpp"
#include "core/network_player/network_players.hpp"
#include "core/network_player/upnp_control.hpp"
#include "helper/xml/xml.hpp"
#include "core/audio_player/preload.hpp"
#include "core/network_player/discovery.hpp"
#include "core/network_player/renderer_media_server.hpp"
#include "core/network_player/renderer_session.hpp"
#include "core/network_player/renderer_state.hpp"
#include "helper/task/runtime.hpp"
#include "platform/net/local_addresses.hpp"
#include "support/alsa_config.hpp"
#include "support/event_lines.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_http_server.hpp"
#include "support/airplay_sine_source.hpp"
#include "support/net_namespace.hpp"
#include "support/shairport_receiver.hpp"
#include "support/session_bus.hpp"
#include "support/test_support.hpp"
#include "support/tone_tenths.hpp"

namespace tavrelo::test {
namespace renderer_peer {

namespace fs = std::filesystem;
namespace np = core::network_player;
using namespace std::chrono_literals;

const char* kRendererAlsa = R"(
pcm.room_clk { type tavrelo_test rates [ 44100 ] formats [ "FLOAT_LE" ] channels [ 2 ] speed 1 }
pcm.room { type file slave.pcm "room_clk" file "@DIR@/room.raw" format "raw" truncate false hint { show on description "Test DAC" } }
)";

bool gmediarender_can_sound() {
    return run_process({"sh", "-c", "ls /usr/lib/*/gstreamer-1.0/libgstalsa.so"}).exit_code == 0;
}

// The frequency of each sounding tenth of a second of the left channel
// (upward zero crossings × 10), in order.
std::vector<double> tenths_of(const std::vector<unsigned char>& bytes) {
    std::vector<float> stereo(bytes.size() / sizeof(float));
    std::memcpy(stereo.data(), bytes.data(), stereo.size() * sizeof(float));
    return sounding_tenths(stereo);
}

// gmediarender on its own link, found by the search, with the events of
// the renderer output collected as the page would get them.
class RendererPeer : public ::testing::TestWithParam<std::string> {
protected:
    // Empty when the renderer runs and was found, else why it cannot.
    std::string start_renderer(const std::string& link, std::uint8_t subnet) {
        const bool rygel = GetParam() == "rygel";
        if (!gmediarender_can_sound()) return "GStreamer's ALSA output is not installed";
        if (run_process({"sh", "-c", std::string("command -v ") + (rygel ? "rygel" : "gmediarender")}).exit_code != 0)
            return GetParam() + " is not installed";
        const std::string address = "10." + std::to_string(subnet) + ".0.1";
        if (std::string why = add_namespace_link(link, address); !why.empty()) return why;
        platform::net::set_test_adapters(std::vector<platform::net::AdapterAddress>{{true, {10, subnet, 0, 1}}});
        alsa_ = std::make_unique<AlsaConfig>(kRendererAlsa);
        // The renderer inherits the test's ALSA configuration, and with it a
        // fresh home: GStreamer would rebuild its plugin registry there at
        // every start (seconds, past the start limit on a loaded machine).
        // One registry for every run of these tests instead.
        const std::string registry =
            (fs::temp_directory_path() / ("tavrelo-test-gstreamer-registry-" + std::to_string(::getuid()) + ".bin"))
                .string();
        if (rygel) {
            // Rygel's Playbin renderer alone, on a private session bus.
            bus_ = std::make_unique<SessionBus>();
            // Its own configuration is read from the configuration home only
            // (a file given with -c leaves the plug-in options unread).
            fs::create_directories(dir_ / "rygel");
            const fs::path conf = dir_ / "rygel" / "rygel.conf";
            std::ofstream(conf) << "[general]\nupnp-enabled=true\nenable-transcoding=false\n"
                                   "[MediaExport]\nenabled=false\n[External]\nenabled=false\n"
                                   "[MPRIS]\nenabled=false\n[Playbin]\nenabled=true\ntitle=Salon\n"
                                   "audio-sink=alsasink device=room\n";
            const std::string home = (dir_ / "rygel").string();
            if (!renderer_.start({"rygel", "-c", conf.string(), "-n", link, "-p", "49500"},
                                 dir_ / "renderer.log",
                                 {{"GST_REGISTRY", registry}, {"DBUS_SESSION_BUS_ADDRESS", bus_->address()},
                                  {"XDG_CONFIG_HOME", home},
                                  {"XDG_CACHE_HOME", home}, {"XDG_DATA_HOME", home}}))
                return "rygel cannot be started";
        } else {
            // Its sink holds a second of sound (GStreamer's default is a
            // fifth): on a loaded machine the renderer's decoding thread
            // may wait a quarter of a second for a core, and a sink that
            // runs dry meanwhile sounds silence into the capture. Its
            // network buffering stays off: it does not cover that wait.
            if (!renderer_.start({"gmediarender", "-I", link, "-f", "Salon", "-u",
                                  "5ee1c0de-0000-4000-8000-000000000045",
                                  "--gstout-audiopipe=alsasink device=room buffer-time=1000000", "--logfile=stderr"},
                                 dir_ / "renderer.log", {{"GST_REGISTRY", registry}}))
                return "gmediarender cannot be started";
            if (!renderer_.wait_ready([&] { return renderer_.log().find("Ready for rendering") != std::string::npos; }))
                return "gmediarender did not start on the namespace's link:\n" + renderer_.log();
        }
        std::vector<np::RendererDevice> found;
        if (!eventually([&] {
                found = np::discover_upnp_devices(1500ms);
                return !found.empty();
            }, 15s))
            return GetParam() + " was not found by the search:\n" + renderer_.log();
        helper::task::set_current_runtime(&runtime_);
        np::renderer_poll_interval_ms.store(100);
        core::audio_player::set_gapless_enabled(true);
        device_ = np::new_renderer_control(found.front());
        // Full volume, so that the tone check reads the tracks' own level:
        // rygel starts at about a tenth of it (the tone then reads as
        // silence).
        EXPECT_TRUE(device_.rendering_control_url);
        if (device_.rendering_control_url) {
            auto volume = np::upnp_soap_call(*device_.rendering_control_url, np::kRenderingControl, "SetVolume",
                                             {{"InstanceID", "0"}, {"Channel", "Master"}, {"DesiredVolume", "100"}},
                                             device_.client);
            EXPECT_TRUE(volume.ok()) << volume.error;
        }
        auto& slot = np::network_player_state();
        std::lock_guard lock(slot.mutex);
        slot.state = {};
        slot.state.selected = device_;
        return {};
    }
    void TearDown() override {
        np::network_play_generation().fetch_add(1);
        {
            auto& slot = np::network_player_state();
            std::lock_guard lock(slot.mutex);
            slot.state = {};
        }
        np::renderer_poll_interval_ms.store(500);
        service::playback::stop_local_player();
        np::airplay::select_airplay_receiver(std::nullopt);
        renderer_.stop();
        // The media server runs on this test's runtime, which would wait
        // for its listening socket forever.
        runtime_.block_on(np::stop_renderer_media_server(1s));
        runtime_.shutdown();
        helper::task::set_current_runtime(nullptr);
        platform::net::set_test_adapters(std::nullopt);
    }

    // Empty when gmediarender runs without an ALAC decoder, else why a
    // test of a track it cannot play cannot run.
    std::string start_renderer_without_alac(const std::string& link, std::uint8_t subnet) {
        if (GetParam() != "gmediarender") return "only gmediarender lacks the ALAC decoder";
        if (std::string why = start_renderer(link, subnet); !why.empty()) return why;
        if (run_process({"sh", "-c", "ls /usr/lib/*/gstreamer-1.0/libgstlibav.so"}).exit_code == 0)
            return "GStreamer's libav decoders are installed: gmediarender plays ALAC";
        return {};
    }
    // Thirty seconds of ALAC, which such a renderer cannot play.
    std::string alac_track() {
        const std::string path = (dir_ / "song.m4a").string();
        auto made = run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                 "sine=frequency=440:sample_rate=44100:duration=30", "-ac", "2", "-c:a", "alac", "-y", path});
        EXPECT_EQ(made.exit_code, 0) << made.err;
        return path;
    }
    std::string tone(const char* name, int frequency, int seconds) {
        const std::string path = (dir_ / name).string();
        auto r = run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                              "sine=frequency=" + std::to_string(frequency) + ":sample_rate=44100:duration=" +
                                  std::to_string(seconds),
                              "-ac", "2", "-c:a", "flac", "-y", path});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return path;
    }
    std::vector<std::string> events() const { return events_->lines(); }
    bool seen(const std::string& line) const {
        auto all = events();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    static std::string quoted(const std::string& text) { return boost::json::serialize(boost::json::value(text)); }

    TempDir dir_;
    std::unique_ptr<AlsaConfig> alsa_;
    std::unique_ptr<SessionBus> bus_;
    PeerProcess renderer_;
    np::RendererDevice device_;
    helper::task::Runtime runtime_{2, 4};
    std::shared_ptr<EventLines> events_ = std::make_shared<EventLines>();
    AppHandle app_{events_, &runtime_};
};

TEST_P(RendererPeer, TwoTracksPlayToTheEndWithTheGaplessHandOver) {
    TAVRELO_IN_NET_NAMESPACE();
    if (std::string why = start_renderer("tavrnd", 206); !why.empty()) GTEST_SKIP() << why;
    const std::string first = tone("first.flac", 440, 3);
    const std::string second = tone("second.flac", 660, 3);

    runtime_.block_on(service::playback::start_playback(&app_, first));
    // The page announces the next queue track once the play has started.
    np::prepare_next_on_renderer(second);
    const std::string ended = "playback-ended " + quoted(second);
    ASSERT_TRUE(eventually([&] { return seen(ended); }, 30s)) << ::testing::PrintToString(events())
                                                               << renderer_.log();
    EXPECT_EQ(events(), (std::vector<std::string>{"playback-preparing true", "playback-preparing false",
                                                  "track-advanced " + quoted(second), ended}))
        << renderer_.log();

    // Both tracks came from our media server, the second by the hand-over.
    const std::string log = renderer_.log();
    const auto port = np::renderer_media_port();
    ASSERT_TRUE(port);
    const std::string server = "http://10.206.0.1:" + std::to_string(*port) + "/stream/";
    if (GetParam() == "gmediarender") {
        EXPECT_NE(log.find("Set next uri to '" + server), std::string::npos) << log;
        // Only the play counts: binding the new link may fail a moment
        // before its addresses are ready, which gmediarender retries.
        const auto ready = log.find("Ready for rendering");
        ASSERT_NE(ready, std::string::npos) << log;
        EXPECT_EQ(log.find("Error", ready), std::string::npos) << log;
    }

    // What reached the renderer's output: three seconds of each tone, in
    // order.
    const auto tenths = tenths_of(alsa_->capture("room.raw"));
    ASSERT_GE(tenths.size(), 50u) << "sounding tenths\n" << renderer_.log();
    EXPECT_LE(tenths.size(), 62u);
    const auto change = std::find_if(tenths.begin(), tenths.end(), [](double f) { return f > 550; });
    ASSERT_GE(change - tenths.begin(), 10) << ::testing::PrintToString(tenths);
    ASSERT_GE(tenths.end() - change, 10) << ::testing::PrintToString(tenths);
    EXPECT_TRUE(std::all_of(tenths.begin() + 1, change - 1, [](double f) { return std::abs(f - 440) <= 20; }))
        << ::testing::PrintToString(tenths);
    EXPECT_TRUE(std::all_of(change + 1, tenths.end() - 1, [](double f) { return std::abs(f - 660) <= 20; }))
        << ::testing::PrintToString(tenths);
    EXPECT_NEAR(double(change - tenths.begin()), 30, 3);
    EXPECT_NEAR(double(tenths.end() - change), 30, 3);
}

// A play while a track plays, with no stop in between, replaces it: the
// renderer is handed the second track's link while the first sounds, plays
// it to its end, and the second ends with no failure and no end of the
// first. (The renderer restarts its sink for a new link, which the file
// capture of the test's ALSA device does not follow, so what it played is
// read from its own log.)
TEST_P(RendererPeer, APlayWhileATrackPlaysReplacesIt) {
    TAVRELO_IN_NET_NAMESPACE();
    if (std::string why = start_renderer("tavrnr", 211); !why.empty()) GTEST_SKIP() << why;
    const std::string first = tone("first.flac", 440, 30);
    const std::string second = tone("second.flac", 660, 3);

    runtime_.block_on(service::playback::start_playback(&app_, first));
    ASSERT_TRUE(eventually([&] { return tenths_of(alsa_->capture("room.raw")).size() >= 10; }, 30s))
        << ::testing::PrintToString(events()) << renderer_.log();
    runtime_.block_on(service::playback::start_playback(&app_, second));
    const std::string ended = "playback-ended " + quoted(second);
    ASSERT_TRUE(eventually([&] { return seen(ended); }, 30s)) << ::testing::PrintToString(events())
                                                               << renderer_.log();
    EXPECT_EQ(events(), (std::vector<std::string>{"playback-preparing true", "playback-preparing false",
                                                  "playback-preparing true", "playback-preparing false", ended}))
        << renderer_.log();

    // The second link came while the first played, and the renderer played
    // it through its three seconds to the end of its stream.
    const std::string log = renderer_.log();
    const auto port = np::renderer_media_port();
    ASSERT_TRUE(port);
    const std::string server = "Set uri to 'http://10.211.0.1:" + std::to_string(*port) + "/stream/";
    const auto first_uri = log.find(server);
    ASSERT_NE(first_uri, std::string::npos) << log;
    const auto second_uri = log.find(server, first_uri + 1);
    ASSERT_NE(second_uri, std::string::npos) << log;
    EXPECT_EQ(log.find("TransportState: STOPPED", first_uri), log.find("TransportState: STOPPED", second_uri))
        << "the first track was stopped before the second came\n" << log;
    const auto position = log.find("RelativeTimePosition: 0:00:02", second_uri);
    EXPECT_NE(position, std::string::npos) << log;
    EXPECT_NE(log.find("End-of-stream", position), std::string::npos) << log;
    EXPECT_EQ(log.find(server, second_uri + 1), std::string::npos) << "a third link was sent\n" << log;
}

TEST_P(RendererPeer, ARendererKilledMidTrackIsReportedLostAndPlaybackStops) {
    TAVRELO_IN_NET_NAMESPACE();
    if (std::string why = start_renderer("tavrnk", 207); !why.empty()) GTEST_SKIP() << why;
    const std::string track = tone("long.flac", 440, 60);
    LogCapture log;
    runtime_.block_on(service::playback::start_playback(&app_, track));
    ASSERT_TRUE(eventually([&] { return seen("playback-preparing false"); }, 20s)) << renderer_.log();
    renderer_.kill_now();

    const std::string lost = "network-player-lost \"Salon\"";
    ASSERT_TRUE(eventually([&] { return seen(lost); }, 20s)) << ::testing::PrintToString(events());
    // The stop the page then sends ends the session, though the renderer
    // cannot hear it.
    runtime_.block_on(service::playback::stop_playback());
    {
        auto& slot = np::network_player_state();
        std::lock_guard lock(slot.mutex);
        EXPECT_TRUE(slot.state.stop_requested);
        EXPECT_FALSE(slot.state.current_track);
    }
    // Reported once, with no end and no failure of the track besides.
    const auto settled = events();
    EXPECT_EQ(settled, (std::vector<std::string>{"playback-preparing true", "playback-preparing false", lost}));
    const auto messages = log.messages("tavrelo_lib::core::network_player::session");
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "📡 Salon ne répond plus"), 1)
        << ::testing::PrintToString(messages);
}

// gmediarender without an ALAC decoder says PLAYING at 0:00 for ever: the
// track ends with its error, so that the queue goes on as after a local
// track that fails. Then the renderer freezes (SIGSTOP: its sockets stay,
// nothing answers): each command reports the failure within one time limit,
// the stop too (the session ends on this side, but the renderer may play
// on), and a play fails within one limit, not after a stop and a retry.
TEST_P(RendererPeer, ATrackItCannotPlayEndsWithItsErrorAndAFrozenRendererFailsEachCommand) {
    TAVRELO_IN_NET_NAMESPACE();
    if (std::string why = start_renderer_without_alac("tavrna", 212); !why.empty()) GTEST_SKIP() << why;
    np::renderer_stuck_after_ms.store(2000);
    const std::string alac = alac_track();
    runtime_.block_on(service::playback::start_playback(&app_, alac));
    const std::string ended = "playback-ended " + quoted(alac);
    ASSERT_TRUE(eventually([&] { return seen(ended); }, 40s)) << ::testing::PrintToString(events()) << renderer_.log();
    auto lines = events();
    const auto error = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("playback-error "); });
    ASSERT_NE(error, lines.end()) << ::testing::PrintToString(lines);
    EXPECT_NE(error->find("Salon ne parvient pas à lire ce morceau"), std::string::npos) << *error;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), ended), 1);
    EXPECT_LT(error - lines.begin(), std::find(lines.begin(), lines.end(), ended) - lines.begin());
    np::renderer_stuck_after_ms.store(10'000);

    const std::string track = tone("long.flac", 440, 60);
    runtime_.block_on(service::playback::start_playback(&app_, track));
    ASSERT_TRUE(eventually([&] {
        const auto all = events();
        return std::count(all.begin(), all.end(), "playback-preparing false") >= 2;
    }, 20s)) << ::testing::PrintToString(events()) << renderer_.log();
    ASSERT_TRUE(renderer_.freeze()) << renderer_.log();
    const commands::CommandArgs no_args("pause_play", boost::json::object{}, false);
    commands::CommandContext ctx{no_args, nullptr, &app_};
    const auto limit = np::kRendererRequestLimit + 1500ms;
    for (const std::string command : {"pause_play", "seek_to", "set_volume", "stop_play"}) {
        SCOPED_TRACE(command);
        const auto started = std::chrono::steady_clock::now();
        std::string failure;
        try {
            if (command == "pause_play") runtime_.block_on(commands::playback::pause_play(ctx));
            else if (command == "seek_to") runtime_.block_on(commands::playback::seek_to(ctx, {12.0}));
            else if (command == "stop_play") runtime_.block_on(commands::playback::stop_play(ctx));
            else if (auto error = runtime_.block_on(service::playback::set_playback_volume(20))) throw commands::CommandError(*error);
        } catch (const commands::CommandError& e) {
            failure = e.what();
        }
        EXPECT_FALSE(failure.empty()) << "the renderer did not answer, yet the command succeeded";
        EXPECT_LT(std::chrono::steady_clock::now() - started, limit);
    }
    {
        // The session has ended on this side all the same.
        auto& slot = np::network_player_state();
        std::lock_guard lock(slot.mutex);
        EXPECT_TRUE(slot.state.stop_requested);
        EXPECT_FALSE(slot.state.current_track);
    }
    const std::size_t before = events().size();
    const auto started = std::chrono::steady_clock::now();
    runtime_.block_on(service::playback::start_playback(&app_, alac));
    EXPECT_LT(std::chrono::steady_clock::now() - started, limit);
    lines = events();
    ASSERT_GT(lines.size(), before);
    EXPECT_TRUE(lines.back().starts_with("network-player-error ")) << ::testing::PrintToString(lines);
    renderer_.thaw();
}

// A track the renderer cannot play, with the next queue track handed over
// to it: the progress keeps the failed track's own figures (never the next
// one's duration) until its error and its end, and the next track then
// plays when the page asks for it.
TEST_P(RendererPeer, ATrackItCannotPlayKeepsItsOwnProgressAndTheNextTrackPlays) {
    TAVRELO_IN_NET_NAMESPACE();
    if (std::string why = start_renderer_without_alac("tavrnx", 213); !why.empty()) GTEST_SKIP() << why;
    np::renderer_stuck_after_ms.store(2000);
    struct Restore {
        ~Restore() { np::renderer_stuck_after_ms.store(10'000); }
    } restore;
    const std::string alac = alac_track();
    const std::string next = tone("next.flac", 660, 7);
    runtime_.block_on(service::playback::start_playback(&app_, alac));
    np::prepare_next_on_renderer(next);
    const std::string ended = "playback-ended " + quoted(alac);
    const commands::CommandArgs no_args("get_progress", boost::json::object{}, false);
    commands::CommandContext ctx{no_args, nullptr, &app_};
    std::vector<double> durations;
    ASSERT_TRUE(eventually([&] {
        const auto progress = runtime_.block_on(commands::playback::get_progress(ctx)).as_array();
        durations.push_back(progress.at(1).to_number<double>());
        return seen(ended);
    }, 40s)) << ::testing::PrintToString(events()) << renderer_.log();
    EXPECT_TRUE(std::all_of(durations.begin(), durations.end(), [](double d) { return d == 0 || std::abs(d - 30) < 0.5; }))
        << ::testing::PrintToString(durations);
    EXPECT_FALSE(seen("track-advanced " + quoted(next))) << ::testing::PrintToString(events()) << renderer_.log();

    // The page moves on to the next track, the last of the queue, which
    // plays to its end.
    np::renderer_stuck_after_ms.store(10'000);
    np::prepare_next_on_renderer(std::nullopt);
    runtime_.block_on(service::playback::start_playback(&app_, next));
    ASSERT_TRUE(eventually([&] { return seen("playback-ended " + quoted(next)); }, 30s))
        << ::testing::PrintToString(events()) << renderer_.log();
    auto lines = events();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("playback-error "); }), 1)
        << ::testing::PrintToString(lines) << renderer_.log();
}

// The renderer's volume changed by another control point comes back to the
// page's slider, also to a level shown before; the slider's own changes do
// not come back.
TEST_P(RendererPeer, AVolumeSetFromAnotherControlPointReachesTheSlider) {
    TAVRELO_IN_NET_NAMESPACE();
    if (std::string why = start_renderer("tavrvl", 210); !why.empty()) GTEST_SKIP() << why;
    const std::string track = tone("long.flac", 440, 60);
    runtime_.block_on(service::playback::set_playback_volume(30));
    runtime_.block_on(service::playback::start_playback(&app_, track));
    ASSERT_TRUE(eventually([&] { return seen("playback-preparing false"); }, 20s)) << renderer_.log();
    const auto other_control_point = [&](int level) {
        auto r = np::upnp_soap_call(*device_.rendering_control_url, np::kRenderingControl, "SetVolume",
                                    {{"InstanceID", "0"}, {"Channel", "Master"},
                                     {"DesiredVolume", std::to_string(level)}},
                                    device_.client);
        ASSERT_TRUE(r.ok()) << r.error;
    };
    // The monitor has read the slider's own level.
    const auto read_by_poll = [&](std::uint8_t level) {
        return eventually([&] {
            auto& slot = np::network_player_state();
            std::lock_guard lock(slot.mutex);
            return slot.state.volume_read == level;
        }, 10s);
    };
    ASSERT_TRUE(read_by_poll(30));
    other_control_point(65);
    ASSERT_TRUE(eventually([&] { return seen("network-player-volume 65"); }, 10s)) << ::testing::PrintToString(events());
    runtime_.block_on(service::playback::set_playback_volume(45));
    ASSERT_TRUE(read_by_poll(45));
    other_control_point(20);
    ASSERT_TRUE(eventually([&] { return seen("network-player-volume 20"); }, 10s)) << ::testing::PrintToString(events());
    // Back to a level it had shown before.
    other_control_point(65);
    ASSERT_TRUE(eventually([&] {
        const auto all = events();
        return std::count(all.begin(), all.end(), "network-player-volume 65") == 2;
    }, 10s)) << ::testing::PrintToString(events());
    runtime_.block_on(service::playback::stop_playback());
    std::vector<std::string> volumes;
    for (const auto& e : events())
        if (e.starts_with("network-player-volume")) volumes.push_back(e);
    EXPECT_EQ(volumes, (std::vector<std::string>{"network-player-volume 65", "network-player-volume 20",
                                                 "network-player-volume 65"}));
}

// A station played on the renderer: the renderer fetches the stream itself
// (from a station of the test's own on 127.0.0.1) and the monitor follows it.
TEST_P(RendererPeer, ARadioStationPlaysOnTheRendererFromItsOwnAddress) {
    TAVRELO_IN_NET_NAMESPACE();
    if (std::string why = start_renderer("tavrrd", 208); !why.empty()) GTEST_SKIP() << why;
    const std::string mp3 = (dir_ / "sine.mp3").string();
    auto made = run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=44100:duration=10", "-ac", "2", "-c:a", "libmp3lame",
                             "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0", "-y", mp3});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    IcyStation station;
    station.audio = file_text(mp3);
    station.set_title("Song A");
    // A real station's burst on connect: the renderer starts sounding at
    // once, and a run that comes a moment late would otherwise leave a gap.
    station.burst_bytes = 3 * station.bytes_per_second;
    LoopbackHttpServer server([&](const SeenRequest& r, LoopbackConnection& c) { station.serve(r, c); });

    const auto error = np::play_radio_on_renderer(
        &app_, np::RendererRadio{server.url("/live.mp3"), "Test FM", std::string("MP3"), std::nullopt},
        std::string(service::playback::kLiveRadioPath));
    ASSERT_FALSE(error) << *error;
    ASSERT_TRUE(eventually([&] { return seen("playback-preparing false"); }, 20s))
        << ::testing::PrintToString(events()) << renderer_.log();
    // The renderer reports playing before it has fetched the stream.
    EXPECT_TRUE(eventually([&] { return station.connections.load() >= 1; }, 10s)) << renderer_.log();
    // Two seconds of the station's tone reach the renderer's output.
    ASSERT_TRUE(eventually([&] { return tenths_of(alsa_->capture("room.raw")).size() >= 20; }, 20s))
        << renderer_.log();
    // The first tenth holds the decoder's lead-in, whose faint ripple
    // crosses zero often; the steady window after it is the tone. A run the
    // renderer's sink was starved of (it then sounds silence) may spoil a
    // tenth or two, never the whole: a stream played at a wrong rate would
    // move them all.
    auto steady = tenths_of(alsa_->capture("room.raw"));
    steady.erase(steady.begin());
    const auto on_tone = std::count_if(steady.begin(), steady.end(), [](double f) { return std::abs(f - 440) <= 20; });
    EXPECT_GE(double(on_tone), 0.9 * double(steady.size())) << ::testing::PrintToString(steady);
    std::nth_element(steady.begin(), steady.begin() + steady.size() / 2, steady.end());
    EXPECT_NEAR(steady[steady.size() / 2], 440, 20) << "median";
    runtime_.block_on(service::playback::stop_playback());
    // A live station never ends by itself: no end, no failure.
    EXPECT_EQ(events(), (std::vector<std::string>{"playback-preparing true", "playback-preparing false"}));
    station.stop = true;
}

// The output moves from a renderer that plays to an AirPlay receiver
// (shairport-sync, advertised by an avahi of its own on the loopback): the
// renderer is stopped and forgotten, and the next track goes to the
// receiver.
TEST_P(RendererPeer, SwitchingFromAPlayingRendererToAnAirPlayReceiver) {
    TAVRELO_IN_NET_NAMESPACE();
    if (const auto why = ShairportReceiver::unavailable(); !why.empty()) GTEST_SKIP() << why;
    if (std::string why = start_renderer("tavrap", 209); !why.empty()) GTEST_SKIP() << why;
    // The renderer's link for the stream addresses, the loopback for the
    // receiver's advertisement.
    platform::net::set_test_adapters(
        std::vector<platform::net::AdapterAddress>{{true, {10, 209, 0, 1}}, {true, {127, 0, 0, 1}}});
    fs::create_directories(dir_ / "shairport");
    ShairportReceiver receiver(dir_ / "shairport", "Chambre");
    SlotReset airplay_reset;
    std::optional<np::airplay::AirPlayReceiver> found;
    ASSERT_TRUE(eventually([&] {
        for (const auto& r : np::airplay::discover_airplay_receivers(1s))
            if (r.name == "Chambre") found = r;
        return found.has_value();
    }, 15s)) << receiver.log();

    runtime_.block_on(service::playback::start_playback(&app_, tone("long.flac", 440, 60)));
    ASSERT_TRUE(eventually([&] { return seen("playback-preparing false"); }, 20s)) << renderer_.log();

    // The change of output, as the selection command makes it.
    runtime_.block_on(commands::network::hand_over_playback_session());
    runtime_.block_on(commands::network::open_renderer_session(np::NetworkPlayer(*found)));
    EXPECT_FALSE(np::renderer_selected());
    ASSERT_TRUE(np::airplay::current_airplay_receiver());
    EXPECT_EQ(np::airplay::current_airplay_receiver()->id, found->id);
    auto transport = [&] {
        auto info = np::upnp_soap_call(device_.avtransport_control_url, np::kAvTransport, "GetTransportInfo",
                                       {{"InstanceID", "0"}}, device_.client);
        return info.ok() ? helper::xml::xml_first_text(*info.body, "CurrentTransportState").value_or("") : info.error;
    };
    EXPECT_TRUE(eventually([&] { return transport() == "STOPPED"; }, 10s)) << transport();

    // The next track plays on the local player, whose output is now the
    // receiver: a second of the tone reaches it.
    auto& slot = core::audio_player::player_slot();
    {
        std::lock_guard lock(slot.mutex);
        if (!slot.player)
            slot.player = std::make_shared<core::audio_player::PlayerFlags>();
        slot.player->volume.store(100);
        std::lock_guard device_lock(slot.player->device_name.mutex);
        slot.player->device_name.name = "Test DAC";
    }
    runtime_.block_on(service::playback::start_playback(&app_, tone("next.flac", 440, 10)));
    auto sounding = [&] {
        const auto pcm = receiver.pcm();
        return std::count_if(pcm.begin(), pcm.end(), [](std::int16_t v) { return std::abs(v) >= 100; }) >= 2 * 44100;
    };
    EXPECT_TRUE(eventually(sounding, 20s)) << receiver.pcm().size() << " samples\n" << receiver.log();
    runtime_.block_on(service::playback::stop_playback());
    // The renderer's monitor ended with the switch: nothing from it since.
    for (const auto& line : events()) EXPECT_EQ(line.find("network-player"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Renderers, RendererPeer, ::testing::Values("gmediarender"),
                         [](const auto& info) { return info.param; });

}  // namespace renderer_peer
}  // namespace tavrelo::test
