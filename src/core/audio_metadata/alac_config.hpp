#pragma once
// The ALAC specific configuration ("magic cookie") that an MP4 or CAF file
// keeps in its sample description, and that FFmpeg hands over as the
// stream's extra data.

#include <cstdint>
#include <optional>
#include <span>

namespace tavrelo::core::audio_metadata {

struct AlacConfig {
    std::uint32_t frame_length = 0;  // samples per frame
    std::uint8_t compatible_version = 0;
    std::uint8_t bit_depth = 0;
    std::uint8_t rice_history_mult = 0;  // pb
    std::uint8_t rice_initial_history = 0;  // mb
    std::uint8_t rice_limit = 0;  // kb
    std::uint8_t channels = 0;
    std::uint16_t max_run = 0;
    std::uint32_t max_frame_bytes = 0;
    std::uint32_t average_bit_rate = 0;
    std::uint32_t sample_rate = 0;
};

// Reads the 24-byte configuration, big-endian, after an optional "frma"
// atom and an optional "alac" atom header (size, type, version and flags),
// which is how FFmpeg's MP4 reader and QuickTime files carry it. Bytes that
// follow (a channel layout) are not read. None when the bytes are too short
// or describe no stream an ALAC decoder can play: a compatible version
// other than 0, a bit depth other than 16, 20, 24 or 32, no channel or more
// than 8, or frames of no sample.
std::optional<AlacConfig> read_alac_config(std::span<const std::uint8_t> cookie) noexcept;

}  // namespace tavrelo::core::audio_metadata
