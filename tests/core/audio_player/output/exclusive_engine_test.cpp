#include "core/audio_player/output/exclusive_engine.hpp"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/audio_player/audio_player.hpp"
#include "core/audio_player/replay_gain.hpp"
#include "support/alsa_config.hpp"
#include "support/log_capture.hpp"

namespace ap = tavrelo::core::audio_player;
using namespace std::chrono_literals;
using tavrelo::test::AlsaConfig;
using tavrelo::test::find_run;
using tavrelo::test::LogCapture;
using tavrelo::test::eventually;

namespace {

// A track as the play path hands it over: player cells, track cells, ring.
struct Track {
    ap::SharedPlayerFlags player = std::make_shared<ap::PlayerFlags>();
    ap::TrackCells cells = ap::make_track_cells();
    ap::RingEnds ring = ap::make_sample_ring(1 << 20);

    ap::ExclusivePlayerCells player_cells() const { return ap::output_player_cells(player); }
    std::unique_ptr<ap::ExclusiveOutputHandle> attach(const char* device, ap::NegotiatedFormat format) {
        return ap::attach_exclusive_source(std::string(device), format, ring.consumer, player_cells(), cells, 2);
    }
};

class ExclusiveEngine : public ::testing::Test {
protected:
    ExclusiveEngine() : alsa_(R"(
pcm.ex16_clk { type tavrelo_test rates [ 44100 ] formats [ "S16_LE" ] channels [ 2 ] speed 8 }
pcm.ex16 { type file slave.pcm "ex16_clk" file "@DIR@/ex16.raw" format "raw" }
pcm.ex24_clk { type tavrelo_test rates [ 96000 ] formats [ "S32_LE" ] channels [ 2 ] speed 8 }
pcm.ex24 { type file slave.pcm "ex24_clk" file "@DIR@/ex24.raw" format "raw" }
pcm.ex24p_clk { type tavrelo_test rates [ 96000 ] formats [ "S24_3LE" ] channels [ 2 ] speed 8 }
pcm.ex24p { type file slave.pcm "ex24p_clk" file "@DIR@/ex24p.raw" format "raw" }
pcm.ex24l_clk { type tavrelo_test rates [ 96000 ] formats [ "S24_LE" ] channels [ 2 ] speed 8 }
pcm.ex24l { type file slave.pcm "ex24l_clk" file "@DIR@/ex24l.raw" format "raw" }
pcm.exbusy { type tavrelo_test busy_file "/" }
pcm.exswap_clk { type tavrelo_test rates [ 44100 ] formats [ "S16_LE" ] channels [ 2 ] speed 8 chmap "FR,FL" }
pcm.exswap { type file slave.pcm "exswap_clk" file "@DIR@/exswap.raw" format "raw" }
tavrelo.exclusive_pcms.d { pcm "exswap" name "DAC swapped" }
tavrelo.exclusive_pcms.a { pcm "ex16" name "DAC 16" }
tavrelo.exclusive_pcms.b { pcm "ex24" name "DAC 24" }
tavrelo.exclusive_pcms.c { pcm "exbusy" name "Busy DAC" }
tavrelo.exclusive_pcms.e { pcm "ex24p" name "DAC 24 packed" }
tavrelo.exclusive_pcms.f { pcm "ex24l" name "DAC 24 low" }
)") {
        ap::set_replay_gain_factor(1.0F);
    }
    ~ExclusiveEngine() override { ap::stop_exclusive_engine(); }

    // The captured words of a whole run, once the engine gave the card back.
    template <class Word>
    std::vector<Word> words(const char* file) {
        ap::stop_exclusive_engine();
        auto bytes = alsa_.capture(file);
        std::vector<Word> out(bytes.size() / sizeof(Word));
        std::memcpy(out.data(), bytes.data(), out.size() * sizeof(Word));
        return out;
    }

