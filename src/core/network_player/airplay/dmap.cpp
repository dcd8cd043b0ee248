/*
 * Encodes track metadata as nested tag-length-value fields: the texts are first written into an
 * inner buffer, which then becomes the payload of one enclosing field.
 */
#include "core/network_player/airplay/dmap.hpp"

#include <stdexcept>

namespace tavrelo::core::network_player::airplay {

// Both checks come before the first write, so a refused field leaves nothing behind. `payload`
// must not point into `buffer`, whose storage may move when it grows.
void write_dmap_field(std::vector<std::uint8_t>& buffer, std::string_view tag, std::span<const std::uint8_t> payload) {
    if (tag.size() != 4)
        throw std::invalid_argument("a DMAP tag has four characters");
    // A longer payload would wrap its 32-bit length and the receiver would
    // read the following bytes as fields.
    if (payload.size() > kDmapMaxPayload)
        throw std::length_error("DMAP payload above 4 GiB");
    const auto length = static_cast<std::uint32_t>(payload.size());
    buffer.reserve(buffer.size() + 8 + payload.size());
    buffer.insert(buffer.end(), tag.begin(), tag.end());
    // Most significant byte first: a length of 300 is written as 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8)
        buffer.push_back(static_cast<std::uint8_t>(length >> shift));
    buffer.insert(buffer.end(), payload.begin(), payload.end());
}

void write_dmap_field(std::vector<std::uint8_t>& buffer, std::string_view tag, std::string_view payload) {
    write_dmap_field(buffer, tag,
                     std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
}

std::vector<std::uint8_t> track_metadata_block(const std::optional<std::string_view>& title,
                                               const std::optional<std::string_view>& artist,
                                               const std::optional<std::string_view>& album) {
    std::vector<std::uint8_t> inner;
    const auto add = [&](std::string_view tag, const std::optional<std::string_view>& value) {
        if (value && !value->empty())
            write_dmap_field(inner, tag, *value);
    };
    add("minm", title);
    add("asar", artist);
    add("asal", album);
    std::vector<std::uint8_t> block;
    // The container's length precedes its content, so the content has to be complete by now. A
    // one-letter title alone gives 9 inner bytes and a 17-byte block; with no text at all the
    // block is a bare 8-byte header.
    write_dmap_field(block, "mlit", std::span<const std::uint8_t>(inner));
    return block;
}

}  // namespace tavrelo::core::network_player::airplay
