#pragma once
// One available file with its cached tags, as the library's tag audit reads
// it from the catalogue; absent texts are empty.

#include <cstdint>
#include <optional>
#include <string>

namespace tavrelo::entity {

struct AuditRow {
    std::string path;
    std::string extension;  // lower-case
    std::string title, artist, album, album_artist, year;
    std::optional<std::uint32_t> track_number, disc_number;
    std::optional<double> duration;
    bool has_cover = false;
};

}  // namespace tavrelo::entity
