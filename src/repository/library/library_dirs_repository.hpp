#pragma once
// The statements on a library's folders: finding or inserting a folder row
// and its figures at the end of an import run, and the folder list with its
// live file totals. Blocking; errors are the database layer's DatabaseError.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entity/curation.hpp"
#include "entity/library.hpp"

namespace tavrelo::helper::database {
class Connection;
class Pool;
}

namespace tavrelo::repository::library {

using helper::database::Connection;

std::optional<entity::LibraryDir> find_library_dir(Connection& db, std::int64_t library_id, std::string_view path);

// Inserts the folder row, or answers the stored one unchanged when the
// library already has a row for `path`.
entity::LibraryDir insert_library_dir(Connection& db, std::string_view id, std::int64_t library_id,
                                      std::string_view path, std::string_view name);

// The folder's file count, size, status and error; the scan and update
// times become now. An unknown id changes nothing.
void update_dir_scan_stats(Connection& db, std::string_view id, std::int64_t total_files, std::int64_t total_size,
                           std::string_view scan_status, const std::optional<std::string>& scan_error);
// Newest first; `total_files` and `total_size` count the file rows recorded
// under each folder now, not the counters stored in the folder row.
std::vector<entity::LibraryDir> list_library_dirs(helper::database::Pool& pool, std::int64_t library_id);

// The stored paths of the library's folders, newest first (no totals).
std::vector<std::string> list_library_dir_paths(helper::database::Pool& pool, std::int64_t library_id);

// The stored paths of every library's folders, in no set order.
std::vector<std::string> list_all_library_dir_paths(helper::database::Pool& pool);

// The latest scan time among the library's folders, or none. Throws
// DatabaseError, also for a stored value that is no date-time.
std::optional<entity::Timestamp> get_last_scan_at(helper::database::Pool& pool, std::int64_t library_id);

}  // namespace tavrelo::repository::library

namespace tavrelo::repository::library {

// The library's active folders with all their stored columns, by path.
std::vector<entity::LibraryDir> list_active_library_dirs(helper::database::Pool& pool, std::int64_t library_id);

// Marks a folder that could not be reached at scan time: its scan is an
// error with the reason `reason`.
void mark_dir_unreachable(helper::database::Pool& pool, std::string_view dir_id, std::string_view reason);

// The library's tracks whose file path begins with `prefix` (ending in "/"),
// by path, each with its album, cover and format; `prefix_length` is the
// prefix's length in code points, as SQLite counts text.
std::vector<entity::AlbumFormatRow> tracks_under_folder(helper::database::Pool& pool, std::int64_t library_id,
                                                         const std::string& prefix, std::int64_t prefix_length);

}  // namespace tavrelo::repository::library
