/*
 * Runs the real-time output callbacks directly, without any audio device, and checks the samples
 * and counters they leave behind. A callback takes samples from a decoded vector, a ring or a
 * renderer slot, and writes silence when it is paused, flushed, out of data or unable to take its
 * source. Gain follows: volume, replay gain, 0.98 headroom, a fade after a flush, then a clamp to
 * one. The flags and counters are shared atomics, so a test changes them between calls. The replay
 * gain factor is global, so tests that depend on it reset it.
 */
#include "core/audio_player/output_callbacks.hpp"
#include "core/audio_player/output/output_gain.hpp"
#include "core/audio_player/replay_gain.hpp"

#include <cmath>
#include <cstring>
#include <thread>

namespace ap = tavrelo::core::audio_player;

namespace {

// Gives the callbacks the shared atomics they hold, so that a test can still flip a flag or read a
// counter once the callback is built. Counters name their type, since a plain 0 would deduce int.
template <class T>
std::shared_ptr<std::atomic<T>> cell(T v) {
    return std::make_shared<std::atomic<T>>(v);
}

ap::MemoryTrackCallback memory_callback(std::vector<float> samples, std::uint8_t volume = 100) {
    ap::MemoryTrackCallback cb;
    cb.paused = cell(false);
    cb.stop_requested = cell(false);
    cb.flush_requested = cell(false);
    cb.play_cursor = cell<std::uint64_t>(0);
    cb.decoded = std::make_shared<const std::vector<float>>(std::move(samples));
    cb.frames_played = cell<std::uint64_t>(0);
    cb.volume = cell(volume);
    cb.channels = 2;
    return cb;
}

// Puts the global factor back to 1.0 on entry and also on exit, so neither an earlier test nor a
// failed one changes the expected samples.
struct GainReset {
    GainReset() { ap::set_replay_gain_factor(1.0F); }
    ~GainReset() { ap::set_replay_gain_factor(1.0F); }
};

}  // namespace

TEST(OutputCallbacks, FlushGivesOneSilentBufferThenALinearFadeWhateverTheBufferSize) {
    GainReset gain;
    for (std::size_t buffer : {64U, 1000U, 4096U}) {
        auto cb = memory_callback(std::vector<float>(20000, 0.5F));
        cb.flush_requested->store(true);
        // The 9.0 filling shows that silence is really written, not just left over from a fresh
        // buffer.
        std::vector<float> out(buffer, 9.0F);
        cb(out);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0F; }));
        EXPECT_FALSE(cb.flush_requested->load());
        EXPECT_EQ(cb.play_cursor->load(), 0U);
        std::vector<float> played;
        while (played.size() < 3000) {
            cb(out);
            played.insert(played.end(), out.begin(), out.end());
        }
        // The fade counts samples, not frames, and runs on across calls. Sample 0 gets 1/2048,
        // sample 1023 gets one half, and samples from 2047 on get the full level.
        for (std::size_t i : {0U, 1U, 1023U, 2047U, 2048U, 2999U}) {
            float f = i < 2048 ? static_cast<float>(i + 1) / 2048.0F : 1.0F;
            EXPECT_FLOAT_EQ(played[i], 0.5F * f * 0.98F) << "buffer " << buffer << " sample " << i;
        }
    }
}

TEST(OutputCallbacks, MemoryTrackEndsExactlyAndStaysSilentAtTheEnd) {
    GainReset gain;
    auto cb = memory_callback({0.1F, 0.2F, 0.3F, 0.4F, 0.5F, 0.6F});
    std::vector<float> out(4);
    cb(out);
    cb(out);  // two samples left, then zeros
    // The cursor counts samples and frames_played counts stereo frames: 4 + 2 samples make 6,
    // which is 3 frames. The padding zeros count in neither.
    EXPECT_EQ(cb.play_cursor->load(), 6U);
    EXPECT_EQ(cb.frames_played->load(), 3U);
    EXPECT_FLOAT_EQ(out[0], 0.5F * 0.98F);
    EXPECT_FLOAT_EQ(out[1], 0.6F * 0.98F);
    EXPECT_EQ(out[2], 0.0F);
    EXPECT_EQ(out[3], 0.0F);
    cb(out);
    EXPECT_EQ(cb.play_cursor->load(), 6U);
    EXPECT_EQ(cb.frames_played->load(), 3U);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0F; }));
}

