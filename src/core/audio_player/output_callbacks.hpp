#pragma once
// The data callbacks that the device layer's stream thread calls for each
// buffer of interleaved f32 samples. Each fills the whole buffer; none of
// them ever waits on a lock, allocates or frees memory.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "core/audio_player/track_cells.hpp"

namespace tavrelo::core::audio_player {

inline constexpr std::uint64_t kCallbackFadeSamples = 2048;
inline constexpr float kHeadroom = 0.98F;

// A track's source of samples in a long-lived stream: fills one buffer of
// the stream's channel count. Runs on the stream thread.
class SharedRenderer {
public:
    virtual ~SharedRenderer() = default;
    virtual void render(std::span<float> out) noexcept = 0;
    // The stream lost its device and found no other: nothing will play.
    virtual void output_lost() noexcept {}
};

// Where the shared stream finds the track that plays now.
struct RenderSlot {
    std::mutex mutex;
    std::uint64_t generation = 0;
    std::unique_ptr<SharedRenderer> renderer;
    // The stream thread's own: the generation it last rendered, and whether
    // its last fill was the first of a new renderer.
    std::uint64_t rendered_generation = UINT64_MAX;
    bool began_renderer = false;
    // What a lost stream's last write did not get out: the next stream over
    // this slot plays it first, so the track goes on at the exact frame.
    std::vector<float> carry;
    std::size_t carry_at = 0;
};

// Scales by volume ÷ 100 × the live replay-gain factor × 0.98 with the
// fade-in counted in `fade`, and clamps to [−1, 1].
void apply_callback_gain(std::span<float> out, std::uint8_t volume, std::uint64_t& fade) noexcept;

// Plays a track decoded whole in memory.
struct MemoryTrackCallback {
    std::shared_ptr<std::atomic<bool>> paused;
    std::shared_ptr<std::atomic<bool>> stop_requested;
    std::shared_ptr<std::atomic<bool>> flush_requested;
    std::shared_ptr<std::atomic<std::uint64_t>> play_cursor;
    std::shared_ptr<const std::vector<float>> decoded;
    std::shared_ptr<std::atomic<std::uint64_t>> frames_played;
    std::shared_ptr<std::atomic<std::uint8_t>> volume;
    std::uint64_t fade = 0;
    std::uint16_t channels = 2;

    void operator()(std::span<float> out) noexcept;
};

// Plays what a decoding thread pushes into a ring; the only consumer.
struct RingCallback {
    std::shared_ptr<std::atomic<bool>> paused;
    std::shared_ptr<std::atomic<bool>> stop_requested;
    std::shared_ptr<std::atomic<bool>> flush_requested;
    RingConsumer consumer;
    std::shared_ptr<std::atomic<std::uint64_t>> frames_played;
    std::shared_ptr<std::atomic<std::uint8_t>> volume;
    std::uint64_t fade = 0;
    std::uint16_t channels = 2;

    void operator()(std::span<float> out) noexcept;
};

// Hands the buffer to the renderer in the slot, or plays silence when the
// slot is empty or busy at that moment.
struct RenderSlotCallback {
    std::shared_ptr<RenderSlot> slot;

    void operator()(std::span<float> out) noexcept;
};

// The stream's fresh-start question over the same slot: whether its last
// fill was a new renderer's first, so that silence queued ahead of a new
// track can be dropped. Gapless hand-overs stay inside one renderer.
struct RenderSlotFreshStart {
    std::shared_ptr<RenderSlot> slot;

    bool operator()() const noexcept { return std::exchange(slot->began_renderer, false); }
};

// The stream's idle question over the same slot: no renderer installed and
// nothing carried over from a lost stream. A slot busy at that moment is
// not idle.
struct RenderSlotIdle {
    std::shared_ptr<RenderSlot> slot;

    bool operator()() const noexcept {
        std::unique_lock lock(slot->mutex, std::try_to_lock);
        return lock.owns_lock() && !slot->renderer && slot->carry_at >= slot->carry.size();
    }
};

}  // namespace tavrelo::core::audio_player
