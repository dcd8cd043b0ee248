#include "core/audio_player/output/shared_engine.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/app_handle.hpp"
#include "core/audio_player/event_capture.hpp"
#include "support/alsa_config.hpp"
#include "support/log_capture.hpp"
#include "support/own_player.hpp"

namespace ap = tavrelo::core::audio_player;
namespace pa = tavrelo::platform::audio;
using namespace std::chrono_literals;
using tavrelo::test::AlsaConfig;
using tavrelo::test::LogCapture;
using tavrelo::test::OwnPlayer;
using tavrelo::test::eventually;

namespace {

// Counts up one step per sample, so a capture shows where each buffer came from.
struct Ramp final : ap::SharedRenderer {
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<bool>> lost = std::make_shared<std::atomic<bool>>(false);
    float base;
    std::uint32_t next = 0;
    explicit Ramp(float b) : base(b) {}
    ~Ramp() override { alive->store(false); }
    void render(std::span<float> out) noexcept override {
        for (float& x : out) x = base + static_cast<float>(next++ % 1000) / 4096.0F;
    }
    void output_lost() noexcept override { lost->store(true); }
};

using Events = tavrelo::test::EventCapture;

class SharedEngine : public ::testing::Test {
protected:
    SharedEngine()
        : alsa_(config()), events_(std::make_shared<Events>()), app_(events_, nullptr) {
        touch("dac-present");
        touch("sys-present");
        tavrelo::set_app_handle(&app_);
    }
    ~SharedEngine() override {
        ap::close_shared_output();
        tavrelo::set_app_handle(nullptr);
    }

    static std::string config() {
        return R"(
pcm.dac_clk { type tavrelo_test rates [ 44100 48000 ] formats [ "FLOAT_LE" ] channels [ 2 ] speed 4
              present_file "@DIR@/dac-present" }
pcm.dac { type file slave.pcm "dac_clk" file "@DIR@/dac.raw" format "raw" truncate false
          hint { show on description "Test DAC" } }
pcm.sys_clk { type tavrelo_test rates [ 48000 ] formats [ "FLOAT_LE" ] channels [ 2 ] speed 4
              present_file "@DIR@/sys-present" }
pcm.!default { type file slave.pcm "sys_clk" file "@DIR@/sys.raw" format "raw" truncate false
               hint { show on description "Système" } }
pcm.busy { type tavrelo_test busy_file "/" hint { show on description "Busy DAC" } }
pcm.stalled_clk { type tavrelo_test rates [ 48000 ] formats [ "FLOAT_LE" ] channels [ 2 ] stall_after 1
                  first_sound_file "@DIR@/stalled-sound" }
pcm.stalled { type file slave.pcm "stalled_clk" file "/dev/null" format "raw"
              hint { show on description "Stalled DAC" } }
pcm.slow_clk { type tavrelo_test rates [ 48000 ] formats [ "FLOAT_LE" ] channels [ 2 ] xrun on }
pcm.slow { type file slave.pcm "slow_clk" file "/dev/null" format "raw" hint { show on description "Slow DAC" } }
)";
    }
    void touch(const char* name) { std::ofstream(alsa_.path(name)).put('x'); }
    void remove(const char* name) { std::filesystem::remove(alsa_.path(name)); }

    std::unique_ptr<ap::SharedOutputHandle> handle(const char* pcm, const char* name, std::uint32_t rate,
                                                   std::unique_ptr<Ramp> renderer) {
        for (auto& d : pa::output_devices())
            if (d.pcm_name() == pcm)
                return std::make_unique<ap::SharedOutputHandle>(d, std::move(renderer), pa::StreamConfig{rate, 2, {}},
                                                                name);
        ADD_FAILURE() << "no PCM " << pcm;
        return nullptr;
    }

    OwnPlayer own_{{.shared_idle_release = 200ms, .shared_reopen_interval = 20ms}};
    AlsaConfig alsa_;
    std::shared_ptr<Events> events_;
    tavrelo::AppHandle app_;
};

}  // namespace

