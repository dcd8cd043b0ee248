/*
 * Judges candidate groups by their disc and track numbers alone; album_id and has_cover play no
 * part. next_mergeable_group moves each group out of the queue before is_mergeable_group tests it,
 * so a caller can repeat the call until it gets nothing and no group is seen twice.
 */
#include "core/media_server/regroup_filter.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace tavrelo::core::media_server {

namespace {

using Position = std::pair<std::int64_t, std::int64_t>;

bool repeats_within(const RegroupAlbum& album) {
    std::set<Position> seen;
    for (const auto& entry : album.tracks)
        if (!seen.emplace(entry.disc, entry.track).second)
            return true;
    return false;
}

}  // namespace

bool is_mergeable_group(const RegroupGroup& group) {
    if (group.size() < 2)
        return false;
    std::set<Position> seen;
    bool shared = false;
    for (const auto& album : group) {
        for (const auto& entry : album.tracks) {
            if (!entry.has_track_number)
                return false;
            if (!seen.emplace(entry.disc, entry.track).second)
                shared = true;
        }
    }
    if (!shared)
        return true;
    // Only groups with a shared position get here. Four singles that each hold (1, 1) pass; three
    // of them fail, as do four albums when one has five tracks or holds (1, 2) twice.
    return group.size() >= 4 && std::none_of(group.begin(), group.end(), [](const RegroupAlbum& album) {
               return album.tracks.size() > 4 || repeats_within(album);
           });
}

std::optional<RegroupGroup> next_mergeable_group(std::deque<RegroupGroup>& pending) {
    while (!pending.empty()) {
        RegroupGroup group = std::move(pending.front());
        pending.pop_front();
        if (is_mergeable_group(group))
            return group;
    }
    return std::nullopt;
}

}  // namespace tavrelo::core::media_server
