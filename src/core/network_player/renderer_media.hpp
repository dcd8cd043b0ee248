#pragma once
// What a network renderer is told about a local file: title (the tag, else
// the file's stem), artist, album, duration and the first picture.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrelo::core::network_player {

struct RendererCover {
    std::vector<std::uint8_t> data;
    std::string mime_type;
};

struct RendererMedia {
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<double> duration;  // only above 0
    std::optional<RendererCover> cover;
    std::optional<std::string> album_artist;
    std::optional<std::uint64_t> size;
    std::optional<std::uint32_t> sample_rate;      // only when not 0
    std::optional<std::uint32_t> bits_per_sample;  // only when not 0
    std::optional<std::uint32_t> channels;         // only when not 0
    std::optional<std::string> picture_url;        // filled when the picture is served
};

// The file name less its last extension; the whole name when it has no dot
// or only a leading one; none without a file name. Invalid UTF-8 becomes
// U+FFFD.
std::optional<std::string> media_title_stem(const std::string& path);

// Never fails: a file that cannot be probed gives its stem alone.
RendererMedia describe_media_for_renderer(const std::string& path);

}  // namespace tavrelo::core::network_player
