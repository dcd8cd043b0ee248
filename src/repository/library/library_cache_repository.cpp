#include "repository/library/library_cache_repository.hpp"

#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;

std::optional<std::int64_t> get_cache_id_by_path(db::Pool& pool, std::string_view path) {
    auto row = pool.fetch_optional("SELECT id FROM library_cache WHERE path = ?1 LIMIT 1", db::params(path));
    if (!row) return std::nullopt;
    return row->get_int("id");
}

}  // namespace tavrelo::repository::library
