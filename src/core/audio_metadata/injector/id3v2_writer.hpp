#pragma once
// New ID3v2 tags from an old one and a prepared edit, with no file access:
// frames the edit leaves alone are kept byte for byte in their order, the
// edited ones are rebuilt and appended. The version of the old tag is kept
// (2.3 gets TYER, 2.4 TDRC); a file without a tag gets a 2.3 one.
// Unsynchronised and 2.2 tags are refused, since rewriting them would need
// a conversion that could lose frames.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/audio_metadata/injector/injector.hpp"

namespace tavrelo::core::audio_metadata::injector {

inline constexpr std::size_t kId3Padding = 1024;
// The synchsafe size field holds 28 bits.
inline constexpr std::uint64_t kLargestId3Tag = (1u << 28) - 1;

// A picture the file already holds, as the writers hand it to the picture
// resolution.
struct ExistingPicture {
    std::string id;
    std::string description;
    std::uint8_t picture_type = 0;
};

// The final picture list of an edit against the file's readable pictures;
// none when the pictures stay as they are. A front cover edit puts the new
// cover first and keeps every existing picture that is not a front cover.
std::optional<std::vector<PreparedPicture>> resolve_picture_slots(const PreparedPictures& edit,
                                                                   const std::vector<ExistingPicture>& existing);


struct Id3v2Frame {
    std::string id;
    std::uint16_t flags = 0;
    std::vector<std::uint8_t> data;
};

// A synchsafe size field, read only when every byte keeps its high bit
// clear: other readers (FFmpeg among them) take such a tag for no tag at
// all, so masking the bits would make us overwrite audio. Throws
// InjectError (Malformed) naming `what` and the four bytes.
std::uint32_t checked_synchsafe(const std::uint8_t* bytes, const std::string& what);

// Throws InjectError (Malformed) for a tag it may not rewrite.
std::pair<std::uint8_t, std::vector<Id3v2Frame>> parse_id3v2_frames(std::span<const std::uint8_t> existing);

// The frames of the captured groups of `existing` (empty: no tag, no
// values) into `capture.out`. Throws InjectError as the parse does.
void capture_id3v2_fields(std::span<const std::uint8_t> existing, const StoredFieldsCapture& capture);

// The new tag exactly `budget` bytes long, or none when it needs more.
// `existing` (possibly empty: no tag) starts with the old tag. Throws
// InjectError.
std::optional<std::vector<std::uint8_t>> fit_id3v2_tag(std::span<const std::uint8_t> existing,
                                                       const PreparedTagEdit& edit, std::uint64_t budget);
// The new tag with 1024 bytes of padding. Throws InjectError.
std::vector<std::uint8_t> build_id3v2_tag(std::span<const std::uint8_t> existing, const PreparedTagEdit& edit);

}  // namespace tavrelo::core::audio_metadata::injector
