#pragma once
// The tags of a probed file, turned into its FileTagDetails: the common
// fields, the multi-valued artist credits, and every other standard tag kept
// as a custom tag.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entity/track_format.hpp"

namespace tavrelo::helper::taglib {
struct FileTags;
struct Picture;
}

namespace tavrelo::core::audio_metadata {

using entity::FileTagDetails;

// The format-independent identification of a tag that the mapping reads.
// `Other` is a standard tag that no field takes: it becomes a custom tag.
enum class StandardTag : std::uint8_t {
    Album,
    AlbumArtist,
    Artist,
    Bpm,
    Comment,
    Composer,
    Copyright,
    DiscNumber,
    DiscTotal,
    EncodedBy,
    Encoder,
    Genre,
    Rating,
    RecordingDate,
    ReleaseDate,
    TrackNumber,
    TrackTotal,
    TrackTitle,
    Writer,
    Other,
};

// One tag as the tag reader gives it.
struct ProbeTag {
    std::string key;                      // the key as the reader names it
    std::optional<StandardTag> standard;  // absent: the reader has no standard tag for the key
    std::vector<std::string> values;      // the value's texts: one, or several for a list value
    std::optional<std::uint64_t> number;  // the numeric value of number tags; rating in millionths
};

// The first four characters of `text` when they are all ASCII digits.
std::optional<std::string> four_digit_year(const std::optional<std::string>& text);

// Fills the tag fields of `details` from `tags`, taken in order. `mp4_family`
// is true for ALAC and AAC files. Never fails; pictures are not touched.
FileTagDetails map_probe_tags(FileTagDetails details, const std::vector<ProbeTag>& tags, bool mp4_family);

// The tags that TagLib read, as the mapping takes them: every property-map
// key is a standard tag; "n/m" track and disc numbers give a number and a
// total; each POPM rating gives a rating.
std::vector<ProbeTag> probe_tags_from(const helper::taglib::FileTags& file_tags);

// A picture TagLib read, as the probe reports it: its type number mapped
// to a known type, "image/unknown" for a missing MIME type; `light` leaves
// `image_src` empty, otherwise it is the picture's data URL.
entity::AttachedImage attached_image(helper::taglib::Picture&& picture, bool light);

}  // namespace tavrelo::core::audio_metadata
