#pragma once
// The output callback of a PCM track: reads the decoded samples from the
// ring or, once the whole track is in memory, from the memory copy; plays
// silence while paused or stopping; drops what it holds and fades in after
// a seek; changes the speed without changing the pitch (a waveform-
// similarity overlap-add stretch, for podcasts); keeps the output position;
// moves on to a preloaded next track without a gap; and applies volume,
// replay gain and a fixed headroom before clipping.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/audio_player/audio_player.hpp"
#include "core/audio_player/output_callbacks.hpp"
#include "core/audio_player/track_cells.hpp"
#include "platform/audio/device_layer.hpp"

namespace tavrelo::core::audio_player {

class SharedOutputHandle;
struct SharedEngineState;
struct SharedOutputWaits;

// The player's playback speed, clamped to 0.5 … 3.0; 1.0 at start.
void set_playback_speed(float speed) noexcept;
float playback_speed() noexcept;

// The stretch geometry at an output rate: window L (frames), hop L / 2 and
// search range S.
struct StretchGeometry {
    std::size_t window_len = 0;
    std::size_t hop = 0;
    std::size_t search_range = 0;
};
StretchGeometry stretch_geometry(std::uint32_t rate) noexcept;

class TrackRenderer final : public SharedRenderer {
public:
    TrackRenderer(RingConsumer consumer, OutputPlayerCells player, TrackCells track, std::uint32_t rate,
                  std::uint16_t channels);

    // Fills the whole buffer; never waits on a lock, never allocates once
    // its vectors hold what the device asks for.
    void render(std::span<float> out) noexcept override { process(out); }
    void output_lost() noexcept override { mark_output_failed(track_); }
    void process(std::span<float> out) noexcept;

    // Fills `out` from the ring or the memory copy (zeros where nothing is
    // available, the gapless hand-over at the end of the memory copy) and
    // answers the count actually read.
    std::size_t read_track_samples(std::span<float> out) noexcept;

private:
    void reset_stretch() noexcept;
    // One overlap-add step; false when the source had nothing.
    bool stretch_step(double speed) noexcept;

    RingConsumer consumer_;
    OutputPlayerCells player_;
    TrackCells track_;
    std::uint16_t channels_;
    StretchGeometry geometry_;
    std::vector<float> window_;
    std::vector<float> input_fifo_;
    std::vector<float> mono_fifo_;
    std::vector<float> overlap_;
    std::vector<float> output_fifo_;
    std::size_t output_start_ = 0;  // delivered samples at the front of output_fifo_
    std::vector<float> scratch_;
    double analysis_pos_ = 0;
    bool has_previous_ = false;
    std::size_t previous_start_ = 0;
    bool stretching_ = false;
    std::uint64_t fade_remaining_ = 0;
};

std::unique_ptr<TrackRenderer> new_track_renderer(RingConsumer consumer, OutputPlayerCells player, TrackCells track,
                                                  std::uint32_t rate, std::uint16_t channels);

// The track's shared output: its renderer for the configuration's rate and
// the track's channel count; nothing is opened before `open`.
std::unique_ptr<SharedOutputHandle> new_shared_output_handle(platform::audio::OutputDevice device,
                                                             platform::audio::StreamConfig config,
                                                             std::string device_name, RingConsumer consumer,
                                                             OutputPlayerCells player, TrackCells track,
                                                             std::uint16_t channels,
                                                             std::shared_ptr<SharedEngineState> engine,
                                                             SharedOutputWaits waits);

}  // namespace tavrelo::core::audio_player
