// The sender against a real receiver, shairport-sync, inside the test's
// network namespace: found through its avahi advertisement, a session set
// up, the audio it plays compared with what was sent, then pause, close and
// a receiver killed mid-stream.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/audio_player/output/backend.hpp"
#include "core/audio_player/output_callbacks.hpp"
#include "core/audio_player/track_cells.hpp"
#include "core/network_player/airplay/device.hpp"
#include "core/network_player/airplay/sender.hpp"
#include "core/settings_manager/settings_manager.hpp"
#include "core/network_player/airplay/session.hpp"
#include "app/app_handle.hpp"
#include "core/network_player/airplay/airplay_switch.hpp"
#include "support/airplay_sine_source.hpp"
#include "support/event_lines.hpp"
#include "support/log_capture.hpp"
#include "support/net_namespace.hpp"
#include "support/scoped_env.hpp"
#include "support/shairport_receiver.hpp"
#include "core/audio_player/audio_player.hpp"
#include "core/audio_player/player.hpp"
#include "core/audio_player/preload.hpp"
#include "helper/task/runtime.hpp"
#include "support/own_player.hpp"
#include "support/test_support.hpp"

namespace tavrelo::core::network_player::airplay {
namespace {

using namespace std::chrono_literals;

struct PeerLoopClock {
    ~PeerLoopClock() { airplay_loop_clock_offset.store(0); }
    void advance(std::chrono::nanoseconds by) { airplay_loop_clock_offset.fetch_add(by.count()); }
};

std::shared_ptr<AirPlayShared> peer_slot_shared() {
    auto& slot = airplay_session_slot();
    std::lock_guard lock(slot.mutex);
    return slot.entry ? slot.entry->shared : nullptr;
}

std::optional<AirPlaySessionEntry> take_peer_session() {
    auto& slot = airplay_session_slot();
    std::lock_guard lock(slot.mutex);
    std::optional<AirPlaySessionEntry> entry = std::move(slot.entry);
    slot.entry.reset();
    return entry;
}

// Frames of stereo sine that the receiver played, from its first sound, and how many of their samples equal the sine's. The receiver
// starts at some frame of the source (the sine repeats every 441 frames);
// where a comparison breaks, the alignment is looked for again nearby, so
// a frame the receiver dropped or added costs only that frame.
struct PlayedComparison {
    std::size_t compared = 0;
    std::size_t equal = 0;
};

PlayedComparison compare_with_sine(const std::vector<std::int16_t>& pcm, std::size_t frames_wanted) {
    PlayedComparison out;
    const std::size_t frames = pcm.size() / 2;
    // The receiver fills the time before the stream with dithered silence
    // (samples of 0 and -1): the sound starts at the first louder frame.
    std::size_t first = 0;
    while (first < frames && std::abs(pcm[2 * first]) < 100 && std::abs(pcm[2 * first + 1]) < 100) ++first;
    auto matches = [&](std::size_t at, std::uint64_t k, std::size_t run) {
        for (std::size_t i = 0; i < run; ++i) {
            if (at + i >= frames) return false;
            for (int c = 0; c < 2; ++c)
                if (pcm[2 * (at + i) + static_cast<std::size_t>(c)] != test::SineSource::value(k + i, c)) return false;
        }
        return true;
    };
    auto align = [&](std::size_t at, std::uint64_t from, std::uint64_t to) -> std::optional<std::uint64_t> {
        for (std::uint64_t k = from; k < to; ++k)
            if (matches(at, k, 32)) return k;
        return std::nullopt;
    };
    auto k = align(first, 0, 441);
    if (!k) {
        out.compared = frames_wanted * 2;
        return out;
    }
    std::uint64_t expected = *k;
    const std::size_t end = std::min(frames, first + frames_wanted);
    for (std::size_t at = first; at < end; ++at, ++expected) {
        for (int c = 0; c < 2; ++c) {
            ++out.compared;
            out.equal += pcm[2 * at + static_cast<std::size_t>(c)] == test::SineSource::value(expected, c);
        }
        if (!matches(at, expected, 1) && at + 32 < end)
            if (auto again = align(at + 1, expected + 441 - 8, expected + 441 + 9)) expected = *again - 1;
    }
    return out;
}

// The peer on 127.0.0.1 as the sender takes it, without its advertisement.
AirPlayReceiver loopback_receiver(const std::string& name, std::uint16_t port) {
    AirPlayReceiver receiver;
    receiver.id = "airplay:" + name;
    receiver.name = name;
    receiver.address = {127, 0, 0, 1};
    receiver.port = port;
    return receiver;
}

// A session with `receiver` that plays `sine`, its volume at `slider`.
std::variant<std::uint64_t, std::string> open_sine_session(const AirPlayReceiver& receiver, test::SineSource& sine,
                                                           std::shared_ptr<std::atomic<std::uint8_t>> slider) {
    AirPlaySource source = sine.make();
    source.volume = std::move(slider);
    return open_airplay_session(receiver, std::move(source));
}

class AirPlayRealReceiver : public ::testing::TestWithParam<bool> {};

TEST_P(AirPlayRealReceiver, PlaysOurStreamPausesClosesAndNoticesALoss) {
    TAVRELO_IN_NET_NAMESPACE();
    if (const auto why = test::ShairportReceiver::unavailable(); !why.empty()) GTEST_SKIP() << why;
    const bool encrypted = GetParam();
    test::TempDir dir;
    test::ShairportReceiver peer(dir.path(), "Salon Test");
    test::SlotReset reset;
    test::LogCapture log;

    // Found through its advertisement; it offers both clear and RSA
    // encryption, and we take clear when it is offered.
    std::optional<AirPlayReceiver> found;
    ASSERT_TRUE(test::eventually(
        [&] {
            for (const auto& r : discover_airplay_receivers(1s))
                if (r.name == "Salon Test") found = r;
            return found.has_value();
        },
        15s))
        << peer.log();
    EXPECT_TRUE(found->id.starts_with("airplay:")) << found->id;
    EXPECT_TRUE(found->id.ends_with("@Salon Test")) << found->id;
    EXPECT_EQ(found->address, (Ipv4{127, 0, 0, 1}));
    EXPECT_EQ(found->port, peer.rtsp_port());
    EXPECT_FALSE(found->encrypted);
    AirPlayReceiver receiver = *found;
    receiver.encrypted = encrypted;

    test::SineSource sine;
    auto opened = open_airplay_session(receiver, sine.make());
    ASSERT_TRUE(std::holds_alternative<std::uint64_t>(opened)) << std::get<std::string>(opened) << peer.log();

    // Two seconds of sound after the receiver's own latency.
    constexpr std::size_t kFrames = 2 * 44100;
    auto sounding = [&] {
        const auto pcm = peer.pcm();
        const auto first = std::find_if(pcm.begin(), pcm.end(), [](std::int16_t v) { return std::abs(v) >= 100; });
        return static_cast<std::size_t>(pcm.end() - first) / 2 >= kFrames + 4410;
    };
    ASSERT_TRUE(test::eventually(sounding, 20s)) << peer.pcm().size() << " samples\n" << peer.log();
    const auto played = compare_with_sine(peer.pcm(), kFrames);
    ASSERT_GT(played.compared, 0u);
    EXPECT_GE(static_cast<double>(played.equal), 0.99 * static_cast<double>(played.compared))
        << played.equal << " of " << played.compared;

    // Pause: the receiver is flushed and the source rewound.
    sine.paused->store(true);
    ASSERT_TRUE(test::eventually([&] { return peer.log().find("FLUSH") != std::string::npos; })) << peer.log();
    ASSERT_TRUE(test::eventually([&] { return sine.flush->load(); }));
    sine.paused->store(false);

    // Close: TEARDOWN reaches the receiver.
    auto entry = take_peer_session();
    ASSERT_TRUE(entry);
    stop_airplay_session(std::move(*entry));
    ASSERT_TRUE(test::eventually([&] { return peer.log().find("TEARDOWN") != std::string::npos; })) << peer.log();
    EXPECT_TRUE(log.contains("📡 AirPlay : session fermée"));

    // A receiver killed mid-stream: the next keep-alive fails, the session
    // ends and local playback is stopped.
    test::SineSource again;
    PeerLoopClock loop_clock;
    auto reopened = open_airplay_session(receiver, again.make());
    ASSERT_TRUE(std::holds_alternative<std::uint64_t>(reopened)) << std::get<std::string>(reopened) << peer.log();
    ASSERT_TRUE(test::eventually([&] { return again.frames->load() > 44100; }));
    peer.kill();
    loop_clock.advance(10s);
    ASSERT_TRUE(test::eventually([&] { return peer_slot_shared() && peer_slot_shared()->ended.load(); }));
    EXPECT_TRUE(again.stop->load());
    EXPECT_TRUE(log.contains("📡 AirPlay : session perdue avec Salon Test ("));
}

// The RMS level in dB of interleaved 16-bit stereo, as sox's stats measure
// it over both channels.
double sox_rms_db(const std::filesystem::path& dir, const std::vector<std::int16_t>& pcm) {
    const auto raw = dir / "level.raw";
    {
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
    }
    const auto r = test::run_process(
        {"sox", "-t", "raw", "-r", "44100", "-e", "signed-integer", "-b", "16", "-c", "2", "-L", raw.string(), "-n", "stats"});
    const auto at = r.err.find("RMS lev dB");
    if (r.exit_code != 0 || at == std::string::npos) return std::nan("");
    return std::strtod(r.err.c_str() + at + 10, nullptr);
}

// The slider sets shairport-sync's own volume: at full slider its pipe
// output is as loud as the source, lower slider values are quieter, and 0
// mutes it.
TEST(AirPlayRealReceiverVolume, TheReceiversLevelFollowsTheSlider) {
    TAVRELO_IN_NET_NAMESPACE();
    if (const auto why = test::ShairportReceiver::unavailable(); !why.empty()) GTEST_SKIP() << why;
    if (test::run_process({"sh", "-c", "command -v sox"}).exit_code != 0) GTEST_SKIP() << "sox is not installed";
    test::TempDir dir;
    test::ShairportReceiver peer(dir.path(), "Salon Volume", true);
    test::SlotReset reset;
    const AirPlayReceiver receiver = loopback_receiver("Salon Volume", peer.rtsp_port());

    test::SineSource sine;
    auto slider = std::make_shared<std::atomic<std::uint8_t>>(100);
    auto opened = open_sine_session(receiver, sine, slider);
    ASSERT_TRUE(std::holds_alternative<std::uint64_t>(opened)) << std::get<std::string>(opened) << peer.log();

    // The level of the last half second once `more` frames have come out
    // after the last reading (enough for a change to reach the pipe).
    constexpr std::size_t kWindow = 44100 / 2;
    std::size_t read_up_to = 0;
    const auto level_after = [&](std::size_t more) {
        std::vector<std::int16_t> pcm;
        const bool grew = test::eventually(
            [&] {
                pcm = peer.pcm();
                return pcm.size() / 2 >= read_up_to + more;
            },
            20s);
        read_up_to = pcm.size() / 2;
        if (!grew) return std::nan("");
        return sox_rms_db(dir.path(), std::vector<std::int16_t>(pcm.end() - 2 * kWindow, pcm.end()));
    };
    // The receiver's dithered silence before the stream does not count.
    ASSERT_TRUE(test::eventually(
        [&] {
            const auto pcm = peer.pcm();
            return std::find_if(pcm.begin(), pcm.end(), [](std::int16_t v) { return std::abs(v) >= 100; }) != pcm.end();
        },
        20s))
        << peer.log();
    read_up_to = peer.pcm().size() / 2;
    std::vector<std::int16_t> reference;
    for (std::uint64_t f = 0; f < kWindow; ++f)
        for (int c = 0; c < 2; ++c) reference.push_back(test::SineSource::value(f, c));
    const double source_db = sox_rms_db(dir.path(), reference);
    ASSERT_FALSE(std::isnan(source_db));

    // After a slider move, the level of each new half second until it is
    // `reached` or 30 s have passed: how long the change takes to come out
    // of the receiver's buffer depends on the machine's load.
    const auto level_reaching = [&](auto reached) {
        double level = std::nan("");
        test::eventually(
            [&] {
                level = level_after(kWindow);
                return reached(level);
            },
            30s);
        return level;
    };
    const double full = level_after(44100);
    EXPECT_NEAR(full, source_db, 0.5) << peer.log();
    slider->store(50);
    const double half = level_reaching([&](double l) { return l < full - 6.0; });
    EXPECT_LT(half, full - 6.0) << half;
    slider->store(20);
    const double low = level_reaching([&](double l) { return l < half - 3.0; });
    EXPECT_LT(low, half - 3.0) << low;
    slider->store(0);
    const double muted = level_reaching([](double l) { return l < -60.0; });
    EXPECT_LT(muted, -60.0);  // sox says -inf for digital silence
}

// A volume changed on the receiver's side (through its own D-Bus
// interface, as its remote would) comes back over the remote-control
// server it found by its DNS-SD name: the slider takes it, the receiver is
// set to it by the sender, and the page is told.
TEST(AirPlayRealReceiverVolume, AVolumeSetOnTheReceiverReachesTheSlider) {
    TAVRELO_IN_NET_NAMESPACE();
    if (const auto why = test::ShairportReceiver::unavailable(); !why.empty()) GTEST_SKIP() << why;
    if (test::run_process({"sh", "-c", "command -v busctl"}).exit_code != 0) GTEST_SKIP() << "busctl is not installed";
    test::TempDir dir;
    test::ShairportReceiver peer(dir.path(), "Salon Télécommande", true, std::nullopt, true);
    std::filesystem::create_directories(dir.path() / "home");
    test::ScopedEnv bus({{"DBUS_SYSTEM_BUS_ADDRESS", peer.bus_address()}, {"HOME", (dir.path() / "home").string()}});
    test::LogCapture log;
    // The process's handle is set once; another test of this process may
    // have set it first, and its events are then not ours to read.
    static const auto sink = std::make_shared<test::EventLines>();
    static AppHandle app(sink, nullptr);
    const bool ours = AIRPLAY_APP_HANDLE.set(&app) || AIRPLAY_APP_HANDLE.get() == &app;
    test::SlotReset reset;
    const AirPlayReceiver receiver = loopback_receiver("Salon Télécommande", peer.rtsp_port());

    test::SineSource sine;
    auto slider = std::make_shared<std::atomic<std::uint8_t>>(80);
    auto opened = open_sine_session(receiver, sine, slider);
    ASSERT_TRUE(std::holds_alternative<std::uint64_t>(opened)) << std::get<std::string>(opened) << peer.log();
    const auto receiver_at = [&](double db) { return test::eventually([&] { return peer.applied_volume(db); }, 20s); };
    ASSERT_TRUE(receiver_at(airplay_volume_db(80))) << peer.log();

    // The receiver finds the server a moment after the session's first
    // request: until then its call goes nowhere, and is made again.
    ASSERT_TRUE(test::eventually([&] {
        peer.remote_call("SetAirplayVolume", "d", "-15");
        return slider->load() == 50;
    }, 20s)) << int(slider->load()) << ::testing::PrintToString(log.messages()) << peer.log();
    EXPECT_TRUE(receiver_at(-15.0)) << peer.log();
    EXPECT_EQ(peer.remote_call("VolumeDown"), 0);
    EXPECT_TRUE(test::eventually([&] { return slider->load() == 45; }, 10s)) << int(slider->load());
    EXPECT_TRUE(receiver_at(airplay_volume_db(45))) << peer.log();
    // Its advanced remote reads the session's volume and speakers first,
    // then sets its own speaker.
    EXPECT_EQ(peer.remote_call("AdvancedRemoteControl.SetVolume", "i", "30"), 0);
    EXPECT_TRUE(test::eventually([&] { return slider->load() == 30; }, 10s)) << int(slider->load()) << peer.log();
    EXPECT_TRUE(receiver_at(airplay_volume_db(30))) << peer.log();
    // The next start begins at the receiver's last volume.
    EXPECT_TRUE(test::eventually([] { return settings_manager::load_config().volume_initial == 30; }, 10s))
        << int(settings_manager::load_config().volume_initial);
    if (ours) {
        std::vector<std::string> volumes;
        for (const auto& line : sink->lines())
            if (line.starts_with("network-player-volume")) volumes.push_back(line);
        EXPECT_EQ(volumes, (std::vector<std::string>{"network-player-volume 50", "network-player-volume 45",
                                                     "network-player-volume 30"}));
    }
}

// At the program's exit the session ends within a second with a TEARDOWN
// the receiver reads, and its remote-control service is withdrawn (the
// receiver is told the port is gone).
TEST(AirPlayRealReceiverExit, TheSessionEndsWithATeardownAndItsRemoteControlGoes) {
    TAVRELO_IN_NET_NAMESPACE();
    if (const auto why = test::ShairportReceiver::unavailable(); !why.empty()) GTEST_SKIP() << why;
    test::TempDir dir;
    test::ShairportReceiver peer(dir.path(), "Salon Sortie", false, std::nullopt, true);
    test::ScopedEnv bus({{"DBUS_SYSTEM_BUS_ADDRESS", peer.bus_address()}});
    test::SineSource sine;
    // The program's exit is its player's end.
    std::optional<audio_player::Player> player(std::in_place);
    std::optional<audio_player::CurrentPlayer> current(std::in_place, *player);
    auto opened = open_sine_session(loopback_receiver("Salon Sortie", peer.rtsp_port()), sine,
                                    std::make_shared<std::atomic<std::uint8_t>>(60));
    ASSERT_TRUE(std::holds_alternative<std::uint64_t>(opened)) << std::get<std::string>(opened) << peer.log();
    const auto port_found = [&] {
        const std::string log = peer.log();
        const auto at = log.find("dacp_monitor_port_update_callback");
        return at != std::string::npos && log.find(" and port number 0.", at) == std::string::npos;
    };
    ASSERT_TRUE(test::eventually(port_found, 20s)) << peer.log();

    const auto begin = std::chrono::steady_clock::now();
    current.reset();
    player.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
    EXPECT_TRUE(test::eventually([&] { return peer.log().find("\"TEARDOWN\"") != std::string::npos; }, 5s))
        << peer.log();
    EXPECT_TRUE(test::eventually([&] { return peer.log().find(" and port number 0.") != std::string::npos; }, 10s))
        << peer.log();
}

// A source as the engine gives it (no rewind, no flush of its own) whose
// every frame says its own number: left 1000 + number % 16384, right 1000 +
// number / 16384, so what the receiver played can be read back frame by
// frame and told apart from its dithered silence.
struct CountingSource {
    std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint64_t>> frames = std::make_shared<std::atomic<std::uint64_t>>(0);