    // Waits until the card has taken at least two more whole buffers into
    // `file`: every period of them was written after this call began.
    bool card_ran_on(const char* file) {
        auto size = [&] {
            std::error_code ec;
            auto n = std::filesystem::file_size(alsa_.path(file), ec);
            return ec ? std::uintmax_t{0} : n;
        };
        for (int growth = 0; growth < 2; ++growth) {
            const auto before = size();
            if (!eventually([&] { return size() > before; })) return false;
        }
        return true;
    }

    AlsaConfig alsa_;
};

constexpr ap::NegotiatedFormat k16{44100, 2, 16, ap::SampleType::Int};
constexpr ap::NegotiatedFormat k24{96000, 2, 24, ap::SampleType::Int};

}  // namespace

// The little-endian bytes of each value, `width` bytes each, the value
// shifted left by `shift` bits first.
std::vector<std::uint8_t> packed(const std::vector<std::int64_t>& values, int width, int shift) {
    std::vector<std::uint8_t> out;
    for (std::int64_t v : values) {
        auto word = static_cast<std::uint32_t>(static_cast<std::int32_t>(v)) << shift;
        for (int b = 0; b < width; ++b) out.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
    }
    return out;
}

TEST_F(ExclusiveEngine, CapturesAreTheExact16And24BitConversionsAtUnityGain) {
    // Each layout the card may take: 16 bits; 24 bits in the top three bytes
    // of a 32-bit word, in three bytes, and in the low three bytes of a
    // 32-bit word (the top byte carrying the sign, as ALSA's own conversions
    // write it).
    struct Case {
        const char* device;
        const char* file;
        ap::NegotiatedFormat format;
        int width;
        int shift;
        std::vector<std::uint8_t> full_scale;  // +1.0 then -1.0
    } cases[] = {
        {"DAC 16", "ex16.raw", k16, 2, 0, {0xFF, 0x7F, 0x00, 0x80}},
        {"DAC 24", "ex24.raw", k24, 4, 8, {0x00, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x80}},
        {"DAC 24 packed", "ex24p.raw", k24, 3, 0, {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80}},
        {"DAC 24 low", "ex24l.raw", k24, 4, 0, {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x80, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        const bool is16 = c.format.bits_per_sample == 16;
        const double scale = is16 ? 32768.0 : 8388608.0;
        Track track;
        track.player->volume.store(100);
        std::vector<float> ramp;
        std::vector<std::int64_t> expected;
        for (int k = 1; k <= 6000; ++k) {
            // Spans the whole 24-bit range (and wraps through 16 bits), so
            // every byte of a sample is exercised.
            std::int64_t v = is16 ? (k * 37) % 60000 - 30000 : (std::int64_t{k} * 2796203) % 16777000 - 8388500;
            ramp.push_back(static_cast<float>(static_cast<double>(v) / scale));
            expected.push_back(v);
        }
        // Full scale and beyond: only the conversion clamps.
        for (float x : {1.0F, -1.0F, 1.5F, -1.5F}) ramp.push_back(x);
        const std::int64_t top = is16 ? 32767 : 8388607;
        for (std::int64_t v : {top, -top - 1, top, -top - 1}) expected.push_back(v);
        ASSERT_EQ(track.ring.producer.push(ramp), ramp.size());

        auto handle = track.attach(c.device, c.format);
        EXPECT_FALSE(handle->open());
        // The samples taken are written in the same period, before the
        // engine looks at its stop flag: stopping it after this keeps them.
        ASSERT_TRUE(eventually([&] { return track.ring.consumer.available() == 0; }));
        ASSERT_TRUE(eventually([&] { return track.cells.output_position->load() == ramp.size() / 2; }));
        handle.reset();

        const std::vector<std::uint8_t> got = words<std::uint8_t>(c.file);
        const std::vector<std::uint8_t> want = packed(expected, c.width, c.shift);
        const std::size_t at = find_run(got, want);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(at % (2 * static_cast<std::size_t>(c.width)), 0u) << "not on a frame boundary";
        EXPECT_EQ(std::vector<std::uint8_t>(want.begin() + 6000 * c.width, want.begin() + 6002 * c.width),
                  c.full_scale);
    }
}

TEST_F(ExclusiveEngine, SeekFlushSetsThePositionWritesSilenceThenFadesIn) {
    Track track;
    track.player->volume.store(50);
    auto handle = track.attach("DAC 16", k16);
    EXPECT_FALSE(handle->open());
    track.cells.position_override->store(441000);
    track.cells.flush_request->store(true);
    ASSERT_TRUE(eventually([&] { return !track.cells.flush_request->load(); }));
    EXPECT_EQ(track.cells.output_position->load(), 441000U);
    EXPECT_EQ(track.cells.buffer_read_index->load(), 882000U);
    EXPECT_EQ(track.cells.position_override->load(), -1);
    // The decoder needs time to refill after a seek: periods with nothing
    // to play go by first, and the fade waits for the samples.
    ASSERT_TRUE(card_ran_on("ex16.raw"));
    std::vector<float> level(6000, 0.8F);
    track.ring.producer.push(level);
    ASSERT_TRUE(eventually([&] { return track.cells.output_position->load() == 441000U + 3000U; }))
        << track.cells.output_position->load();
    handle.reset();
    auto got = words<std::int16_t>("ex16.raw");
    std::vector<std::int16_t> want;
    for (std::uint64_t c = 2048; want.size() < 6000; c = c > 0 ? c - 1 : 0) {
        float f = c > 0 ? static_cast<float>(2049 - c) / 2048.0F : 1.0F;
        want.push_back(static_cast<std::int16_t>(std::round(std::clamp(0.5F * 0.8F * f, -1.0F, 1.0F) * 32768.0F)));
    }
    EXPECT_EQ(want.front(), 6);  // 0.4 / 2048 of full scale
    EXPECT_EQ(want.back(), 13107);
    EXPECT_NE(find_run(got, want), std::string::npos);
}

TEST_F(ExclusiveEngine, SameDeviceAndFormatReuseTheEngineAnotherFormatReplacesIt) {
    LogCapture log;
    Track first, second, third;
    auto h1 = first.attach("DAC 16", k16);
    EXPECT_FALSE(h1->open());
    auto h2 = second.attach("DAC 16", k16);
    EXPECT_TRUE(log.contains("▶️  WASAPI exclusive : moteur réutilisé (44100 Hz)"));
    EXPECT_FALSE(h2->open());
    h1.reset();
    EXPECT_FALSE(log.contains("moteur arrêté"));
    auto h3 = third.attach("DAC 24", k24);
    EXPECT_TRUE(log.contains("⏹  WASAPI exclusive: moteur arrêté, DAC rendu"));
    EXPECT_FALSE(h3->open());
    EXPECT_TRUE(log.contains("▶️  WASAPI exclusive: moteur démarré (96000 Hz, 24-bit, 2 ch, period 20 ms)"));
    EXPECT_EQ(h3->output_bits(), 24);
    EXPECT_EQ(h3->backend_kind(), ap::BackendKind::Exclusive);
}

// The render thread's own start-up line: once per engine, after its first
// write of samples, with its six steps.
TEST_F(ExclusiveEngine, EachNewEngineReportsItsStartUpStepsOnce) {
    LogCapture log;
    auto reports = [&] {
        std::vector<std::string> out;
        for (const auto& m : log.messages("tavrelo_lib::core::audio_player::startup_timer"))
            if (m.find(" via fil de rendu WASAPI — ") != std::string::npos) out.push_back(m);
        return out;
    };
    Track first, second, third;
    auto h1 = first.attach("DAC 16", k16);
    EXPECT_FALSE(h1->open());
    ASSERT_TRUE(eventually([&] { return reports().size() == 1; }));
    const std::string line = reports()[0];
    EXPECT_EQ(line.rfind("⏱ Démarrage", 0), 0U) << line;
    for (const char* step : {"init COM", "ouverture du device", "format et période", "prise exclusive du périphérique",
                             "démarrage du flux", "attente du premier événement"})
        EXPECT_NE(line.find(std::string(step) + " "), std::string::npos) << step << " in " << line;
    std::size_t joins = 0;
    for (auto at = line.find(" · "); at != std::string::npos; at = line.find(" · ", at + 1)) ++joins;
    EXPECT_EQ(joins, 5U) << line;

    // A reused engine has started already; a new one reports again.
    auto h2 = second.attach("DAC 16", k16);
    EXPECT_FALSE(h2->open());
    auto h3 = third.attach("DAC 24", k24);
    EXPECT_FALSE(h3->open());
    ASSERT_TRUE(eventually([&] { return reports().size() == 2; }));
    EXPECT_EQ(reports().size(), 2U);
}

TEST_F(ExclusiveEngine, PauseWritesSilenceAndKeepsThePosition) {
    Track track;
    track.player->paused.store(true);
    std::vector<float> level(4000, 0.5F);
    track.ring.producer.push(level);
    auto handle = track.attach("DAC 16", k16);
    ASSERT_TRUE(card_ran_on("ex16.raw"));
    EXPECT_EQ(track.cells.output_position->load(), 0U);
    EXPECT_EQ(track.ring.consumer.available(), 4000U);
    // Stopping the track while open waits lets it return at once.
    track.player->stop_requested.store(true);
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(handle->open());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST_F(ExclusiveEngine, ABusyDeviceFailsTheTrackInsteadOfPlayingSilence) {
    LogCapture log;
    Track track;
    auto handle = track.attach("Busy DAC", k16);
    auto error = handle->open();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->display(),
              "démarrage de la sortie audio impossible : WASAPI device: get_iaudioclient: snd_pcm_open: Device or resource busy");
    EXPECT_TRUE(eventually([&] {
        return log.contains("❌ WASAPI exclusive : WASAPI device: get_iaudioclient: snd_pcm_open: Device or resource busy");
    }));
    EXPECT_FALSE(ap::exclusive_engine_running());
    // The next track with the same key starts a new engine.
    Track next;
    auto again = next.attach("Busy DAC", k16);
    EXPECT_TRUE(again->open());
}

TEST_F(ExclusiveEngine, StopsByItselfFiveSecondsAfterTheLastTrack) {
    LogCapture log;
    Track track;
    auto handle = track.attach("DAC 16", k16);
    EXPECT_FALSE(handle->open());
    // The idle time counts from when the engine let the track go, which is
    // after this moment: it can only stop more than 4.999 s from here.
    const auto released = std::chrono::steady_clock::now();
    handle.reset();
    ASSERT_TRUE(eventually([] { return !ap::exclusive_engine_running(); }, 20s));
    EXPECT_GT(std::chrono::steady_clock::now() - released, 4999ms);
    EXPECT_TRUE(log.contains("⏹  WASAPI exclusive: moteur arrêté, DAC rendu"));
}

TEST_F(ExclusiveEngine, ChannelsFollowTheCardsChannelMap) {
    Track track;
    track.player->volume.store(100);
    std::vector<float> frames;
    std::vector<std::int16_t> want;
    for (int k = 1; k <= 3000; ++k) {
        frames.push_back(static_cast<float>(k / 32768.0));   // left
        frames.push_back(static_cast<float>(-k / 32768.0));  // right
        want.push_back(static_cast<std::int16_t>(-k));       // the card's first channel is its right
        want.push_back(static_cast<std::int16_t>(k));
    }
    track.ring.producer.push(frames);
    auto handle = track.attach("DAC swapped", k16);
    EXPECT_FALSE(handle->open());
    ASSERT_TRUE(eventually([&] { return track.cells.output_position->load() == 3000U; }));
    handle.reset();
    EXPECT_NE(find_run(words<std::int16_t>("exswap.raw"), want), std::string::npos);
}
