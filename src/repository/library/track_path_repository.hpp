#pragma once
// Moving the stored path of one file after the file itself got a new name
// or folder. Runs on the caller's connection inside its transaction; the
// caller commits or rolls back. Blocking; errors are DatabaseError.

#include <cstdint>
#include <string_view>

namespace tavrelo::helper::database {
class Connection;
class Pool;
}

namespace tavrelo::repository::library {

// Re-points the file row (path and file name), its cache row, the recent
// files, the likes and the queue entries from `old_path` to `new_path`.
// Rows keep their ids, so tracks, ratings, plays and playlists stay
// attached. Stops at the first failing statement.
void rewrite_track_path(helper::database::Connection& db, std::string_view old_path, std::string_view new_path);

// Whether one of the lists the program keeps of the files it played or was
// given names `path` as stored: the queue, the recent files, the likes or
// the tag cache (which also holds the loose files the listener opened).
bool path_is_kept(helper::database::Pool& pool, std::string_view path);

}  // namespace tavrelo::repository::library

namespace tavrelo::repository::library {

// One path column that a root relocation rewrites.
struct RelocatedColumn {
    std::string_view table;
    std::string_view column;
    bool or_ignore;  // a clash leaves that row under its old path
};

// The seven columns in the order they are rewritten.
inline constexpr RelocatedColumn kRelocatedColumns[] = {
    {"library_dirs", "path", false},   {"library_files", "path", false}, {"library_cache", "path", false},
    {"library_albums", "album_dir", false}, {"queue_tracks", "path", true},  {"recent_files", "path", true},
    {"track_liked", "path", true},
};

// Puts `new_root` in place of `old_root` in every value of the column that
// equals `old_root` or continues it with "/" (both already without trailing
// "/"); answers the number of changed rows. Every library's rows move.
std::int64_t relocate_column(helper::database::Connection& db, const RelocatedColumn& column,
                             std::string_view old_root, std::string_view new_root);

}  // namespace tavrelo::repository::library