    AirPlaySource make() {
        AirPlaySource s;
        s.paused = paused;
        s.stop_requested = stop;
        s.frame_position = frames;
        s.reader = [f = frames](std::span<float> out) {
            const std::uint64_t start = f->load();
            for (std::size_t i = 0; i < out.size() / 2; ++i) {
                const std::uint64_t n = start + i;
                out[2 * i] = static_cast<float>(1000 + n % 16384) / 32767.0f;
                out[2 * i + 1] = static_cast<float>(1000 + n / 16384) / 32767.0f;
            }
            f->store(start + out.size() / 2);
        };
        return s;
    }
    // The numbers of the played frames, silence left out.
    static std::vector<std::int64_t> numbers(const std::vector<std::int16_t>& pcm) {
        std::vector<std::int64_t> out;
        for (std::size_t i = 0; i + 1 < pcm.size(); i += 2)
            if (pcm[i] >= 1000 && pcm[i] < 1000 + 16384 && pcm[i + 1] >= 1000)
                out.push_back(std::int64_t{pcm[i + 1] - 1000} * 16384 + (pcm[i] - 1000));
        return out;
    }
};

// Played frames lost (skipped forward) and played twice (stepped back).
struct Continuity {
    std::int64_t lost = 0;
    std::int64_t repeated = 0;
};
Continuity continuity_of(const std::vector<std::int64_t>& numbers) {
    Continuity c;
    for (std::size_t i = 1; i < numbers.size(); ++i) {
        const std::int64_t step = numbers[i] - numbers[i - 1];
        if (step > 1) c.lost += step - 1;
        if (step < 1) c.repeated += 1 - step;
    }
    return c;
}

// Paused three times, a track comes out whole from its first frame: the
// receiver flushed at each pause, the music it had not yet played sent
// again at the resume; and the position shown at each pause is the frame
// last heard. The receiver writes its pipe only 50 ms ahead of its playing
// time, so the pipe shows what a sound card would play.
TEST(AirPlayRealReceiverPause, ATrackPausedThreeTimesComesOutWhole) {
    TAVRELO_IN_NET_NAMESPACE();
    if (const auto why = test::ShairportReceiver::unavailable(); !why.empty()) GTEST_SKIP() << why;
    test::TempDir dir;
    test::ShairportReceiver peer(dir.path(), "Salon Pause", false, 0.05);
    test::SlotReset reset;
    const AirPlayReceiver receiver = loopback_receiver("Salon Pause", peer.rtsp_port());

    CountingSource source;
    auto opened = open_airplay_session(receiver, source.make());
    ASSERT_TRUE(std::holds_alternative<std::uint64_t>(opened)) << std::get<std::string>(opened) << peer.log();
    const auto heard = [&] { return CountingSource::numbers(peer.pcm()); };
    const auto flushes = [&] {
        const std::string text = peer.log();
        std::size_t n = 0;
        for (auto at = text.find("FLUSH"); at != std::string::npos; at = text.find("FLUSH", at + 1)) ++n;
        return n;
    };
    std::vector<std::string> shown;
    for (int pause = 0; pause < 3; ++pause) {
        const std::size_t before = heard().size();
        ASSERT_TRUE(test::eventually([&] { return heard().size() >= before + 44100; }, 20s)) << peer.log();
        const std::size_t flushed = flushes();
        source.paused->store(true);
        ASSERT_TRUE(test::eventually([&] { return flushes() > flushed; }, 10s)) << peer.log();
        // What the receiver had played when it was flushed, once its output
        // has settled, against the position the page would show.
        std::size_t settled = 0;
        ASSERT_TRUE(test::eventually([&] {
            const std::size_t now = heard().size();
            const bool still = now == settled;
            settled = now;
            return still;
        }, 10s));
        const auto numbers = heard();
        ASSERT_FALSE(numbers.empty());
        const double position =
            static_cast<double>(source.frames->load()) - static_cast<double>(airplay_buffered_samples().load());
        shown.push_back(fmt::format("{:.0f} shown, {} heard", position, numbers.back()));
        EXPECT_NEAR(position, static_cast<double>(numbers.back() + 1), 4410.0) << "pause " << pause;
        source.paused->store(false);
    }
    const std::size_t before = heard().size();
    ASSERT_TRUE(test::eventually([&] { return heard().size() >= before + 44100; }, 20s)) << peer.log();
    const auto numbers = heard();
    const auto c = continuity_of(numbers);
    EXPECT_EQ(numbers.front(), 0) << "the session's first frames are lost";
    EXPECT_EQ(c.lost, 0) << fmt::format("{}", fmt::join(shown, "; "));
    // The pipe runs 50 ms ahead of what the receiver counts as playing, and a
    // resume starts at a packet's edge: that much may come twice.
    EXPECT_LE(c.repeated, 3 * 3087) << "more played twice than the pipe's lead";
}

// A track as the engine plays it on AirPlay: decoded whole in memory, read
// by the engine's own renderer through the AirPlay output, every frame
// saying its number (left 1000 + number % 16384, right 2000 + number /
// 16384, before the renderer's headroom). A frame counts as heard only
// inside a run of consecutive numbers, so the fade after a seek, whose
// scaled values can look like numbers, is left out.
struct AirPlayEngineTrack {
    audio_player::TrackCells cells = audio_player::make_track_cells();
    std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint8_t>> volume = std::make_shared<std::atomic<std::uint8_t>>(100);
    std::unique_ptr<audio_player::AirPlayOutputHandle> output;

