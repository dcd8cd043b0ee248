#pragma once
// Look-ups of the file-tag cache (and of a file's stored extension) by
// path. Blocking: run on the blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "entity/library.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::repository::library {

// The id of the cache row of exactly `path` (same bytes), or none.
std::optional<std::int64_t> get_cache_id_by_path(helper::database::Pool& pool, std::string_view path);

// The cache row of exactly `path`, or none.
std::optional<entity::LibraryCacheEntry> get_cache_by_path(helper::database::Pool& pool, std::string_view path);

// The `extension` of the library file row of exactly `path`; none when
// there is no row or no extension.
std::optional<std::string> get_file_extension(helper::database::Pool& pool, std::string_view path);

}  // namespace tavrelo::repository::library
