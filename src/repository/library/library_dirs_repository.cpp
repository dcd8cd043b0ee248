#include "repository/library/library_dirs_repository.hpp"

#include "entity/record/record.hpp"
#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;

namespace {

constexpr std::string_view kFindDir = R"(
            SELECT *
            FROM library_dirs
            WHERE library_id = ?
              AND path = ?
            LIMIT 1
            )";

constexpr std::string_view kInsertDir = R"(
            INSERT INTO library_dirs (
                id,
                library_id,
                path,
                name,
                is_recursive,
                is_active,
                watch_enabled,
                include_patterns,
                exclude_patterns,
                created_at,
                updated_at
            )
            VALUES (
                ?, ?, ?, ?, ?, ?, ?, ?, ?,
                CURRENT_TIMESTAMP, CURRENT_TIMESTAMP
            )
            ON CONFLICT(library_id, path) DO UPDATE SET
                id = library_dirs.id
            RETURNING *
            )";

constexpr std::string_view kUpdateStats = R"(
            UPDATE library_dirs
            SET
                total_files = ?,
                total_size = ?,
                scan_status = ?,
                scan_error = ?,
                last_scan_at = CURRENT_TIMESTAMP,
                updated_at = CURRENT_TIMESTAMP
            WHERE id = ?
            )";

}  // namespace

std::optional<entity::LibraryDir> find_library_dir(Connection& conn, std::int64_t library_id, std::string_view path) {
    auto row = conn.fetch_optional(kFindDir, db::params(library_id, path));
    if (!row) return std::nullopt;
    return entity::record::from_row<entity::LibraryDir>(*row);
}

entity::LibraryDir insert_library_dir(Connection& conn, std::string_view id, std::int64_t library_id,
                                      std::string_view path, std::string_view name) {
    return entity::record::from_row<entity::LibraryDir>(conn.fetch_one(
        kInsertDir, db::params(id, library_id, path, name, true, true, true, nullptr, nullptr)));
}

void update_dir_scan_stats(Connection& conn, std::string_view id, std::int64_t total_files, std::int64_t total_size,
                           std::string_view scan_status, const std::optional<std::string>& scan_error) {
    conn.execute(kUpdateStats, db::params(total_files, total_size, scan_status, scan_error, id));
}

}  // namespace tavrelo::repository::library
