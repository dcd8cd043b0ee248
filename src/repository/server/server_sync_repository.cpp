/*
 * Runs one SQL statement per function and hands back plain rows or counts, leaving the comparison
 * with the server's listing to the caller. The functions that take a connection work inside
 * whatever transaction the caller has open on it. Liking, unliking and setting stars (0 or more)
 * skip rows already in the wanted state, so repeating one answers 0.
 */
#include "repository/server/server_sync_repository.hpp"

#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::server {

namespace db = helper::database;

SyncLibrary read_sync_library(db::Pool& pool, std::int64_t library_id) {
    const auto row = pool.fetch_one("SELECT name, server_id, remote_folder_id FROM library WHERE id = ?",
                                    db::params(library_id));
    // A NULL server_id or remote_folder_id comes back as none, while the name is read as plain
    // text.
    return {row.get_text("name"), row.get_opt_int("server_id"), row.get_opt_text("remote_folder_id")};
}

std::int64_t count_library_files(db::Pool& pool, std::int64_t library_id) {
    return pool.fetch_one("SELECT COUNT(*) AS n FROM library_files WHERE library_id = ?", db::params(library_id))
        .get_int("n");
}

std::vector<RemoteFileRow> list_library_files_under(db::Connection& db, std::int64_t library_id,
                                                    std::string_view scheme) {
    std::vector<RemoteFileRow> rows;
    db.for_each("SELECT id, path FROM library_files WHERE library_id = ? AND path LIKE ? || '%'",
                db::params(library_id, scheme), [&](const db::Row& row) {
                    rows.push_back({row.get_text("id"), row.get_text("path")});
                    return true;
                });
    return rows;
}

std::unordered_set<std::string> list_liked_paths_between(db::Connection& db, std::int64_t profil_id,
                                                         std::string_view low, std::string_view high) {
    std::unordered_set<std::string> liked;
    db.for_each("SELECT path FROM track_liked WHERE profil_id = ?1 AND path >= ?2 AND path < ?3",
                db::params(profil_id, low, high), [&](const db::Row& row) {
                    liked.insert(row.get_text("path"));
                    return true;
                });
    return liked;
}

// Calls back once per rated track, not per path: a file of 12 tracks with 3 rated gives three
// calls, each with 12 as the count. A rating of 3.6 arrives as 4 stars and one of 0.4 as 0.
void for_each_rated_track_between(
    db::Connection& db, std::string_view low, std::string_view high,
    const std::function<void(const std::string& path, std::int64_t stars, std::int64_t tracks)>& each) {
    // The rated tracks lead the join (the partial index idx_lt_rated): led
    // by the server's paths, every track of the server was looked up to
    // find none rated.
    db.for_each("SELECT lf.path AS path, COALESCE(CAST(ROUND(lt.rating) AS INTEGER), 0) AS stars, "
                "(SELECT COUNT(*) FROM library_files f2 JOIN library_tracks x ON x.file_id = f2.id "
                "WHERE f2.path = lf.path) AS tracks "
                "FROM library_tracks lt CROSS JOIN library_files lf ON lf.id = lt.file_id "
                "WHERE lt.rating IS NOT NULL AND lf.path >= ?1 AND lf.path < ?2",
                db::params(low, high), [&](const db::Row& row) {
                    each(row.get_text("path"), row.get_int("stars"), row.get_int("tracks"));
                    return true;
                });
}

std::int64_t like_server_path(db::Connection& db, std::string_view path, std::int64_t profil_id,
                              std::int64_t source_id) {
    // The cache id is NULL when no cache row has the path. On conflict the existing like keeps its
    // own source_id.
    return db.execute(
        "INSERT INTO track_liked (path, profil_id, library_cache_id, source_id) "
        "VALUES (?1, ?2, (SELECT id FROM library_cache WHERE path = ?1), ?3) "
        "ON CONFLICT(path, profil_id) DO NOTHING",
        db::params(path, profil_id, source_id));
}

std::int64_t unlike_server_path(db::Connection& db, std::string_view path, std::int64_t profil_id) {
    // The source is not compared, so the like goes whichever source_id it carries.
    return db.execute("DELETE FROM track_liked WHERE path = ?1 AND profil_id = ?2",
                      db::params(path, profil_id));
}

std::int64_t set_path_stars(db::Connection& db, std::string_view path, std::int64_t stars) {
    const db::Value rating = stars >= 1 ? db::Value{static_cast<double>(stars)} : db::Value{nullptr};
    // Comparing whole stars spares finer ratings: for 4 stars a stored 3.6 stays and a 3.2 becomes
    // 4.0. NULL counts as 0, so unrated tracks are skipped when clearing.
    return db.execute(
        "UPDATE library_tracks SET rating = ?1, updated_at = CURRENT_TIMESTAMP "
        "WHERE file_id IN (SELECT id FROM library_files WHERE path = ?2) "
        "AND COALESCE(CAST(ROUND(rating) AS INTEGER), 0) != ?3",
        {rating, db::Value{std::string(path)}, db::Value{stars}});
}

}  // namespace tavrelo::repository::server
