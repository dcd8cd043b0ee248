#pragma once
// Records of the tag editor's reads and picture previews: a picture as the
// tag rule will store it, a downloaded picture with the file that keeps it,
// and the flat summary of one audio file.

#include <cstdint>
#include <optional>
#include <string>

#include "entity/record/record.hpp"

namespace tavrelo::entity {

// A picture as the tag rule will store it, for the editor's preview.
struct PreparedImage {
    std::string src;  // data URL of the prepared bytes
    std::string mime_type;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t bytes = 0;
    std::uint64_t original_bytes = 0;
    bool recompressed = false;
};
BOOST_DESCRIBE_STRUCT(PreparedImage, (), (src, mime_type, width, height, bytes, original_bytes, recompressed))
TAVRELO_RECORD(PreparedImage)

// A downloaded picture: the file that keeps the bytes as downloaded, and
// the preview of what the tag will store.
struct DownloadedImage {
    std::string path;
    std::string src;
    std::string mime_type;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t bytes = 0;
    std::uint64_t original_bytes = 0;
    bool recompressed = false;
};
BOOST_DESCRIBE_STRUCT(DownloadedImage, (),
                      (path, src, mime_type, width, height, bytes, original_bytes, recompressed))
TAVRELO_RECORD(DownloadedImage)

// The flat summary of one audio file: name, size, main tags, stream facts
// and one cover.
struct FileTags {
    std::string path;
    std::string filename;
    std::string extension;
    std::uint64_t size = 0;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> album_artist;
    std::optional<std::string> year;
    std::optional<std::string> genre;
    std::optional<std::uint16_t> track_number;
    std::optional<std::uint16_t> disc_number;
    float duration = 0.0F;
    std::uint32_t bitrate = 0;
    std::uint32_t sample_rate = 0;
    std::uint32_t bits_per_sample = 0;
    std::uint64_t channels = 0;
    std::string audio_format;
    std::optional<std::string> cover;
};
BOOST_DESCRIBE_STRUCT(FileTags, (),
                      (path, filename, extension, size, title, artist, album, album_artist, year, genre, track_number,
                       disc_number, duration, bitrate, sample_rate, bits_per_sample, channels, audio_format, cover))
TAVRELO_RECORD(FileTags)

}  // namespace tavrelo::entity