TEST_F(SharedEngine, ASecondTrackOnTheSameStreamOnlySwapsTheRenderer) {
    LogCapture log;
    auto first = std::make_unique<Ramp>(0.0F);
    auto first_alive = first->alive;
    auto h1 = handle("dac", "Test DAC", 48000, std::move(first));
    ASSERT_FALSE(h1->open());
    EXPECT_FALSE(h1->open());  // a second open does nothing
    EXPECT_TRUE(log.contains("▶️  Sortie partagée ouverte (Test DAC)"));
    auto view = ap::shared_output_view();
    ASSERT_TRUE(view);
    EXPECT_TRUE(eventually([&] { return std::filesystem::file_size(alsa_.path("dac.raw")) > 4096; }));

    auto second = std::make_unique<Ramp>(0.5F);
    auto second_alive = second->alive;
    auto h2 = handle("dac", "Test DAC", 48000, std::move(second));
    ASSERT_FALSE(h2->open());
    EXPECT_TRUE(log.contains("▶️  Sortie partagée réutilisée (Test DAC)"));
    // The output thread lets the first renderer go when it takes the second;
    // then whole buffers of the second's ramp follow what was queued.
    EXPECT_TRUE(eventually([&] { return !first_alive->load(); }));
    const auto swapped_at = std::filesystem::file_size(alsa_.path("dac.raw"));
    EXPECT_TRUE(eventually([&] { return std::filesystem::file_size(alsa_.path("dac.raw")) > swapped_at + 4 * 4096; }));
    EXPECT_EQ(ap::shared_output_view()->stream_id, view->stream_id);
    EXPECT_FALSE(first_alive->load());
    h1.reset();  // the old handle leaves the new renderer in place
    EXPECT_TRUE(second_alive->load());
    EXPECT_TRUE(ap::shared_output_view()->renderer_installed);

    // Another rate: the old stream goes, a new one is built.
    log.clear();
    auto h3 = handle("dac", "Test DAC", 44100, std::make_unique<Ramp>(0.25F));
    ASSERT_FALSE(h3->open());
    EXPECT_TRUE(log.contains("▶️  Sortie partagée ouverte (Test DAC)"));
    EXPECT_NE(ap::shared_output_view()->stream_id, view->stream_id);
    EXPECT_FALSE(second_alive->load());
    h2.reset();
    h3.reset();
    // Each open got a capture of its own; the first holds the first renderer's
    // ramp, then the second's, whole buffers at a time.
    auto bytes = alsa_.capture("dac.raw");
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    ASSERT_GT(samples.size(), 2U);
    EXPECT_EQ(samples[0], 0.0F);
    EXPECT_EQ(samples[1], 1.0F / 4096.0F);
    bool switched = std::any_of(samples.begin(), samples.end(), [](float x) { return x >= 0.5F; });
    EXPECT_TRUE(switched);
    EXPECT_TRUE(std::filesystem::exists(alsa_.path("dac.raw.0001")));
}

