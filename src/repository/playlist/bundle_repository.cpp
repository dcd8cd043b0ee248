#include "repository/playlist/export_repository.hpp"

#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::playlist {

namespace db = helper::database;
using entity::record::from_row;
using entity::record::from_rows;

std::vector<std::pair<std::int64_t, entity::ExportProfil>> export_profils(db::Pool& pool) {
    std::vector<std::pair<std::int64_t, entity::ExportProfil>> out;
    for (const db::Row& row : pool.fetch_all("SELECT id, name, color, avatar, bio, role FROM profil ORDER BY id"))
        out.emplace_back(row.get_int("id"), from_row<entity::ExportProfil>(row));
    return out;
}

std::vector<std::pair<std::int64_t, entity::ExportPlaylist>> export_playlists(db::Pool& pool, std::int64_t profil_id) {
    std::vector<std::pair<std::int64_t, entity::ExportPlaylist>> out;
    for (const db::Row& row : pool.fetch_all(
             "SELECT id, name, description, color, icon, position, CASE WHEN is_smart = 1 THEN rules END AS rules, "
             "is_mix, pinned FROM playlists WHERE profil_id = ? ORDER BY position, id",
             db::params(profil_id)))
        out.emplace_back(row.get_int("id"), from_row<entity::ExportPlaylist>(row));
    return out;
}

std::vector<entity::ExportTrackRef> export_playlist_refs(db::Pool& pool, std::int64_t playlist_id) {
    return from_rows<entity::ExportTrackRef>(pool.fetch_all(
        "SELECT lf.path AS path, lt.title AS title, a.name AS artist, la.title AS album,\n"
        "  COALESCE(lt.duration, lc.duration) AS duration\n"
        "FROM playlist_items pi\n"
        "INNER JOIN library_tracks lt ON lt.id = pi.library_track_id\n"
        "INNER JOIN library_files lf ON lf.id = lt.file_id\n"
        "LEFT JOIN library_cache lc ON lc.id = lt.cache_id\n"
        "LEFT JOIN library_albums la ON la.id = lt.library_album_id\n"
        "LEFT JOIN artists a ON a.id = lt.artist_id\n"
        "WHERE pi.playlist_id = ?\n"
        "ORDER BY pi.sort_index, pi.id",
        db::params(playlist_id)));
}

std::vector<entity::ExportTrackRef> export_liked_refs(db::Pool& pool, std::int64_t profil_id) {
    return from_rows<entity::ExportTrackRef>(pool.fetch_all(
        "SELECT tl.path AS path, lc.title AS title, lc.artist AS artist, lc.album AS album, lc.duration AS duration\n"
        "FROM track_liked tl LEFT JOIN library_cache lc ON lc.id = tl.library_cache_id\n"
        "WHERE tl.profil_id = ?\n"
        "ORDER BY tl.created_at, tl.id",
        db::params(profil_id)));
}

}  // namespace tavrelo::repository::playlist
