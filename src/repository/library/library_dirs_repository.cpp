#include "repository/library/library_dirs_repository.hpp"

#include "entity/record/values.hpp"
#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;

std::vector<entity::LibraryDir> list_library_dirs(db::Pool& pool, std::int64_t library_id) {
    // The live totals come after "d.*" under the same names; a row reads
    // the last column of a name, so they win over the stored counters.
    constexpr std::string_view sql =
        "SELECT d.*,\n"
        "  COALESCE((SELECT COUNT(*) FROM library_files f WHERE f.library_dir_id = d.id), 0) AS total_files,\n"
        "  COALESCE((SELECT SUM(f.size) FROM library_files f WHERE f.library_dir_id = d.id), 0) AS total_size\n"
        "FROM library_dirs d\n"
        "WHERE d.library_id = ?\n"
        "ORDER BY d.created_at DESC";
    return entity::record::from_rows<entity::LibraryDir>(pool.fetch_all(sql, db::params(library_id)));
}

std::optional<entity::Timestamp> get_last_scan_at(db::Pool& pool, std::int64_t library_id) {
    const db::Row row =
        pool.fetch_one("SELECT MAX(last_scan_at) AS last FROM library_dirs WHERE library_id = ?", db::params(library_id));
    const db::Column& last = row.at("last");
    if (last.storage() == db::StorageClass::Null) return std::nullopt;
    return entity::record::detail::column_timestamp(last);
}

}  // namespace tavrelo::repository::library
