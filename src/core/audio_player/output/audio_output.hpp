#pragma once
// The output of one PCM track, whatever carries it (the shared stream, the
// exclusive engine, an AirPlay session), and the error of the back ends.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrelo::core::audio_player {

struct OutputError {
    enum class Kind : std::uint8_t { DeviceNotFound, BuildFailed, StartFailed, NegotiationFailed };
    Kind kind = Kind::BuildFailed;
    std::string message;

    // "Build failed: build_output_stream: …"
    std::string display() const;
    // "BuildFailed(\"build_output_stream: …\")"
    std::string debug() const;
};

// 0 shared, 1 exclusive, 2 AirPlay.
enum class BackendKind : std::uint8_t { Shared = 0, Exclusive = 1, AirPlay = 2 };

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Makes the track audible. Called once the first block is decoded; a
    // second call does nothing.
    virtual std::optional<OutputError> open() = 0;
    virtual std::uint32_t sample_rate() const = 0;
    virtual std::uint16_t channels() const = 0;
    virtual std::string device_name() const = 0;
    virtual BackendKind backend_kind() const = 0;
    virtual std::uint16_t output_bits() const = 0;
};

}  // namespace tavrelo::core::audio_player