// Between tracks the stream plays out what was queued, then rests and writes
// nothing; the next track starts it again at once. A track that follows
// sound still queued waits its turn.
TEST_F(SharedEngine, AStreamRestsBetweenTracksAndANewTrackNeverDropsQueuedSound) {
    OwnPlayer slow_release({.shared_idle_release = 30s, .shared_reopen_interval = 20ms}, own_);  // open while idle
    auto size = [&] { return std::filesystem::file_size(alsa_.path("dac.raw")); };
    auto h1 = handle("dac", "Test DAC", 48000, std::make_unique<Ramp>(0.0F));
    ASSERT_FALSE(h1->open());
    ASSERT_TRUE(eventually([&] { return size() > 4096; }));
    EXPECT_FALSE(ap::shared_output_view()->resting);
    h1.reset();
    // A buffer of silence (1920 frames) goes out after the track, and what the
    // capture had not yet written of the track's end.
    const auto ended_at = size();
    ASSERT_TRUE(eventually([&] { return ap::shared_output_view()->resting; }));
    const auto resting_at = size();
    EXPECT_LE(resting_at - ended_at, 3 * 1920 * 8U);
    std::this_thread::sleep_for(100ms);  // 400 ms of the device's time
    EXPECT_EQ(size(), resting_at);

    auto h2 = handle("dac", "Test DAC", 48000, std::make_unique<Ramp>(0.5F));
    ASSERT_FALSE(h2->open());
    ASSERT_TRUE(eventually([&] { return !ap::shared_output_view()->resting; }));
    const auto second_at = size();
    ASSERT_TRUE(eventually([&] { return size() > second_at + 4096; }));
    auto h3 = handle("dac", "Test DAC", 48000, std::make_unique<Ramp>(0.25F));
    ASSERT_FALSE(h3->open());
    const auto third_at = size();
    ASSERT_TRUE(eventually([&] { return size() > third_at + 4 * 1920 * 8; }));
    EXPECT_EQ(ap::shared_output_view()->silence_drops, 0U);
    h2.reset();
    h3.reset();
    ap::close_shared_output();

    // The second track is whole from its first sample on, then the third follows.
    auto bytes = alsa_.capture("dac.raw");
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    auto start = std::find_if(samples.begin(), samples.end(), [](float x) { return x >= 0.5F; });
    ASSERT_NE(start, samples.end());
    std::size_t i = 0;
    for (; start + i != samples.end() && start[i] >= 0.5F; ++i)
        ASSERT_EQ(start[i], 0.5F + static_cast<float>(i % 1000) / 4096.0F) << i;
    auto third = std::find_if(start + i, samples.end(), [](float x) { return x != 0.0F; });
    ASSERT_NE(third, samples.end());
    EXPECT_EQ(*third, 0.25F);
}

// Each player has its own engines, and they end with it: an idle stream a
// player leaves open closes when the player goes, whatever its idle release
// would have waited, and another player never sees it.
TEST_F(SharedEngine, APlayersStreamIsItsOwnAndClosesWithIt) {
    LogCapture log;
    {
        ap::Player other({.shared_idle_release = 30s});
        ap::CurrentPlayer current(other);
        auto h = handle("dac", "Test DAC", 48000, std::make_unique<Ramp>(0.0F));
        ASSERT_FALSE(h->open());
        h.reset();
        ASSERT_TRUE(ap::shared_output_view());
        {
            ap::CurrentPlayer back(own_.player());
            EXPECT_FALSE(ap::shared_output_view());
        }
        EXPECT_FALSE(log.contains("Sortie partagée fermée"));
    }
    EXPECT_TRUE(log.contains("⏹  Sortie partagée fermée"));
    EXPECT_FALSE(ap::shared_output_view());
}

TEST_F(SharedEngine, IdleOutputIsReleasedAndCloseIsQuietWhenNothingIsOpen) {
    LogCapture log;
    auto h = handle("dac", "Test DAC", 48000, std::make_unique<Ramp>(0.0F));
    ASSERT_FALSE(h->open());
    h.reset();
    EXPECT_TRUE(ap::shared_output_view());
    EXPECT_TRUE(eventually([] { return !ap::shared_output_view(); }));
    EXPECT_TRUE(log.contains("⏹  Sortie partagée rendue après inactivité"));
    log.clear();
    ap::close_shared_output();
    EXPECT_FALSE(log.contains("Sortie partagée fermée"));
}

// A device that stops taking frames with some still queued: closing the
// output plays out what it can and returns within the buffer's length and a
// second, instead of waiting for frames that will never play.
TEST_F(SharedEngine, ClosingADeviceThatStoppedTakingFramesStillReturns) {
    auto h = handle("stalled", "Stalled DAC", 48000, std::make_unique<Ramp>(0.5F));
    ASSERT_FALSE(h->open());
    // Sound reached the device, which has played one frame of it since.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(alsa_.path("stalled-sound")); }));
    h.reset();
    auto closing = std::async(std::launch::async, [] { ap::close_shared_output(); });
    if (closing.wait_for(20s) != std::future_status::ready) {
        ADD_FAILURE() << "closing the output of a stalled device did not return";
        std::_Exit(1);  // the close still holds the test's thread: nothing else can run
    }
    EXPECT_FALSE(ap::shared_output_view());
}

