#pragma once
// What every exclusive path shares: the error of its set-up stages, the
// negotiated format, the lookup of the endpoint for a device name, the
// stream format, the device period, and the negotiation of the rate and
// depth that the endpoint takes for a track without any conversion.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/audio/exclusive_pcm.hpp"

namespace tavrelo::core::audio_player {

// The log target of both exclusive streams, PCM and DoP: their start, stop
// and device lines read as one stream's.
inline constexpr std::string_view kStreamTarget = "tavrelo_lib::core::audio_player::audio_output_wasapi";

struct ExclusiveOutputError {
    enum class Kind : std::uint8_t { ComInit, Device, Format, Init, Runtime };
    Kind kind = Kind::Device;
    std::string message;

    // "WASAPI init: …"
    std::string display() const;
};

enum class SampleType : std::uint8_t { Int, Float };
// "Int", "Float".
std::string_view sample_type_name(SampleType type) noexcept;

struct NegotiatedFormat {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    std::uint16_t bits_per_sample = 0;
    SampleType sample_type = SampleType::Int;

    bool operator==(const NegotiatedFormat&) const = default;
};

// The integer PCM stream format for a rate, a channel count and valid bits.
struct ExclusiveWaveFormat {
    std::uint16_t channels = 0;
    std::uint32_t samples_per_sec = 0;
    std::uint32_t avg_bytes_per_sec = 0;
    std::uint16_t block_align = 0;
    std::uint16_t bits_per_sample = 0;  // container: 32 for 24 valid bits
    std::uint16_t valid_bits = 0;
    std::uint32_t channel_mask = 0;     // lowest n bits below 19 channels, else 0
};
ExclusiveWaveFormat exclusive_wave_format(std::uint32_t rate, std::uint16_t channels, std::uint16_t valid_bits) noexcept;

// The period for a minimum device period (100-ns units): at least 20 ms,
// a whole number of 128-byte units. Answers {frames, 100-ns units}.
struct DevicePeriod {
    std::uint32_t frames = 0;
    std::int64_t units = 0;
};
DevicePeriod aligned_device_period(std::int64_t minimum_units, std::uint32_t rate, std::uint16_t block_align) noexcept;

// The endpoint for a device name. A listed device (by its name or shown
// form) has its own endpoint or none, and none fails with "« name » n'a pas
// de sortie exclusive"; the default device has the default endpoint. A name
// that no device has is an endpoint's exact friendly name, else (with a
// warning) the default endpoint. Fails with "get_default_device: …".
std::variant<platform::audio::Endpoint, std::string> find_exclusive_endpoint(const std::optional<std::string>& name);

// The source rate, then 96 000, 88 200, 48 000, 44 100 Hz, each at 24 then
// 16 bits; the first that the endpoint takes. Runs on the calling thread.
std::variant<NegotiatedFormat, std::string> negotiate_exclusive_format(const std::optional<std::string>& name,
                                                                       std::uint32_t source_rate,
                                                                       std::uint16_t channels);

// Whether the endpoint takes DoP: integer PCM with 24 valid bits at the
// carrier rate and channel count, exactly. Fails with the lookup's or the
// open's text. Runs on the calling thread.
std::variant<bool, std::string> query_exclusive_dop_format(const std::optional<std::string>& name,
                                                           std::uint32_t carrier_rate, std::uint16_t channels);

// The negotiation on a thread of its own; every failure is `Format`.
std::variant<NegotiatedFormat, ExclusiveOutputError> negotiate_on_worker(std::uint32_t source_rate,
                                                                          std::uint16_t channels,
                                                                          const std::optional<std::string>& name);

}  // namespace tavrelo::core::audio_player
