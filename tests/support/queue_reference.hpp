#pragma once
// The queue of one profile as one join reads it, kept as the reference
// that `get_queue`'s own reads (entries first, then the file cache for the
// gaps only) must answer exactly.

#include <string_view>

namespace tavrelo::test {

// The queue of one profile (bound `?`), by ascending position. An empty or
// "Inconnu" title gives way to the cache's title when the cache has one;
// artist, duration and cover fall back to the cache's artist, duration and
// thumbnail.
inline constexpr std::string_view kQueueJoinReference =
    "SELECT q.queue_id, q.profil_id, q.position, q.path, "
    "CASE WHEN (q.title = '' OR q.title = 'Inconnu') AND c.title IS NOT NULL THEN c.title ELSE q.title END AS title, "
    "COALESCE(q.artist, c.artist) AS artist, COALESCE(q.duration, c.duration) AS duration, "
    "COALESCE(q.cover, c.thumbnail_path) AS cover "
    "FROM queue_tracks q LEFT JOIN library_cache c ON c.path = q.path "
    "WHERE q.profil_id = ? ORDER BY q.position ASC";

}  // namespace tavrelo::test
