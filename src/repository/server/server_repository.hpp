#pragma once
// The rows other tables keep by path for files that left a media-server
// library. Runs on the caller's connection; opens and commits nothing.
// Blocking.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrelo::helper::database {
class Connection;
class Pool;
}

namespace tavrelo::repository::server {

// For each path in order, deletes its rows from `queue_tracks`,
// `track_liked`, `offline_tracks` and `library_cache`, in that order. Stops
// at the first failing statement and throws its DatabaseError; statements
// already run are not undone here.
void purge_server_paths(helper::database::Connection& db, const std::vector<std::string>& paths);

// The profile that owns server `server_id`; none when no such server
// exists. Throws DatabaseError.
std::optional<std::int64_t> get_server_profil_id(helper::database::Pool& pool, std::int64_t server_id);

// Stores the time of the server's last catalogue synchronisation. Throws
// DatabaseError.
void stamp_server_sync(helper::database::Pool& pool, std::int64_t server_id);

// Stores whether the server's imported playlists are pinned and pins or
// unpins every one of them, in one transaction: both change or neither.
// Throws DatabaseError.
void set_server_pin_playlists(helper::database::Pool& pool, std::int64_t server_id, bool pin);

}  // namespace tavrelo::repository::server
