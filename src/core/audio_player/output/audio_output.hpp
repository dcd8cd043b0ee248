#pragma once
// The output of one PCM track, whatever carries it (the shared stream, the
// exclusive engine, an AirPlay session, the stream a DSD track converted to
// PCM opens for itself), and the error of the back ends. DoP alone plays
// outside it: its engine runs the whole track, and output/dop_engine.hpp
// says how it keeps each duty below.
//
// One object per track, made by the backend choice (output/backend.hpp) or
// the DSD path once the device is claimed for its engine
// (output/output_set.hpp), and used by that track's play thread alone: no
// method is called from the output callback or from two threads. The
// samples never pass through it: the engine's own thread takes them from
// the track's ring or memory copy. The engines outlive the object, which
// only ties one track to one of them; the DSD path's stream alone closes
// with its track.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrelo::core::audio_player {

struct OutputError {
    enum class Kind : std::uint8_t { DeviceNotFound, BuildFailed, StartFailed, NegotiationFailed };
    Kind kind = Kind::BuildFailed;
    std::string message;

    // The French sentence of the kind, then the detail:
    // "ouverture de la sortie audio impossible : build_output_stream: …"
    std::string display() const;
    // "BuildFailed(\"build_output_stream: …\")"
    std::string debug() const;
};

// 0 shared, 1 exclusive, 2 AirPlay.
enum class BackendKind : std::uint8_t { Shared = 0, Exclusive = 1, AirPlay = 2 };

class AudioOutput {
public:
    // Detaches the track from its engine, leaving a newer track attached to
    // the same engine playing: the shared stream's renderer is taken out
    // under the slot's lock (the output thread never sees it again), the
    // exclusive engine and the AirPlay session are told to let the track go
    // and hold its ring by shared ownership, so nothing is freed under
    // them. The engine stays open for the next track and closes on its own
    // when idle. May block briefly on that lock; never throws.
    virtual ~AudioOutput() = default;

    // Makes the track audible: installs its renderer in the shared stream
    // (building the stream when none runs on this device and format), waits
    // at most 3 s for the exclusive engine's first buffer, or opens the
    // AirPlay session. Called once the first block is decoded. Blocks: the
    // device or the network. Idempotent: a second call does nothing (the
    // exclusive handle only looks again at its first buffer). Answers the
    // failure instead of throwing; the track then fails with its text.
    virtual std::optional<OutputError> open() = 0;

    // The format the device plays the track in, its name and the engine's
    // kind, for the pipeline report and the end-of-track loop. Never block;
    // valid before `open`.
    virtual std::uint32_t sample_rate() const = 0;
    virtual std::uint16_t channels() const = 0;
    virtual std::string device_name() const = 0;
    virtual BackendKind backend_kind() const = 0;
    // Bits per sample that reach the device (24 at most: the float path's
    // precision), for the bit-perfect verdict.
    virtual std::uint16_t output_bits() const = 0;
};

}  // namespace tavrelo::core::audio_player
