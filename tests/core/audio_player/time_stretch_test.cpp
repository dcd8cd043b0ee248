/*
 * Drives a track renderer over samples held in memory and checks what it writes at normal speed,
 * while paused, after a flush and at other speeds. A test steers the renderer by storing into the
 * shared atomics and setting the playback speed, then pulls blocks and reads the position cells
 * back. Playback speed and replay gain are set through free functions, not on a track, so the
 * fixture puts them at 1.0 before a test starts.
 */
#include "core/audio_player/time_stretch.hpp"

#include <cmath>
#include <numbers>

#include "core/audio_player/audio_player.hpp"
#include "core/audio_player/replay_gain.hpp"

namespace ap = tavrelo::core::audio_player;

namespace {

// A renderer over a track held whole in memory, as after the decoder's switch.
struct MemoryTrack {
    ap::SharedPlayerFlags player = std::make_shared<ap::PlayerFlags>();
    ap::TrackCells cells = ap::make_track_cells();
    ap::RingEnds ring = ap::make_sample_ring(1 << 16);
    // Declared last, so it is destroyed before the ring and the cells it was built from.
    std::unique_ptr<ap::TrackRenderer> renderer;

    // Both buffer flags are raised, so the renderer reads decoded_track and the ring stays empty.
    // Volume goes to 100 to keep it out of the expected sample values.
    MemoryTrack(std::vector<float> samples, std::uint32_t rate = 44100, std::uint16_t channels = 2) {
        player->volume.store(100);
        cells.decoded_track->samples.assign(samples);
        cells.full_buffer_ready->store(true);
        cells.full_buffer_active->store(true);
        renderer = ap::new_track_renderer(ring.consumer, ap::output_player_cells(player), cells,
                                          rate, channels);
    }
    std::vector<float> pull(std::size_t n) {
        // No expected output holds 7.0, so a sample that process leaves unwritten shows up in the
        // comparisons.
        std::vector<float> out(n, 7.0F);
        renderer->process(out);
        return out;
    }
};

std::vector<float> tone(double hz, std::size_t frames, std::uint32_t rate = 44100) {
    std::vector<float> out;
    for (std::size_t i = 0; i < frames; ++i) {
        float v = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
        out.push_back(v);
        out.push_back(v);
    }
    return out;
}

// Frequency from the rising zero crossings of the left channel.
double frequency(const std::vector<float>& stereo, std::uint32_t rate = 44100) {
    // N crossings enclose N - 1 whole periods. Crossings at frames 100, 200 and 300 at 44100 Hz
    // give 2 * 44100 / 200 = 441 Hz. Fewer than two would divide by zero, so they return 0.
    std::size_t crossings = 0, first = 0, last = 0;
    for (std::size_t i = 2; i < stereo.size(); i += 2)
        if (stereo[i - 2] < 0 && stereo[i] >= 0) {
            if (crossings == 0) first = i / 2;
            last = i / 2;
            ++crossings;
        }
    if (crossings < 2) return 0;
    return static_cast<double>(crossings - 1) * rate / static_cast<double>(last - first);
}

class Stretch : public ::testing::Test {
protected:
    Stretch() {
        ap::set_replay_gain_factor(1.0F);
        ap::set_playback_speed(1.0F);
    }
    ~Stretch() override { ap::set_playback_speed(1.0F); }
};

}  // namespace

TEST_F(Stretch, GeometryFollowsTheRate) {
    struct Case {
        std::uint32_t rate;
        std::size_t window, hop, search;
    } cases[] = {{44100, 1852, 926, 441}, {48000, 2016, 1008, 480}, {8000, 336, 168, 80}, {6000, 256, 128, 60},
                 {3000, 256, 128, 32}};
    // The hop is half the window and the search range a hundredth of the rate, down to floors of
    // 256 and 32: 3000 Hz would give a range of 30 and gets 32.
    for (const auto& c : cases) {
        auto g = ap::stretch_geometry(c.rate);
        EXPECT_EQ(g.window_len, c.window) << c.rate;
        EXPECT_EQ(g.hop, c.hop) << c.rate;
        EXPECT_EQ(g.search_range, c.search) << c.rate;
    }
}

TEST_F(Stretch, NormalSpeedIsTheSourceTimesHeadroomClamped) {
    MemoryTrack t({0.5F, -0.5F, 1.5F, -1.5F});
    // Speeds this close to 1 must give exactly the output of 1.0. 0.5 times the 0.98 headroom is
    // 0.49, while 1.5 gives 1.47 and is clamped to 1.0. The last two samples lie past the end of
    // the track and are silent.
    for (float speed : {1.0F, 0.99F, 1.005F}) {
        ap::set_playback_speed(speed);
        t.cells.buffer_read_index->store(0);
        auto out = t.pull(6);
        EXPECT_EQ(out, (std::vector<float>{0.49F, -0.49F, 1.0F, -1.0F, 0.0F, 0.0F})) << speed;
        EXPECT_EQ(t.cells.output_position->load(), 2U);
    }
}

TEST_F(Stretch, PauseIsSilenceAndAFlushGivesOneSilentBufferThenAFadeIn) {
    MemoryTrack t(std::vector<float>(40000, 0.5F));
    t.player->paused.store(true);
    EXPECT_EQ(t.pull(64), std::vector<float>(64, 0.0F));
    EXPECT_EQ(t.cells.buffer_read_index->load(), 0U);
    t.player->paused.store(false);

    // The override counts frames and the read index counts samples, so 100 becomes 200 in stereo.
    t.cells.position_override->store(100);
    t.cells.flush_request->store(true);
    EXPECT_EQ(t.pull(64), std::vector<float>(64, 0.0F));
    EXPECT_FALSE(t.cells.flush_request->load());
    EXPECT_EQ(t.cells.buffer_read_index->load(), 200U);
    auto out = t.pull(4096);
    // The fade climbs over 2048 interleaved samples: the first has 1/2048 of full gain, and index
    // 2047 reaches all of it.
    EXPECT_FLOAT_EQ(out[0], 0.5F * 0.98F / 2048.0F);
    EXPECT_FLOAT_EQ(out[2047], 0.5F * 0.98F);
    EXPECT_FLOAT_EQ(out[3000], 0.5F * 0.98F);
    EXPECT_EQ(t.cells.output_position->load(), 100U + 2048);
}

TEST_F(Stretch, OtherSpeedsKeepThePitchAndMoveThePositionAtTheSpeed) {
    for (float speed : {2.0F, 0.5F, 1.5F}) {
        MemoryTrack t(tone(440, 44100 * 8));
        ap::set_playback_speed(speed);
        std::vector<float> out;
        std::uint64_t position_at_10 = 0;
        for (int i = 0; i < 60; ++i) {
            auto block = t.pull(1024);
            out.insert(out.end(), block.begin(), block.end());
            if (i == 9) position_at_10 = t.cells.output_position->load();
        }
        // Leaves out the first eight blocks. The offset is even, so the left channel stays at even
        // indices.
        const std::vector<float> steady(out.begin() + 8192, out.end());
        EXPECT_NEAR(frequency(steady), 440.0, 5.0) << speed;
        // Past the look-ahead of the first step, the source moves at the speed.
        const double played = 50.0 * 512;
        const double consumed = static_cast<double>(t.cells.output_position->load() - position_at_10);
        EXPECT_NEAR(consumed / played, speed, 0.05 * speed) << speed;
    }
}
