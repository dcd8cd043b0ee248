#pragma once
// What every PCM track shares between its play thread, its decoder thread
// and its output: the resolved audio quality profile (the player's), the
// sample ring from the decoder to the output, and the per-track cells that
// those threads read and write without locks.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <vector>

#include "helper/memory/sample_buffer.hpp"

namespace tavrelo::core::audio_player {

struct GaplessState;

// ---------------------------------------------------------------- profile

enum class AudioQualityProfile : std::uint8_t { High = 0, Medium = 1, Low = 2, Minimal = 3 };

// The player's resolved profile byte, written at start-up and by the
// quality setting; a value above 3 reads as Minimal.
void set_resolved_quality_profile(std::uint8_t profile) noexcept;
AudioQualityProfile resolved_quality_profile() noexcept;
// Caps any byte at Minimal.
AudioQualityProfile quality_profile_from_byte(std::uint8_t profile) noexcept;

// The byte for a stored setting: "high" 0, "medium" 1, "low" 2, "minimal" 3,
// "auto" (and anything else) medium with fewer than 4 logical processors,
// else high.
std::uint8_t resolve_quality_setting(std::string_view setting, unsigned logical_processors) noexcept;

// "High", "Medium", "Low", "Minimal".
std::string_view profile_name(AudioQualityProfile profile) noexcept;

// Seconds of output the ring holds: 1.0, 1.5, 2.0, 10.0.
float ring_seconds(AudioQualityProfile profile) noexcept;
// trunc(rate × seconds) × channels, the product in 32-bit float.
std::size_t ring_capacity_samples(AudioQualityProfile profile, std::uint32_t output_rate,
                                  std::uint16_t output_channels) noexcept;
// The output buffer to ask the device for, in frames; none for the device's
// own default (high and medium).
std::optional<std::uint32_t> output_buffer_request_frames(AudioQualityProfile profile,
                                                          std::uint32_t output_rate) noexcept;
// Minimal decodes the whole track before output starts.
bool decodes_whole_track_first(AudioQualityProfile profile) noexcept;
// Low and minimal read a local file into memory before playing it.
bool reads_local_files_whole(AudioQualityProfile profile) noexcept;
// Every profile but minimal preloads the next track.
bool allows_gapless_preload(AudioQualityProfile profile) noexcept;

// ---------------------------------------------------------------- ring

// A lock-free single-producer single-consumer ring of f32 samples,
// interleaved at the output channel count. The producer end belongs to the
// decoder thread, the consumer end to the output of the track.
class SampleRing {
public:
    explicit SampleRing(std::size_t capacity_samples);
    ~SampleRing();
    SampleRing(const SampleRing&) = delete;
    SampleRing& operator=(const SampleRing&) = delete;

    std::size_t capacity() const noexcept { return capacity_; }
    // Producer side: how many samples the ring took (0 when full).
    std::size_t push(std::span<const float> samples) noexcept;
    // Consumer side: how many samples were copied out.
    std::size_t pop(std::span<float> out) noexcept;
    // Consumer side: drops everything queued.
    void discard_all() noexcept;
    // Producer side, at a seek: the flush that follows drops what was pushed
    // until now and nothing pushed after, however late the output takes it.
    void mark_flush() noexcept;
    // Consumer side, at a flush: drops what was pushed before the last
    // mark_flush, or everything when no mark is pending.
    void discard_for_flush() noexcept;
    // Consumer side: samples ready to pop.
    std::size_t available() const noexcept;

private:
    static constexpr std::uint64_t kNoFlushMark = UINT64_MAX;

    struct Queue;
    std::unique_ptr<Queue> queue_;
    std::size_t capacity_;
    std::atomic<std::uint64_t> pushed_{0};  // written by the producer only
    std::atomic<std::uint64_t> taken_{0};   // popped or dropped, by the consumer only
    std::atomic<std::uint64_t> flush_mark_{kNoFlushMark};
};

class RingProducer {
public:
    explicit RingProducer(std::shared_ptr<SampleRing> ring) : ring_(std::move(ring)) {}
    std::size_t push(std::span<const float> samples) noexcept { return ring_->push(samples); }
    void mark_flush() noexcept { ring_->mark_flush(); }

private:
    std::shared_ptr<SampleRing> ring_;
};

class RingConsumer {
public:
    explicit RingConsumer(std::shared_ptr<SampleRing> ring) : ring_(std::move(ring)) {}
    std::size_t pop(std::span<float> out) noexcept { return ring_->pop(out); }
    void discard_all() noexcept { ring_->discard_all(); }
    void discard_for_flush() noexcept { ring_->discard_for_flush(); }
    std::size_t available() const noexcept { return ring_->available(); }

private:
    std::shared_ptr<SampleRing> ring_;
};

struct RingEnds {
    RingProducer producer;
    RingConsumer consumer;
};
RingEnds make_sample_ring(std::size_t capacity_samples);

// ---------------------------------------------------------------- cells

// The whole decoded track at the output rate and channel count; index i is
// sample i of the output stream from the start of the track.
// It is filled once and can hold hundreds of megabytes: on huge pages.
using DecodedSamples = helper::memory::SampleBuffer;
struct DecodedTrack {
    mutable std::shared_mutex lock;
    DecodedSamples samples;
};

struct TrackCells {
    std::shared_ptr<std::atomic<bool>> full_buffer_active;
    std::shared_ptr<DecodedTrack> decoded_track;
    std::shared_ptr<std::atomic<std::uint64_t>> buffer_read_index;
    std::shared_ptr<std::atomic<bool>> full_buffer_ready;
    std::shared_ptr<std::atomic<std::uint64_t>> output_position;
    std::shared_ptr<std::atomic<std::int64_t>> position_override;  // -1: none
    std::shared_ptr<std::atomic<bool>> flush_request;
    // Moves on at every seek, after `flush_request` is raised: an output
    // that keeps a buffer of its own (an AirPlay receiver) empties it.
    std::shared_ptr<std::atomic<std::uint64_t>> seeks;
    std::shared_ptr<std::atomic<bool>> decoder_finished;
    // Raised by an output that can play no more and has nowhere to go: the
    // track ends there.
    std::shared_ptr<std::atomic<bool>> output_failed;
    // The playing player's gapless state, which the output hands over from
    // (null, in cells made by hand: the process's player's).
    GaplessState* gapless = nullptr;
};

// The gapless state the output of `cells` hands over from.
GaplessState& gapless_of(const TrackCells& cells);

// Raise and read `output_failed`; cells made by hand without it read false.
void mark_output_failed(const TrackCells& cells) noexcept;
bool output_failed(const TrackCells& cells) noexcept;

// A seek moved the output's cursor: the output drops what it holds and
// reads on from there (`flush_request`), and `seeks` moves on.
void request_seek_flush(const TrackCells& cells) noexcept;

// A seek of a track read through the ring: the samples now in it are of the
// old place. Asks the output for the flush and waits at most `wait` for it
// to be taken. An output that takes it later (paused, or an AirPlay sender
// waiting for its receiver's FLUSH answer) still drops those samples and
// only those, so the decoder may go on filling the ring from the target.
void flush_ring_for_seek(const TrackCells& cells, RingProducer& producer, std::chrono::milliseconds wait) noexcept;

// Fresh cells for one track, every one at its initial value.
TrackCells make_track_cells();

}  // namespace tavrelo::core::audio_player