    AirPlayEngineTrack(const AirPlayReceiver& receiver, std::uint64_t frames) {
        auto& samples = cells.decoded_track->samples;
        samples.resize(2 * frames);
        for (std::uint64_t n = 0; n < frames; ++n) {
            samples[2 * n] = static_cast<float>(1000 + n % 16384) / 32767.0f / audio_player::kHeadroom;
            samples[2 * n + 1] = static_cast<float>(2000 + n / 16384) / 32767.0f / audio_player::kHeadroom;
        }
        cells.full_buffer_ready->store(true);
        cells.full_buffer_active->store(true);
        auto ring = audio_player::make_sample_ring(4096);
        output = audio_player::select_airplay_backend(receiver, {paused, stop, volume}, cells, ring.consumer, 2);
    }
    // What the decoder does for a seek inside the memory copy.
    void seek(std::uint64_t frame) {
        cells.output_position->store(frame);
        audio_player::request_seek_flush(cells);
    }
    static std::vector<std::int64_t> numbers(const std::vector<std::int16_t>& pcm, std::size_t from_frame = 0) {
        std::vector<std::int64_t> raw;
        for (std::size_t i = 2 * from_frame; i + 1 < pcm.size(); i += 2)
            raw.push_back(pcm[i] >= 1000 && pcm[i] < 1000 + 16384 && pcm[i + 1] >= 2000
                              ? std::int64_t{pcm[i + 1] - 2000} * 16384 + (pcm[i] - 1000)
                              : -1);
        std::vector<std::int64_t> out;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const bool before = i > 0 && raw[i - 1] >= 0 && raw[i] == raw[i - 1] + 1;
            const bool after = i + 1 < raw.size() && raw[i] >= 0 && raw[i + 1] == raw[i] + 1;
            if (raw[i] >= 0 && (before || after)) out.push_back(raw[i]);
        }
        return out;
    }
};

// A seek while the receiver holds two seconds of the old place: it is
// flushed, and what comes out next is the target, then the track on from
// it; at most the pipe's own 50 ms write-ahead of the old place follows the
// seek. Played through the engine's renderer and output, as the player
// does; once while playing and once while paused (where the pause's unheard
// music must not come back at the resume).
TEST(AirPlayRealReceiverSeek, TheFirstFrameHeardAfterASeekIsTheTarget) {
    TAVRELO_IN_NET_NAMESPACE();
    if (const auto why = test::ShairportReceiver::unavailable(); !why.empty()) GTEST_SKIP() << why;
    test::TempDir dir;
    test::ShairportReceiver peer(dir.path(), "Salon Seek", false, 0.05);
    test::SlotReset reset;
    const AirPlayReceiver receiver = loopback_receiver("Salon Seek", peer.rtsp_port());

    constexpr std::uint64_t kTrackFrames = 60 * 44100;
    AirPlayEngineTrack track(receiver, kTrackFrames);
    const auto failed = track.output->open();
    ASSERT_FALSE(failed) << failed->display() << peer.log();
    const auto heard_frames = [&] { return peer.pcm().size() / 2; };
    const auto numbers_heard = [&] { return AirPlayEngineTrack::numbers(peer.pcm()); };
    ASSERT_TRUE(test::eventually([&] { return numbers_heard().size() >= 44100; }, 20s)) << peer.log();

    struct Case {
        const char* name;
        bool paused;
        std::uint64_t target;
    };
    for (const Case& c : {Case{"playing", false, 20 * 44100}, Case{"paused", true, 40 * 44100}}) {
        SCOPED_TRACE(c.name);
        if (c.paused) {
            track.paused->store(true);
            std::size_t settled = 0;
            ASSERT_TRUE(test::eventually([&] {
                const std::size_t now = heard_frames();
                return std::exchange(settled, now) == now;
            }, 10s));
        }
        const std::size_t at_seek = heard_frames();
        track.seek(c.target);
        if (c.paused) track.paused->store(false);
        ASSERT_TRUE(test::eventually(
            [&] {
                const auto after = AirPlayEngineTrack::numbers(peer.pcm(), at_seek);
                return std::count_if(after.begin(), after.end(), [&](auto n) { return n >= std::int64_t(c.target); }) >= 44100;
            },
            20s))
            << peer.log();
        const auto after = AirPlayEngineTrack::numbers(peer.pcm(), at_seek);
        const auto first_target = std::find_if(after.begin(), after.end(), [&](auto n) { return n >= std::int64_t(c.target); });
        ASSERT_NE(first_target, after.end());
        const auto old_place = first_target - after.begin();
        EXPECT_LE(old_place, 4410) << "frames of the old place heard after the seek";
        // The renderer fades in over its first 1,024 frames after a seek,
        // and on a loaded machine it may have sent a few more from the
        // target before the flush: the landing is within 0.1 s of it.
        EXPECT_LE(*first_target - std::int64_t(c.target), 4410) << "first frame heard " << *first_target;
        const std::vector<std::int64_t> from_target(first_target, after.end());
        EXPECT_TRUE(std::all_of(from_target.begin(), from_target.end(), [&](auto n) { return n >= std::int64_t(c.target); }))
            << "the old place came back";
        EXPECT_EQ(continuity_of(from_target).lost, 0);
        EXPECT_EQ(continuity_of(from_target).repeated, 0);
    }
}

// Between the sender and a receiver's RTSP port: forwards both ways, and
// holds back what the receiver sends after each FLUSH request for `delay`,
// so that the FLUSH answer arrives that late.
class FlushDelayingProxy {
public:
    FlushDelayingProxy(std::uint16_t upstream, std::chrono::milliseconds delay)
        : upstream_(upstream), delay_(delay),
          acceptor_(io_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
        accepting_ = std::thread([this] {
            for (;;) {
                auto client = std::make_shared<boost::asio::ip::tcp::socket>(io_);
                boost::system::error_code ec;
                acceptor_.accept(*client, ec);
                if (ec || stopping_) return;
                auto server = std::make_shared<boost::asio::ip::tcp::socket>(io_);
                server->connect({boost::asio::ip::make_address("127.0.0.1"), upstream_}, ec);
                if (ec) continue;
                std::lock_guard lock(mutex_);
                sockets_.push_back(client);
                sockets_.push_back(server);
                pumps_.emplace_back([this, client, server] { pump(*client, *server, true); });
                pumps_.emplace_back([this, client, server] { pump(*server, *client, false); });
            }
        });
    }
    ~FlushDelayingProxy() {
        stopping_ = true;
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        accepting_.join();
        std::lock_guard lock(mutex_);
        for (auto& socket : sockets_) ::shutdown(socket->native_handle(), SHUT_RDWR);
        for (auto& pump : pumps_) pump.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    int flushes() const { return flushes_.load(); }

private:
    void pump(boost::asio::ip::tcp::socket& from, boost::asio::ip::tcp::socket& to, bool requests) {
        std::array<char, 16384> buffer{};
        for (;;) {
            boost::system::error_code ec;
            const std::size_t n = from.read_some(boost::asio::buffer(buffer), ec);
            if (ec || n == 0) break;
            const std::string_view chunk(buffer.data(), n);
            if (requests) {
                for (std::size_t at = chunk.find("FLUSH rtsp://"); at != std::string_view::npos;
                     at = chunk.find("FLUSH rtsp://", at + 1)) {
                    ++flushes_;
                    ++held_back_;
                }
            } else if (held_back_.load() > 0) {
                --held_back_;
                std::this_thread::sleep_for(delay_);
            }
            boost::asio::write(to, boost::asio::buffer(buffer.data(), n), ec);
            if (ec) break;
        }
        ::shutdown(to.native_handle(), SHUT_WR);
    }

    std::uint16_t upstream_;
    std::chrono::milliseconds delay_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> flushes_{0};
    std::atomic<int> held_back_{0};
    std::mutex mutex_;
    std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> sockets_;
    std::vector<std::thread> pumps_;
    std::thread accepting_;
};

// A track read through the ring alone (a stream, or a file too large for
// the memory copy), its numbered frames pushed by a thread that plays the
// decoder's part, seeks included: the ring's flush asked for, at most 80 ms
// of waiting, then the ring filled again from the target.
struct AirPlayRingTrack {
    audio_player::TrackCells cells = audio_player::make_track_cells();
    std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint8_t>> volume = std::make_shared<std::atomic<std::uint8_t>>(100);
    audio_player::RingEnds ring = audio_player::make_sample_ring(2 * 44100);
    std::unique_ptr<audio_player::AirPlayOutputHandle> output;
    std::atomic<std::int64_t> seek_to{-1};
    std::atomic<bool> done{false};
    std::thread decoder;

