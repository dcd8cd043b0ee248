#pragma once
// Vorbis comments (FLAC, Ogg Vorbis, Opus) read from their bytes. TagLib
// 1.13 drops every comment whose text is not valid UTF-8, so a file tagged
// by a careless tagger loses its artist or title; these readers recover
// such comments with the ill-formed bytes replaced by U+FFFD.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "helper/taglib/file_tags.hpp"

namespace tavrelo::helper::taglib {

// One comment as stored: the text before the first "=" and the rest, bytes
// unchanged. `misread` marks a text that is valid UTF-8 but that TagLib
// cannot read (UTF-16 without a byte-order mark).
struct RawComment {
    std::string key;
    std::string value;
    bool misread = false;
};

// A Vorbis comment body as stored: the vendor and every comment with a "=",
// bytes unchanged; `complete` is false when a length or the count runs past
// the end (the comments read before it are kept).
struct VorbisCommentBlock {
    std::string vendor;
    std::vector<RawComment> comments;
    bool complete = false;
};
VorbisCommentBlock read_vorbis_comment_block(std::span<const std::uint8_t> body);

// The comments of a Vorbis comment body (vendor length first, little-endian
// lengths) that have a key. Stops at the first length that runs past the end.
std::vector<RawComment> parse_vorbis_comment(std::span<const std::uint8_t> body);

// The body of the VORBIS_COMMENT block of the native FLAC file at `path`
// (an ID3v2 tag in front is skipped); none when there is none or the file
// cannot be read.
std::optional<std::vector<std::uint8_t>> read_flac_comment_block(const std::string& path);
// The same through `read_at(offset, into, n)`, which reads exactly n bytes
// at offset or answers false: for a caller that has the file open already.
using ReadExactAt = std::function<bool(std::uint64_t offset, std::uint8_t* into, std::size_t n)>;
std::optional<std::vector<std::uint8_t>> read_flac_comment_block(const ReadExactAt& read_at);

// The texts of the text frames (T***, TXXX) of the ID3v2 tag at the start
// of `path` that TagLib reads as empty: UTF-8 frames that are not valid
// UTF-8, and UTF-16 frames without a byte-order mark (big-endian, as ID3v2
// defines them; marked `misread`). One entry per text of such a frame,
// keyed as TagLib keys the frame (its property name; a TXXX frame by its
// description). Version 2.3 and 2.4, unsynchronisation undone; compressed
// or encrypted frames are skipped.
std::vector<RawComment> read_ill_formed_id3_texts(const std::string& path);

// For every key (upper-cased, as TagLib names it) with a comment that is not
// valid UTF-8 or is `misread`, the key's values become all of its comments in file order,
// decoded lossily; a key TagLib dropped entirely is inserted in key order.
// Keys whose comments are all valid keep TagLib's values.
void mend_ill_formed_comments(std::vector<Property>& properties, const std::vector<RawComment>& raw);

}  // namespace tavrelo::helper::taglib
