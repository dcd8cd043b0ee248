#pragma once
// Moving the stored path of one file after the file itself got a new name
// or folder. Runs on the caller's connection inside its transaction; the
// caller commits or rolls back. Blocking; errors are DatabaseError.

#include <string_view>

namespace tavrelo::helper::database {
class Connection;
}

namespace tavrelo::repository::library {

// Re-points the file row (path and file name), its cache row, the recent
// files, the likes and the queue entries from `old_path` to `new_path`.
// Rows keep their ids, so tracks, ratings, plays and playlists stay
// attached. Stops at the first failing statement.
void rewrite_track_path(helper::database::Connection& db, std::string_view old_path, std::string_view new_path);

}  // namespace tavrelo::repository::library
