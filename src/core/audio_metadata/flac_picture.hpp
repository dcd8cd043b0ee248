#pragma once
// Pictures of a FLAC file: the PICTURE metadata block (type 6) and the list
// of pictures that a file's blocks hold, which the tag writer asks for
// before it rewrites the metadata.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavrelo::core::audio_metadata {

inline constexpr std::uint8_t flac_picture_block_type = 6;

// One metadata block as the tag writer holds it: the 7-bit type of its
// header and its data bytes (the header left out).
struct FlacMetadataBlock {
    std::uint8_t block_type = 0;
    std::vector<std::uint8_t> data;
};

struct FlacPicture {
    std::uint32_t picture_type = 0;
    std::string mime_type;
    std::string description;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t colour_depth = 0;
    std::uint32_t colour_count = 0;
    std::vector<std::uint8_t> data;

    bool operator==(const FlacPicture&) const = default;
};

// Reads the data of one PICTURE block: big-endian 32-bit numbers, the MIME
// type and the description preceded by their byte lengths and decoded as
// UTF-8 with ill-formed bytes replaced by U+FFFD. None when a declared
// length runs past the end of the block; lengths are added in 64 bits, so
// no length can wrap around to a small offset.
std::optional<FlacPicture> parse_flac_picture(std::span<const std::uint8_t> block) noexcept;

// The pictures of the PICTURE blocks among `blocks`, in block order; blocks
// whose lengths do not fit are left out, other block types ignored.
std::vector<FlacPicture> flac_pictures(std::span<const FlacMetadataBlock> blocks);

}  // namespace tavrelo::core::audio_metadata
