#pragma once
// The file rows of a library as the import reads them, and the removal of
// the rows that left it. Runs on the caller's connection, usually inside its
// transaction; opens and commits nothing. Blocking; errors are DatabaseError.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "entity/curation.hpp"

namespace tavrelo::helper::database {
class Connection;
}

namespace tavrelo::repository::library {

using helper::database::Connection;

// Deletes the file row `id`; its track and the track's artist links go with
// it through the schema's cascades, and the delete triggers lower the
// totals. Answers the rows deleted (0 for an unknown id).
std::int64_t delete_library_file(Connection& db, std::string_view id);

// An indexed file as the unchanged test sees it.
struct IndexedFile {
    std::string id;
    std::optional<std::string> modified_at;  // the stored value as SQLite renders it
};
using IndexedFileMap = std::unordered_map<std::string, IndexedFile>;

// Stamps file row `id` with `modified_at` (a media server's fingerprint of
// the track) and nothing else; answers the rows changed.
std::int64_t set_library_file_stamp(Connection& db, std::string_view id, std::string_view modified_at);

// Path → (id, modified_at) of every 'indexed' file of the library.
IndexedFileMap list_indexed_files(Connection& db, std::int64_t library_id);

// Every file row of the library, read by one statement: the 'indexed' ones
// as the unchanged test sees them, the others by (id, path).
struct KnownFiles {
    IndexedFileMap indexed;
    std::vector<std::pair<std::string, std::string>> others;
};
KnownFiles list_known_files(Connection& db, std::int64_t library_id);

// Deletes the file row `id` as delete_library_file does, only while its path
// is still `path` (a row read earlier and moved since stays). Answers the
// rows deleted.
std::int64_t delete_library_file_at(Connection& db, std::string_view id, std::string_view path);


// The size, time, tags and album of every 'indexed' file of the library
// that has a stored size.
std::vector<entity::TrackFileFacts> list_stored_file_facts(Connection& db, std::int64_t library_id);

// The given paths that a file-cache or recent-files row already holds,
// looked up in chunks of at most 500.
std::unordered_set<std::string> find_known_paths(Connection& db, const std::vector<std::string>& paths);

std::vector<std::string> list_album_track_paths(Connection& db, std::string_view album_id);

void set_album_dir(Connection& db, std::string_view album_dir, std::string_view album_id);

// The libraries holding a file row at `path` among those of the profile of
// library `profile_library` (every library when none), the given library
// first.
std::vector<std::int64_t> list_libraries_holding(Connection& db, std::string_view path,
                                                 std::optional<std::int64_t> profile_library);

}  // namespace tavrelo::repository::library
