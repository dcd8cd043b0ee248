#pragma once
// The folders of a library with their live file totals. Blocking: run on
// the blocking pool.

#include <cstdint>
#include <optional>
#include <vector>

#include "entity/library.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::repository::library {

// Newest first; `total_files` and `total_size` count the file rows recorded
// under each folder now, not the counters stored in the folder row.
std::vector<entity::LibraryDir> list_library_dirs(helper::database::Pool& pool, std::int64_t library_id);

// The latest scan time among the library's folders, or none. Throws
// DatabaseError, also for a stored value that is no date-time.
std::optional<entity::Timestamp> get_last_scan_at(helper::database::Pool& pool, std::int64_t library_id);

}  // namespace tavrelo::repository::library
