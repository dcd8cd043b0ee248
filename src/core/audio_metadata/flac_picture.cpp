#include "core/audio_metadata/flac_picture.hpp"

#include <string_view>

#include "helper/string/unicode.hpp"

namespace tavrelo::core::audio_metadata {

namespace {

// Reads big-endian fields in order; every read checks the end of the block
// first and fails the reader for good once one runs past it.
class BlockReader {
public:
    explicit BlockReader(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

    bool ok() const noexcept { return ok_; }

    std::uint32_t u32() noexcept {
        auto field = take(4);
        if (field.empty())
            return 0;
        return (std::uint32_t{field[0]} << 24) | (std::uint32_t{field[1]} << 16) | (std::uint32_t{field[2]} << 8) |
               std::uint32_t{field[3]};
    }

    // `length` bytes, or an empty span and a failed reader.
    std::span<const std::uint8_t> take(std::uint64_t length) noexcept {
        const std::uint64_t end = position_ + length;  // both below 2^33: never wraps
        if (!ok_ || end > bytes_.size()) {
            ok_ = false;
            return {};
        }
        auto field = bytes_.subspan(static_cast<std::size_t>(position_), static_cast<std::size_t>(length));
        position_ = end;
        return field;
    }

    std::string text(std::uint64_t length) {
        auto field = take(length);
        return helper::string::utf8_lossy(std::string_view(reinterpret_cast<const char*>(field.data()), field.size()));
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::uint64_t position_ = 0;
    bool ok_ = true;
};

}  // namespace

std::optional<FlacPicture> parse_flac_picture(std::span<const std::uint8_t> block) noexcept {
    try {
        BlockReader reader(block);
        FlacPicture picture;
        picture.picture_type = reader.u32();
        const std::uint64_t mime_length = reader.u32();
        picture.mime_type = reader.text(mime_length);
        const std::uint64_t description_length = reader.u32();
        picture.description = reader.text(description_length);
        picture.width = reader.u32();
        picture.height = reader.u32();
        picture.colour_depth = reader.u32();
        picture.colour_count = reader.u32();
        const std::uint64_t data_length = reader.u32();
        const auto data = reader.take(data_length);
        if (!reader.ok())
            return std::nullopt;
        picture.data.assign(data.begin(), data.end());
        return picture;
    } catch (const std::bad_alloc&) {
        // a picture too large to hold is skipped like a malformed one
        return std::nullopt;
    }
}

std::vector<FlacPicture> flac_pictures(std::span<const FlacMetadataBlock> blocks) {
    std::vector<FlacPicture> pictures;
    for (const auto& block : blocks) {
        if (block.block_type != flac_picture_block_type)
            continue;
        if (auto picture = parse_flac_picture(block.data))
            pictures.push_back(std::move(*picture));
    }
    return pictures;
}

}  // namespace tavrelo::core::audio_metadata
