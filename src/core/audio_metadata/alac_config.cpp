/*
 * Strips up to two atom headers from the cookie, decodes the fixed big-endian fields and then
 * rejects values out of range. Each step narrows the same span, so the field offsets count from
 * the configuration itself.
 */
#include "core/audio_metadata/alac_config.hpp"

#include <string_view>

namespace tavrelo::core::audio_metadata {

namespace {

constexpr std::size_t config_size = 24;
constexpr std::size_t atom_header_size = 12;  // size, type, and one more word

// The caller must make sure that four bytes exist at this offset. Widening before the shift keeps
// a top byte of 0x80 or more out of the sign bit of an int.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) noexcept {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           std::uint32_t{b[at + 3]};
}

// The type follows the four size bytes, which are not checked.
bool has_type(std::span<const std::uint8_t> b, std::string_view type) noexcept {
    return b.size() >= 8 && std::string_view(reinterpret_cast<const char*>(b.data()) + 4, 4) == type;
}

}  // namespace

std::optional<AlacConfig> read_alac_config(std::span<const std::uint8_t> cookie) noexcept {
    // 'frma' atom: size 12, "frma", "alac".
    if (cookie.size() >= atom_header_size && has_type(cookie, "frma"))
        cookie = cookie.subspan(atom_header_size);
    // 'alac' atom header: size, "alac", version and flags.
    if (cookie.size() >= atom_header_size && has_type(cookie, "alac"))
        cookie = cookie.subspan(atom_header_size);
    // Tested after the stripping, so that all the offsets below, up to 23, are in bounds. A
    // 36-byte "alac" atom leaves exactly 24.
    if (cookie.size() < config_size)
        return std::nullopt;

    AlacConfig config;
    config.frame_length = be32(cookie, 0);
    config.compatible_version = cookie[4];
    config.bit_depth = cookie[5];
    config.rice_history_mult = cookie[6];
    config.rice_initial_history = cookie[7];
    config.rice_limit = cookie[8];
    config.channels = cookie[9];
    config.max_run = static_cast<std::uint16_t>((cookie[10] << 8) | cookie[11]);
    config.max_frame_bytes = be32(cookie, 12);
    config.average_bit_rate = be32(cookie, 16);
    config.sample_rate = be32(cookie, 20);

    if (config.compatible_version != 0)
        return std::nullopt;
    switch (config.bit_depth) {
    case 16:
    case 20:
    case 24:
    case 32:
        break;
    default:
        return std::nullopt;
    }
    if (config.channels == 0 || config.channels > 8 || config.frame_length == 0)
        return std::nullopt;
    return config;
}

}  // namespace tavrelo::core::audio_metadata
