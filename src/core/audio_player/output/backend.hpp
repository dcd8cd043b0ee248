#pragma once
// The choice of the output of one PCM track: the shared ALSA stream by
// default, the exclusive hardware engine when the user asked for it and the
// card takes a format for the track, or the AirPlay session when one is the
// active renderer. Also the device of a remembered name, with the default
// device when it is gone.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/audio_player/output/audio_output.hpp"
#include "core/audio_player/time_stretch.hpp"
#include "core/audio_player/track_cells.hpp"
#include "core/network_player/airplay/selected_receiver.hpp"
#include "entity/device.hpp"
#include "platform/audio/device_layer.hpp"

namespace tavrelo::core::audio_player {

struct Player;

// The device of `name` (none: the default device). A named device that is
// gone warns once per name ("Sortie '{}' absente (débranchée ?) : sortie du
// système à la place") and gives the default device; no device at all gives
// "Pas de périphérique audio".
std::variant<platform::audio::OutputDevice, std::string> find_output_device(const std::optional<std::string>& name);

struct BackendSelection {
    std::unique_ptr<AudioOutput> output;
    std::optional<entity::FallbackReason> fallback;
};

struct BackendRequest {
    bool exclusive_wanted = false;
    std::uint32_t source_rate = 0;
    std::uint16_t source_channels = 0;
    platform::audio::OutputDevice device;
    platform::audio::StreamConfig config;
    std::string device_name;                        // output_device_name of the device
    std::optional<std::string> chosen_device_name;  // the player's choice; none: the default
    RingConsumer consumer;
    OutputPlayerCells player;
    TrackCells track;
    std::uint16_t output_channels = 2;
    Player* owner = nullptr;  // the player playing: its output set and waits
};

// The name the exclusive engines look the device up by: the shown name of
// the device that plays when one was chosen and found; none for the default
// device (the default endpoint).
std::optional<std::string> exclusive_device_name(const platform::audio::OutputDevice& device,
                                                 const std::optional<std::string>& chosen, const std::string& shown);

// Never fails: a refused exclusive set-up falls back to the shared output
// with "format_refuse" (no format of the card fits) or "indisponible".
BackendSelection select_output_backend(BackendRequest request);

// The AirPlay output of one track: its renderer (44 100 Hz) is handed to
// the session on `open`; dropping it detaches the track when it is still
// the session's.
class AirPlayOutputHandle final : public AudioOutput {
public:
    AirPlayOutputHandle(network_player::airplay::AirPlayReceiver receiver, std::unique_ptr<TrackRenderer> renderer,
                        OutputPlayerCells player, std::shared_ptr<std::atomic<std::uint64_t>> output_position,
                        std::shared_ptr<std::atomic<std::uint64_t>> seeks);
    ~AirPlayOutputHandle() override;
    AirPlayOutputHandle(const AirPlayOutputHandle&) = delete;
    AirPlayOutputHandle& operator=(const AirPlayOutputHandle&) = delete;

    std::optional<OutputError> open() override;
    std::uint32_t sample_rate() const override { return 44100; }
    std::uint16_t channels() const override { return 2; }
    std::string device_name() const override { return receiver_.name; }
    BackendKind backend_kind() const override { return BackendKind::AirPlay; }
    std::uint16_t output_bits() const override { return 16; }

private:
    std::optional<std::uint64_t> attached_;
    network_player::airplay::AirPlayReceiver receiver_;
    std::unique_ptr<TrackRenderer> pending_;
    OutputPlayerCells player_;
    std::shared_ptr<std::atomic<std::uint64_t>> output_position_;
    std::shared_ptr<std::atomic<std::uint64_t>> seeks_;
};

// Stops the process's player's track (at most 3 s) and closes every engine
// of its output set, giving their devices back, for a program whose player
// outlives this (the benchmarks, the tests); the program's own exit is its
// player's end (`Player::~Player`).
void shut_down_audio();

std::unique_ptr<AirPlayOutputHandle> select_airplay_backend(const network_player::airplay::AirPlayReceiver& receiver,
                                                            OutputPlayerCells player, TrackCells track,
                                                            RingConsumer consumer, std::uint16_t output_channels);

}  // namespace tavrelo::core::audio_player
