#pragma once
// Which candidate groups of remote albums the regrouping merges. A media
// server sometimes splits one album into several album rows; albums that
// share a normalised title and key form a candidate group, and only the
// groups that look like one album cut into pieces are merged.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace tavrelo::core::media_server {

// One track row of a remote album, as the test reads it.
struct RegroupTrackEntry {
    bool has_track_number = false;
    std::int64_t disc = 1;  // an absent disc number counts as 1
    std::int64_t track = 0;
};

// One album row of the remote library.
struct RegroupAlbum {
    std::string album_id;
    bool has_cover = false;
    std::vector<RegroupTrackEntry> tracks;
};

using RegroupGroup = std::vector<RegroupAlbum>;

// A group passes when it holds two albums or more, every track has its
// number, and either no (disc, track) position occurs twice in the whole
// group, or the group has four albums or more, none of more than four
// tracks, none repeating a position within itself (singles and short
// releases numbered from 1 each).
bool is_mergeable_group(const RegroupGroup& group);

// Takes groups from the front of `pending` and answers the first that
// passes; the failing ones before it are dropped with their records.
// Nothing when no group is left.
std::optional<RegroupGroup> next_mergeable_group(std::deque<RegroupGroup>& pending);

}  // namespace tavrelo::core::media_server