TEST_F(SharedEngine, BusyDeviceFailsTheOpenWithTheBuildText) {
    auto h = handle("busy", "Busy DAC", 48000, std::make_unique<Ramp>(0.0F));
    auto error = h->open();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->display(), "ouverture de la sortie audio impossible : build_output_stream: snd_pcm_open: Device or resource busy");
    EXPECT_FALSE(ap::shared_output_view());
}

TEST_F(SharedEngine, ADeviceThatComesBackIsReopenedWithoutAnEvent) {
    // The play paths show a card as "name (driver)", which is no lookup
    // name: the reopen finds the card by its PCM, under either name.
    // The tries are spaced widely enough that the card is back before the
    // last of them however slowly this thread runs on a loaded machine (at
    // 20 ms apart all three could pass before it came back).
    OwnPlayer wide_tries({.shared_idle_release = 200ms, .shared_reopen_interval = 250ms}, own_);
    for (const char* name : {"Test DAC", "Test DAC (snd_usb_audio)"}) {
        SCOPED_TRACE(name);
        LogCapture log;
        auto h = handle("dac", name, 48000, std::make_unique<Ramp>(0.0F));
        ASSERT_FALSE(h->open());
        auto before = ap::shared_output_view()->stream_id;
        remove("dac-present");
        ASSERT_TRUE(eventually([] { return ap::shared_output_view()->invalidated; }));
        std::this_thread::sleep_for(60ms);
        touch("dac-present");
        ASSERT_TRUE(eventually([&] {
            return log.contains(std::string("🔁 Sortie partagée rouverte après invalidation (") + name + ", essai");
        }));
        auto view = ap::shared_output_view();
        EXPECT_NE(view->stream_id, before);
        EXPECT_EQ(view->device_name, name);
        EXPECT_FALSE(view->invalidated);
        EXPECT_TRUE(view->renderer_installed);
        EXPECT_TRUE(events_->copy().empty());
        h.reset();
        ap::close_shared_output();
    }
}

TEST_F(SharedEngine, ALostDeviceMovesToTheDefaultFromTheSecondTry) {
    LogCapture log;
    auto h = handle("dac", "Test DAC", 48000, std::make_unique<Ramp>(0.0F));
    ASSERT_FALSE(h->open());
    // Unplugged: the card leaves the hint list too.
    std::string gone = config();
    gone.replace(gone.find("show on description \"Test DAC\""), 7, "show off");
    alsa_.write(gone);
    remove("dac-present");
    ASSERT_TRUE(eventually([&] { return log.contains("perdue : lecture sur la sortie système"); })) << [&] { std::string all; for (auto& m : log.messages()) all += m + "\n"; return all; }();
    EXPECT_TRUE(log.contains("🔁 Sortie 'Test DAC' perdue : lecture sur la sortie système 'Système'"));
    // The event follows the log line from the reopening thread.
    ASSERT_TRUE(eventually([&] { return !events_->copy().empty(); }));
    auto events = events_->copy();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].first, "audio-output-lost");
    EXPECT_EQ(events[0].second, R"({"device":"Test DAC","fallback":"Système"})");
    EXPECT_EQ(ap::shared_output_view()->device_name, "Système");
    // A later open for the lost name does not reuse the moved output.
    alsa_.write(config());
    touch("dac-present");
    auto again = handle("dac", "Test DAC", 48000, std::make_unique<Ramp>(0.0F));
    log.clear();
    ASSERT_FALSE(again->open());
    EXPECT_TRUE(log.contains("▶️  Sortie partagée ouverte (Test DAC)"));
}

// A device that fails but stays listed (its hint is the configuration's, the
// card itself answers no more): the first try goes to it again, the second to
// the default device, as for a device that left the list.
TEST_F(SharedEngine, AFailingDeviceThatStaysListedMovesToTheDefaultFromTheSecondTry) {
    OwnPlayer wide_tries({.shared_idle_release = 200ms, .shared_reopen_interval = 100ms}, own_);
    LogCapture log;
    auto h = handle("dac", "Test DAC", 48000, std::make_unique<Ramp>(0.0F));
    ASSERT_FALSE(h->open());
    remove("dac-present");
    ASSERT_TRUE(eventually([&] { return !events_->copy().empty(); }));
    auto events = events_->copy();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].first, "audio-output-lost");
    EXPECT_EQ(events[0].second, R"({"device":"Test DAC","fallback":"Système"})");
    EXPECT_TRUE(log.contains("Réouverture de la sortie, essai 1 : BuildFailed(\"build_output_stream: "));
    EXPECT_FALSE(log.contains("essai 3 :"));
    EXPECT_EQ(ap::shared_output_view()->device_name, "Système");
    EXPECT_TRUE(ap::shared_output_view()->renderer_installed);
}

