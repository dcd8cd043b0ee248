/*
 * Holds the quality profile's derived settings, the sample ring and the per-track cells. The
 * decoder pushes samples and the output pops them, while two running totals, samples pushed and
 * samples taken, give each sample a fixed place in the stream. A seek notes the pushed total as a
 * mark, raises the flush flag and then moves the seek count. The output later drops samples up to
 * that mark, so new samples can be queued before the old ones are gone.
 */
#include "core/audio_player/track_cells.hpp"

#include <boost/lockfree/spsc_queue.hpp>

#include <algorithm>
#include <thread>

#include "core/audio_player/player.hpp"

namespace tavrelo::core::audio_player {

void set_resolved_quality_profile(std::uint8_t profile) noexcept {
    the_player().settings.quality_profile.store(profile);
}

AudioQualityProfile quality_profile_from_byte(std::uint8_t profile) noexcept {
    // The cap comes before the cast, so the result is one of the four enumerators whatever byte
    // was stored.
    return static_cast<AudioQualityProfile>(profile > 3 ? 3 : profile);
}

AudioQualityProfile resolved_quality_profile() noexcept {
    return quality_profile_from_byte(the_player().settings.quality_profile.load());
}

std::uint8_t resolve_quality_setting(std::string_view setting, unsigned logical_processors) noexcept {
    if (setting == "high") return 0;
    if (setting == "medium") return 1;
    if (setting == "low") return 2;
    if (setting == "minimal") return 3;
    // A processor count of 0, which the standard library reports when it can't tell, also gives
    // medium.
    return logical_processors < 4 ? 1 : 0;
}

std::string_view profile_name(AudioQualityProfile profile) noexcept {
    switch (profile) {
        case AudioQualityProfile::High: return "High";
        case AudioQualityProfile::Medium: return "Medium";
        case AudioQualityProfile::Low: return "Low";
        case AudioQualityProfile::Minimal: break;
    }
    // Stands after the switch so that a value outside the enumerators still gets an answer.
    return "Minimal";
}

float ring_seconds(AudioQualityProfile profile) noexcept {
    switch (profile) {
        case AudioQualityProfile::High: return 1.0F;
        case AudioQualityProfile::Medium: return 1.5F;
        case AudioQualityProfile::Low: return 2.0F;
        case AudioQualityProfile::Minimal: break;
    }
    return 10.0F;
}

std::size_t ring_capacity_samples(AudioQualityProfile profile, std::uint32_t output_rate,
                                  std::uint16_t output_channels) noexcept {
    const float frames = static_cast<float>(output_rate) * ring_seconds(profile);
    // The fraction goes before the channels are multiplied in, so the ring holds whole frames:
    // 44100 Hz at 1.5 s is 66150 frames, or 132300 stereo samples.
    return static_cast<std::size_t>(static_cast<std::uint64_t>(frames)) * output_channels;
}

std::optional<std::uint32_t> output_buffer_request_frames(AudioQualityProfile profile,
                                                          std::uint32_t output_rate) noexcept {
    switch (profile) {
        // At 48000 Hz this asks for 9600 frames, and the minimal profile below for 24000.
        case AudioQualityProfile::Low: return static_cast<std::uint32_t>(0.2 * output_rate);
        case AudioQualityProfile::Minimal: return static_cast<std::uint32_t>(0.5 * output_rate);
        default: return std::nullopt;
    }
}

bool decodes_whole_track_first(AudioQualityProfile profile) noexcept {
    return profile == AudioQualityProfile::Minimal;
}
bool reads_local_files_whole(AudioQualityProfile profile) noexcept {
    return profile == AudioQualityProfile::Low || profile == AudioQualityProfile::Minimal;
}
bool allows_gapless_preload(AudioQualityProfile profile) noexcept { return profile != AudioQualityProfile::Minimal; }

// Defined here so that the header needs no Boost. The capacity is set at run time, and the storage
// is allocated once, in the constructor.
struct SampleRing::Queue {
    explicit Queue(std::size_t n) : q(n) {}
    boost::lockfree::spsc_queue<float> q;
};

// The queue needs room for at least one sample.
SampleRing::SampleRing(std::size_t capacity_samples)
    : queue_(std::make_unique<Queue>(capacity_samples ? capacity_samples : 1)),
      capacity_(capacity_samples ? capacity_samples : 1) {}
// Must stay in this file: unique_ptr can delete a Queue only where the type is complete.
SampleRing::~SampleRing() = default;

std::size_t SampleRing::push(std::span<const float> samples) noexcept {
    const std::size_t n = queue_->q.push(samples.data(), samples.size());
    // Adds what the queue took, not what was offered, since a nearly full ring accepts part of a
    // span. The total never goes down, which lets mark_flush use it as a stream place.
    pushed_.fetch_add(n, std::memory_order_release);
    return n;
}
std::size_t SampleRing::pop(std::span<float> out) noexcept {
    const std::size_t n = queue_->q.pop(out.data(), out.size());
    taken_.fetch_add(n, std::memory_order_relaxed);
    return n;
}
void SampleRing::discard_all() noexcept {
    // Dropped samples count as taken too; otherwise later marks would be measured from the wrong
    // place.
    taken_.fetch_add(queue_->q.consume_all([](float) {}), std::memory_order_relaxed);
}
// Stores a place in the stream, not a queue length. A second mark before the flush replaces the
// first and lies at or beyond it, so one flush covers both seeks.
void SampleRing::mark_flush() noexcept { flush_mark_.store(pushed_.load(std::memory_order_relaxed)); }
void SampleRing::discard_for_flush() noexcept {
    std::uint64_t mark = flush_mark_.load();
    if (mark == kNoFlushMark) return discard_all();
    float scratch[1024];
    // With a mark of 10000 and 7000 samples taken, 3000 are dropped and whatever was pushed after
    // the mark stays. The min keeps the subtraction at 0 when the output has already read past the
    // mark.
    for (std::uint64_t left = mark - std::min(mark, taken_.load(std::memory_order_relaxed)); left > 0;) {
        // Pops in pieces through a stack buffer, so the output thread allocates nothing here.
        const std::size_t n = queue_->q.pop(scratch, static_cast<std::size_t>(std::min<std::uint64_t>(left, 1024)));
        if (n == 0) break;
        taken_.fetch_add(n, std::memory_order_relaxed);
        left -= n;
    }
    // A mark the producer set meanwhile (another seek) stays for its flush.
    flush_mark_.compare_exchange_strong(mark, kNoFlushMark);
}
std::size_t SampleRing::available() const noexcept { return queue_->q.read_available(); }

RingEnds make_sample_ring(std::size_t capacity_samples) {
    auto ring = std::make_shared<SampleRing>(capacity_samples);
    // Both ends share ownership, so the ring lives until the last of them is gone.
    return RingEnds{RingProducer(ring), RingConsumer(ring)};
}

// Copies of the result share the same atomics, which is how the threads of a track see each
// other's changes. The gapless pointer stays null, so gapless_of falls back to the player's state
// until one is set.
TrackCells make_track_cells() {
    TrackCells c;
    c.full_buffer_active = std::make_shared<std::atomic<bool>>(false);
    c.decoded_track = std::make_shared<DecodedTrack>();
    c.buffer_read_index = std::make_shared<std::atomic<std::uint64_t>>(0);
    c.full_buffer_ready = std::make_shared<std::atomic<bool>>(false);
    c.output_position = std::make_shared<std::atomic<std::uint64_t>>(0);
    c.position_override = std::make_shared<std::atomic<std::int64_t>>(-1);
    c.flush_request = std::make_shared<std::atomic<bool>>(false);
    c.seeks = std::make_shared<std::atomic<std::uint64_t>>(0);
    c.decoder_finished = std::make_shared<std::atomic<bool>>(false);
    c.output_failed = std::make_shared<std::atomic<bool>>(false);
    return c;
}

GaplessState& gapless_of(const TrackCells& cells) {
    return cells.gapless != nullptr ? *cells.gapless : the_player().gapless;
}

void mark_output_failed(const TrackCells& cells) noexcept {
    if (cells.output_failed) cells.output_failed->store(true);
}

bool output_failed(const TrackCells& cells) noexcept { return cells.output_failed && cells.output_failed->load(); }

void request_seek_flush(const TrackCells& cells) noexcept {
    // Raised before the count moves: whoever sees the new count finds the
    // output's flush already asked for, so nothing of the old place follows.
    cells.flush_request->store(true);
    if (cells.seeks) cells.seeks->fetch_add(1);
}

// Call it from the producer's thread, as the mark reads the producer's own count. The mark has to
// be set before the request: an output that found the flag without a mark would empty the whole
// ring.
void flush_ring_for_seek(const TrackCells& cells, RingProducer& producer, std::chrono::milliseconds wait) noexcept {
    producer.mark_flush();
    request_seek_flush(cells);
    // Left raised when the wait ends first: the output takes it when it
    // reads again, and drops the marked samples only.
    const auto until = std::chrono::steady_clock::now() + wait;
    // Polls about once a millisecond. A wait of zero makes the request and returns without
    // sleeping.
    while (cells.flush_request->load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace tavrelo::core::audio_player
