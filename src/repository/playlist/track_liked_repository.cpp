/*
 * Stores and reads likes in track_liked, keyed by path and profile; the list query is put together
 * at run time, the insert and the delete are fixed statements.
 */
#include "repository/playlist/track_liked_repository.hpp"

#include <string>

#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::playlist {

namespace db = helper::database;

std::vector<entity::LikedTrack> list_tracks_liked(db::Pool& pool, std::int64_t profil_id,
                                                  std::optional<std::int64_t> source_id) {
    // The LEFT JOIN keeps a like whose library_cache row is gone or was never set; its title,
    // artist and other lc columns are then NULL.
    std::string sql =
        "SELECT tl.id, tl.created_at AS liked_at, tl.path, lc.id AS library_cache_id, lc.title, lc.artist, lc.album,\n"
        "  lc.duration, lc.thumbnail_path, lc.bits_per_sample, lc.audio_format, lc.mime_type\n"
        "FROM track_liked tl LEFT JOIN library_cache lc ON lc.id = tl.library_cache_id\n"
        "WHERE tl.profil_id = ?1 ";
    std::vector<db::Value> values = db::params(profil_id);
    if (source_id) {
        sql += "AND tl.source_id = ?2";
        values.emplace_back(*source_id);
    } else {
        // Likes of a disabled server stay stored and show again once it is enabled. No ?2 appears
        // here, matching the single bound value.
        sql += "AND (tl.source_id = 0 OR tl.source_id IN (SELECT id FROM media_servers WHERE enabled = 1))";
    }
    sql += "\nORDER BY tl.created_at DESC";
    return entity::record::from_rows<entity::LikedTrack>(pool.fetch_all(sql, values));
}

entity::TrackLiked insert_track_liked(db::Pool& pool, std::string_view path, std::int64_t profil_id,
                                      std::optional<std::int64_t> cache_id, std::int64_t source_id) {
    // The source is not part of the conflict key, so the same path from another source counts as
    // already liked. RETURNING then yields no row, which fetch_one reports as an error.
    const db::Row row = pool.fetch_one(
        "INSERT INTO track_liked (path, profil_id, library_cache_id, created_at, source_id) "
        "VALUES (?1, ?2, ?3, CURRENT_TIMESTAMP, ?4) ON CONFLICT(path, profil_id) DO NOTHING RETURNING *",
        db::params(path, profil_id, cache_id, source_id));
    return entity::record::from_row<entity::TrackLiked>(row);
}

std::int64_t delete_track_liked(db::Pool& pool, std::string_view path, std::int64_t profil_id) {
    return pool.execute("DELETE FROM track_liked WHERE path = ?1 AND profil_id = ?2", db::params(path, profil_id));
}

}  // namespace tavrelo::repository::playlist