    explicit AirPlayRingTrack(const AirPlayReceiver& receiver) {
        output = audio_player::select_airplay_backend(receiver, {paused, stop, volume}, cells, ring.consumer, 2);
        decoder = std::thread([this] {
            std::uint64_t next = 0;
            std::array<float, 2 * 441> block{};
            while (!done) {
                if (const std::int64_t target = seek_to.exchange(-1); target >= 0) {
                    next = static_cast<std::uint64_t>(target);
                    cells.output_position->store(next);
                    audio_player::flush_ring_for_seek(cells, ring.producer, std::chrono::milliseconds(80));
                }
                for (std::size_t i = 0; i < block.size() / 2; ++i) {
                    const std::uint64_t n = next + i;
                    block[2 * i] = static_cast<float>(1000 + n % 16384) / 32767.0f / audio_player::kHeadroom;
                    block[2 * i + 1] = static_cast<float>(2000 + n / 16384) / 32767.0f / audio_player::kHeadroom;
                }
                std::size_t pushed = 0;
                while (!done && seek_to.load() < 0 && pushed < block.size()) {
                    const std::size_t n = ring.producer.push(std::span<const float>(block).subspan(pushed));
                    if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    pushed += n;
                }
                next += pushed / 2;
            }
        });
    }
    ~AirPlayRingTrack() {
        done = true;
        decoder.join();
    }
};

// A seek on a receiver that answers its FLUSH half a second late, the
// track coming through the ring: the sender cannot read the ring while it
// waits, the decoder's own wait ends first and it fills the ring from the
// target behind the old place. What is heard after the seek is the
// target on, never the ring's old place.
TEST(AirPlayRealReceiverSeek, ASlowFlushAnswerLetsNoOldRingSamplesPlay) {
    TAVRELO_IN_NET_NAMESPACE();
    if (const auto why = test::ShairportReceiver::unavailable(); !why.empty()) GTEST_SKIP() << why;
    test::TempDir dir;
    test::ShairportReceiver peer(dir.path(), "Salon Lent", false, 0.05);
    FlushDelayingProxy proxy(peer.rtsp_port(), std::chrono::milliseconds(500));
    test::SlotReset reset;
    AirPlayRingTrack track(loopback_receiver("Salon Lent", proxy.port()));
    const auto failed = track.output->open();
    ASSERT_FALSE(failed) << failed->display() << peer.log();
    ASSERT_TRUE(test::eventually([&] { return AirPlayEngineTrack::numbers(peer.pcm()).size() >= 44100; }, 20s))
        << peer.log();

    constexpr std::int64_t kTarget = 600 * 44100;
    const int flushes_before = proxy.flushes();
    const std::size_t at_seek = peer.pcm().size() / 2;
    track.seek_to = kTarget;
    ASSERT_TRUE(test::eventually(
        [&] {
            const auto after = AirPlayEngineTrack::numbers(peer.pcm(), at_seek);
            return std::count_if(after.begin(), after.end(), [&](auto n) { return n >= kTarget; }) >= 44100;
        },
        20s))
        << peer.log();
    EXPECT_GT(proxy.flushes(), flushes_before) << "the seek sent no FLUSH";
    const auto after = AirPlayEngineTrack::numbers(peer.pcm(), at_seek);
    const auto first_target = std::find_if(after.begin(), after.end(), [&](auto n) { return n >= kTarget; });
    ASSERT_NE(first_target, after.end());
    // At most the pipe's 50 ms write-ahead of the old place, as for a
    // prompt answer; the ring held two seconds of it.
    EXPECT_LE(first_target - after.begin(), 4410) << "frames of the old place heard after the seek";
    EXPECT_LE(*first_target - kTarget, 4410) << "first frame heard " << *first_target;
    const std::vector<std::int64_t> from_target(first_target, after.end());
    EXPECT_TRUE(std::all_of(from_target.begin(), from_target.end(), [&](auto n) { return n >= kTarget; }))
        << "the old place came back";
    EXPECT_EQ(continuity_of(from_target).lost, 0);
}

// Every event with the moment it was sent.
struct TimedEvents final : EventSink {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> seen;
    void emit(std::string_view event, const boost::json::value& payload) override {
        std::lock_guard lock(mutex);
        seen.emplace_back(std::string(event) + " " + boost::json::serialize(payload), std::chrono::steady_clock::now());
    }
    std::optional<std::chrono::steady_clock::time_point> at(const std::string& line) {
        std::lock_guard lock(mutex);
        for (const auto& [text, when] : seen)
            if (text == line) return when;
        return std::nullopt;
    }
};

// Two tracks played by the engine to the receiver with the gapless
// hand-over (the first at +0.3 of full scale throughout, the second at
// -0.3): the change is told, and the position and duration shown follow,
// when the receiver plays it, not when the sender reads it two seconds
// earlier. The receiver writes its pipe 50 ms ahead of its playing time.
TEST(AirPlayRealReceiverChange, AGaplessChangeIsToldAndShownWhenItIsHeard) {
    TAVRELO_IN_NET_NAMESPACE();
    if (const auto why = test::ShairportReceiver::unavailable(); !why.empty()) GTEST_SKIP() << why;
    test::TempDir dir;
    test::ShairportReceiver peer(dir.path(), "Salon Suite", false, 0.05);
    constexpr auto kPipeLead = 50ms;
    test::SlotReset reset;
    const std::string first = (dir.path() / "first.flac").string(), second = (dir.path() / "second.flac").string();
    for (const auto& [path, level, seconds] : {std::tuple{first, "0.3", "3"}, std::tuple{second, "-0.3", "4"}}) {
        const auto made = test::run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                             std::string("aevalsrc=") + level + "|" + level + ":s=44100:d=" + seconds,
                                             "-c:a", "flac", "-sample_fmt", "s16", "-y", path});
        ASSERT_EQ(made.exit_code, 0) << made.err;
    }
    test::LogCapture log;
    test::OwnPlayer own;
    helper::task::Runtime runtime{1, 2};
    auto events = std::make_shared<TimedEvents>();
    AppHandle app(events, &runtime);
    struct Unselect {
        ~Unselect() { select_airplay_receiver(std::nullopt); }
    } unselect;
    // A fresh player joins tracks gaplessly, as the program does by default.
    select_airplay_receiver(loopback_receiver("Salon Suite", peer.rtsp_port()));
    audio_player::announce_next_track(audio_player::NextTrackAnnouncement{second, 0});
    audio_player::play(&app, first);

