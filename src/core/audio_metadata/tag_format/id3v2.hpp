#pragma once
// ID3v2.3 and ID3v2.4 tags read from memory: the frames in tag order, and
// their mapping onto the full tag view of a file. Tolerant past the header:
// a frame body that does not parse is kept raw, a frame that runs past the
// tag ends the list quietly. Pure functions, any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/audio_metadata/metadata_error.hpp"
#include "entity/tag_edit.hpp"
#include "helper/bytes/id3_text.hpp"

namespace tavrelo::core::audio_metadata::tag_format {

struct TextContent {
    std::string text;
};
struct CommentContent {
    std::string language;  // the 3 bytes as read
    std::string description;
    std::string text;
};
struct PictureContent {
    std::string mime_type;
    std::string description;
    std::vector<std::uint8_t> data;
    std::uint8_t picture_type = 0;
};
struct ExtendedTextContent {
    std::string description;
    std::string value;
};
struct PopularimeterContent {
    std::string email;
    std::uint8_t rating = 0;
    std::vector<std::uint8_t> counter;
};
struct LinkContent {
    std::string url;
};
struct RawContent {
    std::vector<std::uint8_t> bytes;
};
using FrameContent = std::variant<TextContent, CommentContent, PictureContent, ExtendedTextContent,
                                  PopularimeterContent, LinkContent, RawContent>;

struct TagFrame {
    std::string id;  // the 4 id bytes as read
    FrameContent content;
};

struct Id3v2Tag {
    std::vector<TagFrame> frames;
    std::uint8_t version = 3;
};

struct Id3ChapterMark {
    std::uint32_t start_ms = 0;
    std::string title;
};

// `bytes` starts at the tag header and may run past the tag. Throws
// AudioMetadataError: Truncated (under 10 bytes, or under the declared
// size), InvalidTags "Missing ID3 magic", "Unsupported ID3v2 version: 2.N",
// "Truncated extended header", "Extended header overflow".
Id3v2Tag read_id3v2_tag(std::span<const std::uint8_t> bytes);

entity::FileTagDetails map_id3v2_to_details(const Id3v2Tag& tag);

// The start and title of one CHAP frame; none when it cannot be read.
std::optional<Id3ChapterMark> read_chapter_frame(const Id3v2Tag& tag, const TagFrame& frame);

using helper::bytes::decode_id3_text;
std::string strip_trailing_nuls(std::string text);
std::pair<std::optional<std::uint16_t>, std::optional<std::uint16_t>> parse_number_pair(std::string_view text);
std::string parse_id3_genre(std::string_view text);
std::string join_with_semicolon(const std::optional<std::string>& existing, std::string_view added);

// Synchsafe integers and unsynchronisation are shared with the raw-comment reader.
using helper::bytes::read_synchsafe_u32;
using helper::bytes::undo_unsynchronisation;

// An unsigned 16-bit decimal after trimming white space, one leading "+"
// allowed; none otherwise.
std::optional<std::uint16_t> parse_u16_text(std::string_view text);

}  // namespace tavrelo::core::audio_metadata::tag_format
