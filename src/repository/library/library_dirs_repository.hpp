#pragma once
// The statements on a library's folders that the import relies on: finding
// or inserting a folder row, and its figures at the end of a run. Blocking;
// errors are the database layer's DatabaseError.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "entity/library.hpp"

namespace tavrelo::helper::database {
class Connection;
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

}  // namespace tavrelo::repository::library
