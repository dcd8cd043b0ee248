#pragma once
// The SQL of the liked tracks of a profile (`track_liked`). Blocking: run on
// the blocking pool; errors are the database layer's.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "entity/playlist_payload.hpp"
#include "entity/queue.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::repository::playlist {

// Newest first. `source_id` given: that source only; absent: local likes
// and those of enabled servers.
std::vector<entity::LikedTrack> list_tracks_liked(helper::database::Pool& pool, std::int64_t profil_id,
                                                  std::optional<std::int64_t> source_id);
// The new row; a path the profile already likes inserts nothing and is
// kRowNotFound.
entity::TrackLiked insert_track_liked(helper::database::Pool& pool, std::string_view path, std::int64_t profil_id,
                                      std::optional<std::int64_t> cache_id, std::int64_t source_id);
// Rows deleted.
std::int64_t delete_track_liked(helper::database::Pool& pool, std::string_view path, std::int64_t profil_id);

}  // namespace tavrelo::repository::playlist
