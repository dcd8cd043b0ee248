/*
 * Answers path look-ups with single-row selects on library_cache and library_files. Paths are
 * compared as stored, with no normalisation here, so a caller has to pass the spelling that was
 * saved. A missing row becomes nullopt, not an error.
 */
#include "repository/library/library_cache_repository.hpp"

#include "entity/record/record.hpp"
#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;

std::optional<std::int64_t> get_cache_id_by_path(db::Pool& pool, std::string_view path) {
    auto row = pool.fetch_optional("SELECT id FROM library_cache WHERE path = ?1 LIMIT 1", db::params(path));
    if (!row) return std::nullopt;
    return row->get_int("id");
}

std::optional<entity::LibraryCacheEntry> get_cache_by_path(db::Pool& pool, std::string_view path) {
    auto row = pool.fetch_optional("SELECT * FROM library_cache WHERE path = ? LIMIT 1", db::params(path));
    if (!row) return std::nullopt;
    return entity::record::from_row<entity::LibraryCacheEntry>(*row);
}

std::optional<std::string> get_file_extension(db::Pool& pool, std::string_view path) {
    auto row = pool.fetch_optional("SELECT extension FROM library_files WHERE path = ? LIMIT 1", db::params(path));
    if (!row) return std::nullopt;
    // The file row can exist with a NULL extension, hence the optional read.
    return row->get_opt_text("extension");
}

}  // namespace tavrelo::repository::library