TEST(OutputCallbacks, GainVolumeHeadroomAndClamp) {
    GainReset gain;
    // Volume is a percentage and multiplies the factor: 0.25 * 0.50 * 2.0 * 0.98 gives 0.245. The
    // clamp comes last, so 1.5 * 0.98 = 1.47 becomes 1.0.
    struct Case {
        std::uint8_t volume;
        float factor;
        float in;
        float out;
    } cases[] = {
        {100, 1.0F, 0.5F, 0.49F}, {0, 1.0F, 0.5F, 0.0F},  {50, 2.0F, 0.25F, 0.245F},
        {100, 1.0F, 1.5F, 1.0F},  {100, 1.0F, -1.2F, -1.0F},
    };
    for (const auto& c : cases) {
        ap::set_replay_gain_factor(c.factor);
        std::uint64_t fade = 0;
        std::vector<float> buf{c.in};
        ap::apply_callback_gain(buf, c.volume, fade);
        EXPECT_FLOAT_EQ(buf[0], c.out) << int(c.volume) << " " << c.in;
    }
}

TEST(OutputCallbacks, PausedRingAndCursorAreLeftAlone) {
    GainReset gain;
    auto ends = ap::make_sample_ring(64);
    std::vector<float> in(32, 0.25F);
    ends.producer.push(in);
    ap::RingCallback ring{cell(true), cell(false), cell(false), ends.consumer, cell<std::uint64_t>(0), cell<std::uint8_t>(100)};
    std::vector<float> out(16, 1.0F);
    ring(out);
    // While paused, the callback plays silence without consuming: the 32 samples stay queued. The
    // next call takes 16 of them, which count as 8 frames.
    EXPECT_EQ(ends.consumer.available(), 32U);
    EXPECT_EQ(ring.frames_played->load(), 0U);
    EXPECT_EQ(out[0], 0.0F);
    ring.paused->store(false);
    ring(out);
    EXPECT_EQ(ends.consumer.available(), 16U);
    EXPECT_EQ(ring.frames_played->load(), 8U);
    EXPECT_FLOAT_EQ(out[0], 0.25F * 0.98F);
    // A flush empties the ring and plays silence.
    ring.flush_requested->store(true);
    ring(out);
    EXPECT_EQ(ends.consumer.available(), 0U);
    EXPECT_EQ(out[5], 0.0F);
    EXPECT_EQ(ring.fade, 2048U);

    auto mem = memory_callback({1, 1, 1, 1});
    mem.paused->store(true);
    mem(out);
    EXPECT_EQ(mem.play_cursor->load(), 0U);
}

namespace {
struct Constant final : ap::SharedRenderer {
    float value;
    explicit Constant(float v) : value(v) {}
    void render(std::span<float> out) noexcept override { std::fill(out.begin(), out.end(), value); }
};
}  // namespace

TEST(OutputCallbacks, RenderSlotIsSilentWhileBusyOrEmpty) {
    auto slot = std::make_shared<ap::RenderSlot>();
    ap::RenderSlotCallback cb{slot};
    std::vector<float> out(8, 3.0F);
    cb(out);
    EXPECT_EQ(out[0], 0.0F);
    slot->renderer = std::make_unique<Constant>(0.7F);
    {
        std::lock_guard held(slot->mutex);
        // The call runs on another thread because a thread may not try to lock a std::mutex it
        // already owns. Joining while the lock is held would hang if the callback waited for it.
        std::thread([&] { cb(out); }).join();
        EXPECT_EQ(out[0], 0.0F);
    }
    cb(out);
    EXPECT_EQ(out[0], 0.7F);
}

TEST(OutputGain, UnityLeavesSamplesUntouchedElseFadesAndClamps) {
    std::vector<float> samples{1.5F, -0.3F, std::nanf("")};
    std::uint64_t fade = 0;
    auto copy = samples;
    ap::apply_output_gain(samples.data(), samples.size(), 1.0F, fade, 1.0F);
    // Bytes are compared because NaN is never equal to itself. At gain 1 with no fade left even
    // 1.5 passes without a clamp.
    EXPECT_EQ(std::memcmp(samples.data(), copy.data(), samples.size() * sizeof(float)), 0);

    std::vector<float> ramp(2050, 0.8F);
    fade = 2048;
    ap::apply_output_gain(ramp.data(), ramp.size(), 0.5F, fade, 1.0F);
    EXPECT_EQ(fade, 0U);
    // Gain and fade multiply: 0.8 * 0.5 is 0.4, and the first of 2048 steps lets 1/2048 of it
    // through.
    EXPECT_FLOAT_EQ(ramp[0], 0.4F / 2048.0F);
    EXPECT_FLOAT_EQ(ramp[2047], 0.4F);
    EXPECT_FLOAT_EQ(ramp[2049], 0.4F);

    std::vector<float> loud{0.9F, -0.9F};
    fade = 0;
    ap::apply_output_gain(loud.data(), loud.size(), 2.0F, fade, 1.0F);
    EXPECT_EQ(loud[0], 1.0F);
    EXPECT_EQ(loud[1], -1.0F);
    // No samples: nothing happens, the counter included.
    fade = 10;
    ap::apply_output_gain(nullptr, 0, 0.5F, fade, 1.0F);
    EXPECT_EQ(fade, 10U);
}
