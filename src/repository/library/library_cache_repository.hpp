#pragma once
// Look-ups of the file-tag cache by path. Blocking: run on the blocking pool.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::repository::library {

// The id of the cache row of exactly `path` (same bytes), or none.
std::optional<std::int64_t> get_cache_id_by_path(helper::database::Pool& pool, std::string_view path);

}  // namespace tavrelo::repository::library
