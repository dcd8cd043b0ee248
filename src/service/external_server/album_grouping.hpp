#pragma once
// Albums that a media server lists as several album entries: which of a
// library's albums are pieces of one album, and the artist the merged album
// is credited to.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrelo::service::external_server {

struct AlbumCandidate {
    std::optional<std::int64_t> year;
    std::string album_id;
    std::string title_normalized;  // normalize_name of the album title
    // One entry per track: none without a track number, else (disc or 1, track).
    std::vector<std::optional<std::pair<std::int64_t, std::int64_t>>> tracks;
    // Per track with an album-artist tag: the first name split from it.
    std::vector<std::string> main_artists;
    bool has_cover = false;
};

using AlbumGroup = std::vector<AlbumCandidate>;

// Buckets candidates with a positive year and a real title by (title, year)
// and keeps the buckets that look like one album cut into pieces. The order
// of the groups is unspecified; candidates keep their order within a group.
std::vector<AlbumGroup> group_duplicate_albums(std::vector<AlbumCandidate> candidates);

// The album artist of more than half of the group's tracks (the smallest
// text among equally frequent ones); none otherwise.
std::optional<std::string> most_frequent_group_value(const AlbumGroup& group);

}  // namespace tavrelo::service::external_server