    // What the page and MPRIS would show, every few ms, until the second
    // track has played a second.
    struct Shown {
        std::chrono::steady_clock::time_point at;
        AirPlayHeardPlace place;
    };
    std::vector<Shown> shown;
    const auto& player = own.flags();
    const auto quoted = [](const std::string& path) { return boost::json::serialize(boost::json::value(path)); };
    const auto advanced = "track-advanced " + quoted(second);
    std::optional<std::chrono::steady_clock::time_point> told;
    ASSERT_TRUE(test::eventually([&] {
        shown.push_back({std::chrono::steady_clock::now(),
                         airplay_heard_place(audio_player::load_seconds(player->position),
                                             audio_player::load_seconds(player->duration))});
        if (!told) told = events->at(advanced);
        return told && std::chrono::steady_clock::now() - *told > 1s;
    }, 30s)) << fmt::format("{}", fmt::join(log.messages(), "\n")) << peer.log();
    {
        std::lock_guard lock(audio_player::player_slot().mutex);
        audio_player::stop_player(*player);
    }

    const auto pcm = peer.pcm();
    const std::size_t frames = pcm.size() / 2;
    std::size_t start = 0;
    while (start < frames && pcm[2 * start] < 3000) ++start;
    std::size_t change = start;
    while (change < frames && pcm[2 * change] > -3000) ++change;
    ASSERT_LT(change, frames) << "the second track was not heard";
    EXPECT_NEAR(double(change - start), 3 * 44100.0, 441.0) << "the first track was not heard whole";
    const auto heard_at = *peer.out_at(change) + kPipeLead;
    const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(*told - heard_at);
    EXPECT_LE(std::abs(late.count()), 100) << "track-advanced told " << late.count() << " ms after the change was heard";

