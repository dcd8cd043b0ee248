#pragma once
// DMAP-tagged fields, the encoding of the track metadata sent to an AirPlay
// receiver as "application/x-dmap-tagged".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tavrelo::core::network_player::airplay {

// The largest payload one field can carry: its length is 32 bits.
inline constexpr std::size_t kDmapMaxPayload = 0xFFFFFFFFu;

// Appends one field to `buffer`: the four tag characters, the payload length
// as 32 bits big-endian, then the payload unchanged; an empty payload gives
// an 8-byte field. Throws std::invalid_argument for a tag that is not four
// bytes and std::length_error for a payload above `kDmapMaxPayload`, whose
// length would not fit; the buffer is left as it was.
void write_dmap_field(std::vector<std::uint8_t>& buffer, std::string_view tag, std::span<const std::uint8_t> payload);
void write_dmap_field(std::vector<std::uint8_t>& buffer, std::string_view tag, std::string_view payload);

// The metadata block of a track: one `mlit` field around `minm` (title),
// `asar` (artist) and `asal` (album), in this order, each only when present
// and not empty (UTF-8 texts).
std::vector<std::uint8_t> track_metadata_block(const std::optional<std::string_view>& title,
                                               const std::optional<std::string_view>& artist,
                                               const std::optional<std::string_view>& album);

}  // namespace tavrelo::core::network_player::airplay
