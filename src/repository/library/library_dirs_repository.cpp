/*
 * Reads and writes the folder rows of libraries and maps them to entities by column name. An
 * import works on a Connection: it finds or inserts the folder row, then stores the figures of the
 * run through that row's id. The Pool functions are single statements that stand alone. Folder
 * totals exist twice, as counters stored in library_dirs and as live sums in
 * library_dir_file_totals; list_library_dirs reads the live ones, while the other functions
 * returning LibraryDir read the stored ones.
 */
#include "repository/library/library_dirs_repository.hpp"

#include "entity/record/record.hpp"
#include "entity/record/values.hpp"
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

// The update on conflict assigns the id to itself, so nothing changes, yet it counts as an update
// and RETURNING yields the stored row. With DO NOTHING SQLite would return no row for a duplicate
// and fetch_one would have nothing to read. For example, inserting id "b" for a library and path
// already stored under id "a" answers the row with id "a", so callers must go on with the returned
// id.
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
    // The values follow the column list: recursive, active and watched are on, and both pattern
    // lists start as NULL. On a conflict they are ignored along with the new id and name.
    return entity::record::from_row<entity::LibraryDir>(conn.fetch_one(
        kInsertDir, db::params(id, library_id, path, name, true, true, true, nullptr, nullptr)));
}

void update_dir_scan_stats(Connection& conn, std::string_view id, std::int64_t total_files, std::int64_t total_size,
                           std::string_view scan_status, const std::optional<std::string>& scan_error) {
    // The id is bound last because its placeholder stands in the WHERE clause. An empty scan_error
    // stores NULL and so clears the error of an earlier run.
    conn.execute(kUpdateStats, db::params(total_files, total_size, scan_status, scan_error, id));
}

// COALESCE turns a folder without a totals row into 0 files and 0 bytes instead of NULL.
std::vector<entity::LibraryDir> list_library_dirs(db::Pool& pool, std::int64_t library_id) {
    // The totals kept with the files' writes (library_dir_file_totals) come
    // after "d.*" under the same names; a row reads the last column of a
    // name, so they win over the counters a scan stored.
    constexpr std::string_view sql =
        "SELECT d.*,\n"
        "  COALESCE((SELECT t.files FROM library_dir_file_totals t WHERE t.library_dir_id = d.id), 0) AS total_files,\n"
        "  COALESCE((SELECT t.size FROM library_dir_file_totals t WHERE t.library_dir_id = d.id), 0) AS total_size\n"
        "FROM library_dirs d\n"
        "WHERE d.library_id = ?\n"
        "ORDER BY d.created_at DESC";
    return entity::record::from_rows<entity::LibraryDir>(pool.fetch_all(sql, db::params(library_id)));
}

std::vector<std::string> list_library_dir_paths(db::Pool& pool, std::int64_t library_id) {
    std::vector<std::string> paths;
    for (const auto& row : pool.fetch_all("SELECT path FROM library_dirs WHERE library_id = ? ORDER BY created_at DESC",
                                          db::params(library_id)))
        paths.push_back(row.get_text("path"));
    return paths;
}

// DISTINCT is needed because a path is unique within one library only: two libraries may hold the
// same folder.
std::vector<std::string> list_all_library_dir_paths(db::Pool& pool) {
    std::vector<std::string> paths;
    for (const auto& row : pool.fetch_all("SELECT DISTINCT path FROM library_dirs")) paths.push_back(row.get_text("path"));
    return paths;
}

std::optional<entity::Timestamp> get_last_scan_at(db::Pool& pool, std::int64_t library_id) {
    const db::Row row =
        pool.fetch_one("SELECT MAX(last_scan_at) AS last FROM library_dirs WHERE library_id = ?", db::params(library_id));
    const db::Column& last = row.at("last");
    // MAX without GROUP BY yields one row even over no folders, so fetch_one suits it. The value
    // is NULL when the library has no folder or none was scanned.
    if (last.storage() == db::StorageClass::Null) return std::nullopt;
    return entity::record::detail::column_timestamp(last);
}

// Leaves last_scan_at and the stored counters alone, so get_last_scan_at still reports the last
// completed figures' time.
void mark_dir_unreachable(db::Pool& pool, std::string_view dir_id, std::string_view reason) {
    pool.execute(
        "UPDATE library_dirs SET scan_status = 'error', scan_error = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?",
        db::params(reason, dir_id));
}

// Compares the first prefix_length characters instead of using LIKE, so "%" and "_" in folder
// names are plain text and case matters. With "/m/A/" and 5, "/m/A/x.flac" matches and
// "/m/AB/x.flac" does not; a length that disagrees with the prefix matches nothing. Files without
// a track drop out through the inner join, while a missing cache or album row just leaves NULL
// columns. The track's own cache row is preferred to the file's.
std::vector<entity::AlbumFormatRow> tracks_under_folder(db::Pool& pool, std::int64_t library_id, const std::string& prefix,
                                                         std::int64_t prefix_length) {
    return entity::record::from_rows<entity::AlbumFormatRow>(pool.fetch_all(
        "SELECT f.path AS path, t.library_album_id AS album_id, COALESCE(la.cover_url, c.thumbnail_path) AS cover, "
        "c.audio_format AS audio_format, c.bits_per_sample AS bits_per_sample, c.sample_rate AS sample_rate "
        "FROM library_files f JOIN library_tracks t ON t.file_id = f.id "
        "LEFT JOIN library_cache c ON c.id = COALESCE(t.cache_id, f.cache_id) "
        "LEFT JOIN library_albums la ON la.id = t.library_album_id "
        "WHERE f.library_id = ? AND SUBSTR(f.path, 1, ?) = ? ORDER BY f.path",
        db::params(library_id, prefix_length, prefix)));
}

std::vector<entity::LibraryDir> list_active_library_dirs(db::Pool& pool, std::int64_t library_id) {
    return entity::record::from_rows<entity::LibraryDir>(
        pool.fetch_all("SELECT * FROM library_dirs WHERE library_id = ? AND is_active = 1 ORDER BY path",
                       db::params(library_id)));
}

}  // namespace tavrelo::repository::library
