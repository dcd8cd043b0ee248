#pragma once
// One track of any media server (a Subsonic song, a Jellyfin audio item, a
// DIDL-Lite item): the record the three readers fill and the catalogue
// synchronisation turns into an indexing record. The field order is that of
// the track's fingerprint.

#include <cstdint>
#include <optional>
#include <string>

namespace tavrelo::core::remote {

struct RemoteSong {
    std::string id;  // the server's reference; the last segment of the remote path
    std::optional<std::string> album_id;
    std::string title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> album_artist;
    std::optional<std::int64_t> year;
    std::optional<std::string> genre;
    std::optional<std::uint16_t> track;
    std::optional<std::uint16_t> disc;
    std::optional<double> duration;  // seconds
    std::optional<std::uint32_t> bit_rate;  // kbit/s
    std::optional<std::uint32_t> bit_depth;
    std::optional<std::uint32_t> sampling_rate;
    std::optional<std::uint32_t> channels;
    std::optional<std::string> suffix;  // without the dot, as the server writes it
    std::optional<std::int64_t> size;
    std::optional<std::string> cover_art;
    std::optional<double> user_rating;  // as the server wrote it
    bool starred = false;
    std::optional<std::string> server_path;

    bool operator==(const RemoteSong&) const = default;
};

}  // namespace tavrelo::core::remote
