#pragma once
// The rows other tables keep by path for files that left a media-server
// library. Runs on the caller's connection; opens and commits nothing.
// Blocking.

#include <string>
#include <vector>

namespace tavrelo::helper::database {
class Connection;
}

namespace tavrelo::repository::server {

// For each path in order, deletes its rows from `queue_tracks`,
// `track_liked`, `offline_tracks` and `library_cache`, in that order. Stops
// at the first failing statement and throws its DatabaseError; statements
// already run are not undone here.
void purge_server_paths(helper::database::Connection& db, const std::vector<std::string>& paths);

}  // namespace tavrelo::repository::server