TEST_F(SharedEngine, NoDeviceAtAllStopsAfterThreeTriesWithANullFallback) {
    LogCapture log;
    auto ramp = std::make_unique<Ramp>(0.0F);
    auto lost = ramp->lost;
    auto h = handle("dac", "Test DAC", 48000, std::move(ramp));
    ASSERT_FALSE(h->open());
    remove("dac-present");
    remove("sys-present");
    ASSERT_TRUE(eventually([&] { return !events_->copy().empty(); }));
    EXPECT_TRUE(log.contains("❌ Sortie 'Test DAC' perdue, aucune sortie de relais : lecture arrêtée"));
    EXPECT_TRUE(log.contains("Réouverture de la sortie, essai 3 : BuildFailed(\"build_output_stream: "));
    EXPECT_EQ(events_->copy()[0].second, R"({"device":"Test DAC","fallback":null})");
    // The track that played hears that nothing will take its samples.
    EXPECT_TRUE(eventually([&] { return lost->load(); }));
    // The stream thread ended at the first error: the error was logged once.
    int errors = 0;
    for (auto& m : log.messages()) errors += m.starts_with("❌ Erreur audio (#");
    EXPECT_EQ(errors, 1);
}

TEST_F(SharedEngine, StoppedTrackLetsTheReopenThreadReleaseTheOutput) {
    auto h = handle("dac", "Test DAC", 48000, std::make_unique<Ramp>(0.0F));
    ASSERT_FALSE(h->open());
    remove("dac-present");
    ASSERT_TRUE(eventually([] { return ap::shared_output_view()->invalidated; }));
    h.reset();
    EXPECT_TRUE(eventually([] { return !ap::shared_output_view(); }));
    EXPECT_TRUE(events_->copy().empty());
}

namespace {
// Late once, by more than the whole buffer.
struct LateOnce final : ap::SharedRenderer {
    std::atomic<int> calls{0};
    void render(std::span<float> out) noexcept override {
        if (calls.fetch_add(1) == 8) std::this_thread::sleep_for(150ms);
        std::fill(out.begin(), out.end(), 0.0F);
    }
};
}  // namespace

TEST_F(SharedEngine, AnUnderrunIsLoggedButNeitherInvalidatesNorReopens) {
    LogCapture log;
    std::unique_ptr<ap::SharedOutputHandle> h;
    for (auto& d : pa::output_devices())
        if (d.pcm_name() == "slow")
            h = std::make_unique<ap::SharedOutputHandle>(d, std::make_unique<LateOnce>(), pa::StreamConfig{48000, 2, {}},
                                                         "Slow DAC");
    ASSERT_TRUE(h);
    ASSERT_FALSE(h->open());
    auto id = ap::shared_output_view()->stream_id;
    ASSERT_TRUE(eventually([&] { return log.contains("❌ Erreur audio (#1): Underrun: Broken pipe"); }));
    std::this_thread::sleep_for(100ms);
    auto view = ap::shared_output_view();
    EXPECT_FALSE(view->invalidated);
    EXPECT_EQ(view->stream_id, id);
    EXPECT_FALSE(log.contains("Réouverture"));
}

TEST(SharedStreamErrors, TheFirstAndEveryHundredthThenThousandthAreLogged) {
    std::vector<std::uint64_t> logged;
    for (std::uint64_t n = 0; n < 3001; ++n)
        if (ap::stream_error_is_logged(n)) logged.push_back(n + 1);
    EXPECT_EQ(logged, (std::vector<std::uint64_t>{1, 101, 201, 301, 401, 501, 601, 701, 801, 901, 1001, 2001, 3001}));
}
