/*
 * Keeps the state of each offline track in two columns. A null `file` with `refused` 0 is pending,
 * a null `file` with `refused` 1 is out of the queue, and a set `file` is a finished copy.
 * Inserting starts a track, recording a copy or a failure moves it on, and clearing a failure puts
 * it back in the queue. Only rows are handled here; the copies on disk are left to the caller.
 */
#include "repository/offline_track_repository.hpp"

#include "helper/database/sqlite.hpp"

namespace tavrelo::repository {

namespace db = helper::database;

std::optional<std::string> find_offline_copy_file(db::Pool& pool, const std::string& path) {
    auto row = pool.fetch_optional("SELECT file FROM offline_tracks WHERE path = ? AND file IS NOT NULL",
                                   db::params(path));
    if (!row) return std::nullopt;
    return row->get_text("file");
}

std::int64_t insert_offline_track(db::Pool& pool, const std::string& path, std::int64_t server_id) {
    // On a path already kept, the old row stays as it is, with its server, copy and failure.
    return pool.execute("INSERT OR IGNORE INTO offline_tracks (path, server_id) VALUES (?, ?)",
                        db::params(path, server_id));
}

DeletedOfflineTrack delete_offline_track(db::Pool& pool, const std::string& path) {
    DeletedOfflineTrack out;
    // Deleting and reading `file` in one statement leaves no gap in which another writer could
    // change it. A pending track answers `deleted` true with no file.
    auto rows = pool.fetch_all("DELETE FROM offline_tracks WHERE path = ? RETURNING file", db::params(path));
    if (rows.empty()) return out;
    out.deleted = true;
    out.file = rows.front().get_opt_text("file");
    return out;
}

std::vector<entity::OfflineTrackStatus> list_offline_tracks(db::Pool& pool) {
    std::vector<entity::OfflineTrackStatus> out;
    for (const auto& row :
         pool.fetch_all("SELECT path, server_id, file IS NOT NULL AS ready, size, failure, refused FROM offline_tracks "
                        "ORDER BY added_at"))
        out.push_back({row.get_text("path"), row.get_int("server_id"), row.get_int("ready") != 0,
                       row.get_opt_int("size"), row.get_opt_text("failure"), row.get_int("refused") != 0});
    return out;
}

std::vector<std::string> pending_offline_paths(db::Pool& pool) {
    std::vector<std::string> out;
    // `failure` is not tested: a track that failed with `refused` 0 stays in the queue and keeps
    // its place by `added_at`.
    for (const auto& row : pool.fetch_all("SELECT path FROM offline_tracks WHERE file IS NULL AND refused = 0 ORDER BY added_at"))
        out.push_back(row.get_text("path"));
    return out;
}

std::vector<std::string> offline_copy_files(db::Pool& pool, std::int64_t server_id) {
    std::vector<std::string> out;
    for (const auto& row : pool.fetch_all("SELECT file FROM offline_tracks WHERE server_id = ? AND file IS NOT NULL",
                                          db::params(server_id)))
        out.push_back(row.get_text("file"));
    return out;
}

void set_offline_copy(db::Pool& pool, const std::string& path, const std::string& file, std::int64_t size) {
    // Matches by path alone, so it also replaces an earlier copy's file and size. If the row was
    // deleted meanwhile, nothing is written and the caller is not told.
    pool.execute("UPDATE offline_tracks SET file = ?, size = ?, failure = NULL, refused = 0 WHERE path = ?",
                 db::params(file, size, path));
}

void set_offline_failure(db::Pool& pool, const std::string& path, const std::string& failure, bool refused) {
    // `file IS NULL` keeps a late failure from marking a track whose copy is already recorded.
    pool.execute("UPDATE offline_tracks SET failure = ?, refused = ? WHERE path = ? AND file IS NULL",
                 db::params(failure, std::int64_t{refused ? 1 : 0}, path));
}

std::int64_t clear_offline_failure(db::Pool& pool, const std::string& path) {
    // The last condition makes the count mean something: a pending row with no failure and
    // `refused` 0 is not touched and answers 0.
    return pool.execute(
        "UPDATE offline_tracks SET failure = NULL, refused = 0 WHERE path = ? AND file IS NULL "
        "AND (failure IS NOT NULL OR refused = 1)",
        db::params(path));
}

}  // namespace tavrelo::repository
