/*
 * Checks the state shared between a player's threads: the player flags, the quality profile with
 * the sizes derived from it, the sample ring and the per-track cells. The flags and cells are
 * checked for their starting values, and the ring is run with a real producer thread against a
 * consumer.
 */
#include "core/audio_player/audio_player.hpp"
#include "core/audio_player/track_cells.hpp"

#include <thread>

namespace ap = tavrelo::core::audio_player;

TEST(PlayerFlags, StartAtRestAndShareTheirCells) {
    auto p = std::make_shared<ap::PlayerFlags>();
    EXPECT_FALSE(p->paused.load());
    EXPECT_FALSE(p->playing.load());
    EXPECT_FALSE(p->stop_requested.load());
    EXPECT_FALSE(p->running.load());
    EXPECT_EQ(ap::load_seconds(p->position), 0.0);
    EXPECT_EQ(ap::load_seconds(p->duration), 0.0);
    EXPECT_EQ(p->volume.load(), 80);
    EXPECT_FALSE(ap::copy_device_name(*p).has_value());
    EXPECT_EQ(p->seek_request.load(), ap::kNoSeekRequest);
    // The "no request" value has all its bits set, so it reads as -1 once signed.
    EXPECT_EQ(static_cast<std::int64_t>(p->seek_request.load()), -1);
    // A shared cell is the flag itself and keeps the whole block alive.
    auto volume = ap::share_cell(p, &ap::PlayerFlags::volume);
    volume->store(55);
    EXPECT_EQ(p->volume.load(), 55);
    // A weak pointer watches the block without holding it. After p is reset the volume cell is its
    // last owner, and the block goes when that cell does.
    std::weak_ptr<ap::PlayerFlags> block = p;
    p.reset();
    EXPECT_FALSE(block.expired());
    volume.reset();
    EXPECT_TRUE(block.expired());
}

TEST(QualityProfile, ResolvesSettingsAndCapsBytes) {
    struct Case {
        const char* setting;
        unsigned cpus;
        std::uint8_t byte;
    } cases[] = {{"high", 1, 0},  {"medium", 8, 1}, {"low", 8, 2},  {"minimal", 8, 3},
                 {"auto", 2, 1},  {"auto", 8, 0},   {"auto", 4, 0}, {"auto", 3, 1}};
    // Only "auto" looks at the CPU count: 2 and 3 give byte 1, 4 and 8 give byte 0. "high" stays 0
    // on a single CPU.
    for (auto& c : cases) EXPECT_EQ(ap::resolve_quality_setting(c.setting, c.cpus), c.byte) << c.setting << c.cpus;

    // Bytes past the last profile are capped to Minimal. The resolved profile is shared by the
    // process, so the test ends by storing 0 again.
    ap::set_resolved_quality_profile(7);
    EXPECT_EQ(ap::resolved_quality_profile(), ap::AudioQualityProfile::Minimal);
    ap::set_resolved_quality_profile(1);
    EXPECT_EQ(ap::resolved_quality_profile(), ap::AudioQualityProfile::Medium);
    ap::set_resolved_quality_profile(0);
    EXPECT_EQ(ap::profile_name(ap::quality_profile_from_byte(200)), "Minimal");
}

TEST(QualityProfile, RingAndBufferSizesFollowTheProfile) {
    using P = ap::AudioQualityProfile;
    // Capacity is rate times channels times a length in seconds: 1 for High, 1.5 for Medium, 2 for
    // Low and 10 for Minimal. Low at 48000 Hz with 6 channels gives 576000.
    EXPECT_EQ(ap::ring_capacity_samples(P::High, 44100, 2), 88200u);
    EXPECT_EQ(ap::ring_capacity_samples(P::Medium, 44100, 2), 132300u);
    EXPECT_EQ(ap::ring_capacity_samples(P::Low, 48000, 6), 576000u);
    EXPECT_EQ(ap::ring_capacity_samples(P::Minimal, 44100, 2), 882000u);
    EXPECT_FALSE(ap::output_buffer_request_frames(P::High, 48000));
    EXPECT_FALSE(ap::output_buffer_request_frames(P::Medium, 48000));
    // These are 0.2 s and 0.5 s of frames at 44100 Hz. High and Medium make no request.
    EXPECT_EQ(ap::output_buffer_request_frames(P::Low, 44100), 8820u);
    EXPECT_EQ(ap::output_buffer_request_frames(P::Minimal, 44100), 22050u);
    EXPECT_TRUE(ap::decodes_whole_track_first(P::Minimal));
    EXPECT_FALSE(ap::decodes_whole_track_first(P::Low));
    EXPECT_TRUE(ap::reads_local_files_whole(P::Low));
    EXPECT_FALSE(ap::reads_local_files_whole(P::Medium));
    EXPECT_FALSE(ap::allows_gapless_preload(P::Minimal));
}

TEST(SampleRing, HoldsItsCapacityAndKeepsOrderAcrossThreads) {
    auto ends = ap::make_sample_ring(8);
    std::vector<float> ten(10, 1.0F);
    EXPECT_EQ(ends.producer.push(ten), 8u);  // full: takes what fits
    EXPECT_EQ(ends.producer.push(ten), 0u);
    ends.consumer.discard_all();
    EXPECT_EQ(ends.consumer.available(), 0u);

    // One producer thread, one consumer: every sample arrives once, in order.
    auto big = ap::make_sample_ring(1000);
    // Below 2^24, so each counter value is held exactly by a float and can be compared with ==.
    constexpr int kCount = 200000;
    std::thread producer([&] {
        // Blocks of 37 in, reads of 64 out and a capacity of 1000 do not divide one another, so
        // the wrap falls at changing places within a block.
        std::vector<float> block(37);
        int next = 0;
        while (next < kCount) {
            std::size_t n = std::min<std::size_t>(block.size(), kCount - next);
            for (std::size_t i = 0; i < n; ++i) block[i] = static_cast<float>(next + i);
            // A push may take only part of the block, so the rest is offered again until all n
            // samples are in.
            std::size_t done = 0;
            while (done < n) done += big.producer.push(std::span<const float>(block).subspan(done, n - done));
            next += static_cast<int>(n);
        }
    });
    std::vector<float> out(64);
    int expected = 0;
    bool in_order = true;
    while (expected < kCount) {
        std::size_t n = big.consumer.pop(out);
        for (std::size_t i = 0; i < n; ++i) in_order &= out[i] == static_cast<float>(expected++);
    }
    producer.join();
    EXPECT_TRUE(in_order);
}

TEST(TrackCells, StartAtTheirInitialValues) {
    auto c = ap::make_track_cells();
    EXPECT_FALSE(c.full_buffer_active->load());
    EXPECT_FALSE(c.full_buffer_ready->load());
    EXPECT_FALSE(c.flush_request->load());
    EXPECT_FALSE(c.decoder_finished->load());
    EXPECT_EQ(c.buffer_read_index->load(), 0u);
    EXPECT_EQ(c.output_position->load(), 0u);
    // Rests at -1, not 0, as frame 0 is itself a valid position.
    EXPECT_EQ(c.position_override->load(), -1);
    EXPECT_TRUE(c.decoded_track->samples.empty());
}
