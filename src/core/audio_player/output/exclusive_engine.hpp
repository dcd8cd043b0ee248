#pragma once
// The exclusive output engine: one thread, "tavrelo-wasapi-render", holds
// the card in the negotiated format and writes each track's samples to it
// untouched (volume 100, replay gain 1). It outlives the tracks: the next
// track on the same device and format only hands its source over. Without
// a track it plays out what is queued, then stops the card and writes
// nothing; five seconds after its last track it gives the card back.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/audio_player/audio_player.hpp"
#include "core/audio_player/output/exclusive_format.hpp"
#include "core/audio_player/output/audio_output.hpp"
#include "core/audio_player/output/output_set.hpp"
#include "core/audio_player/track_cells.hpp"

namespace tavrelo::core::audio_player {

// The player's cells that an exclusive track keeps.
using ExclusivePlayerCells = OutputPlayerCells;

// How an engine thread ended; read by the handles of its tracks.
struct ExclusiveEngineStatus {
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::string error;  // the display text, when failed
};

class ExclusiveOutputHandle final : public AudioOutput {
public:
    struct Shared {
        std::shared_ptr<std::atomic<bool>> first_buffer_written;
        std::shared_ptr<std::atomic<bool>> released;
        std::shared_ptr<std::atomic<bool>> audible;  // a write of this track's samples happened
        std::shared_ptr<ExclusiveEngineStatus> status;
    };
    ExclusiveOutputHandle(std::optional<std::string> device_name, ExclusivePlayerCells player, Shared shared,
                          NegotiatedFormat format)
        : device_name_(std::move(device_name)), player_(std::move(player)), shared_(std::move(shared)),
          format_(format) {}
    // Sets `released` and the player's `stop_requested`.
    ~ExclusiveOutputHandle() override;

    // Waits (at most 3 s) until the first buffer of the track is written.
    // When the engine thread ended without writing any of it, answers its
    // error, so the track fails instead of playing silence.
    std::optional<OutputError> open() override;
    std::uint32_t sample_rate() const override { return format_.sample_rate; }
    std::uint16_t channels() const override { return format_.channels; }
    std::string device_name() const override { return device_name_.value_or(std::string()); }
    BackendKind backend_kind() const override { return BackendKind::Exclusive; }
    std::uint16_t output_bits() const override { return std::min<std::uint16_t>(format_.bits_per_sample, 24); }

private:
    std::optional<std::string> device_name_;
    ExclusivePlayerCells player_;
    Shared shared_;
    NegotiatedFormat format_;
};

// Hands the track to the engine of `slot` (its player's output set's),
// starting one (and stopping the old one) unless the running engine has the
// same device and format.
std::unique_ptr<ExclusiveOutputHandle> attach_exclusive_source(ExclusiveEngineSlot& slot,
                                                               const std::optional<std::string>& device_name,
                                                               const NegotiatedFormat& format, RingConsumer consumer,
                                                               const ExclusivePlayerCells& player,
                                                               const TrackCells& track, std::uint16_t track_channels);
// The same on the process's player's output set.
std::unique_ptr<ExclusiveOutputHandle> attach_exclusive_source(const std::optional<std::string>& device_name,
                                                               const NegotiatedFormat& format, RingConsumer consumer,
                                                               const ExclusivePlayerCells& player,
                                                               const TrackCells& track, std::uint16_t track_channels);

// The exclusive engine's slot, made empty for an output set.
std::shared_ptr<ExclusiveEngineSlot> new_exclusive_engine_slot();

// Stops and joins the engine running in `slot`, if any. The output set calls
// it before another engine takes the device.
void stop_exclusive_engine(ExclusiveEngineSlot& slot);
// The same for the process's player's output set.
void stop_exclusive_engine();

// Whether an engine thread of the process's player's output set is running
// now (tests and the pipeline report).
bool exclusive_engine_running();

}  // namespace tavrelo::core::audio_player