    // Each figure shown against what the receiver was playing then; from a
    // fifth of a second into the first track, when its output has settled.
    const auto started_at = *peer.out_at(start) + kPipeLead;
    std::vector<std::string> wrong;
    for (const auto& s : shown) {
        // Within a packet and a pipe write of the change, either track may
        // show.
        if (s.at < started_at + 200ms || (s.at > heard_at - 20ms && s.at < heard_at + 20ms)) continue;
        const std::size_t playing = peer.frames_out_by(s.at - kPipeLead);
        const bool on_second = playing >= change;
        const double expected = double(playing - (on_second ? change : start)) / 44100.0;
        const double duration = on_second ? 4.0 : 3.0;
        if (std::abs(s.place.position - expected) > 0.1 || std::abs(s.place.duration - duration) > 0.05)
            wrong.push_back(fmt::format("{:+.0f} ms: {:.3f}/{:.3f} shown, {:.3f}/{:.1f} heard",
                                        std::chrono::duration<double, std::milli>(s.at - heard_at).count(),
                                        s.place.position, s.place.duration, expected, duration));
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << shown.size() << " figures off:\n" << fmt::format("{}", fmt::join(wrong, "\n"));
}

INSTANTIATE_TEST_SUITE_P(Encryption, AirPlayRealReceiver, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Encrypted" : "Clear"; });

}  // namespace
}  // namespace tavrelo::core::network_player::airplay
