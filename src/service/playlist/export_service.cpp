#include "service/playlist/export_service.hpp"

#include <exception>
#include <stdexcept>

#include "helper/database/sqlite.hpp"
#include "helper/settings/setting_values.hpp"
#include "repository/settings_repository.hpp"

namespace tavrelo::service::playlist {

namespace db = helper::database;
using entity::record::from_row;
using entity::record::from_rows;

namespace {

std::vector<entity::ExportTrackRef> playlist_refs(db::Pool& pool, std::int64_t playlist_id) {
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

std::vector<entity::ExportTrackRef> liked_refs(db::Pool& pool, std::int64_t profil_id) {
    return from_rows<entity::ExportTrackRef>(pool.fetch_all(
        "SELECT tl.path AS path, lc.title AS title, lc.artist AS artist, lc.album AS album, lc.duration AS duration\n"
        "FROM track_liked tl LEFT JOIN library_cache lc ON lc.id = tl.library_cache_id\n"
        "WHERE tl.profil_id = ?\n"
        "ORDER BY tl.created_at, tl.id",
        db::params(profil_id)));
}

entity::ExportBundle gather(db::Pool& pool, std::string exported_at) {
    entity::ExportBundle bundle;
    bundle.app_version = kExportAppVersion;
    bundle.exported_at = std::move(exported_at);
    // A secret never leaves in the file: sealed, it would not read on
    // another computer anyway.
    for (auto& [key, value] : repository::list_settings(pool))
        if (!helper::settings::is_sealed_setting(key)) bundle.settings[key] = std::move(value);
    for (const db::Row& row : pool.fetch_all("SELECT id, name, color, avatar, bio, role FROM profil ORDER BY id")) {
        entity::ExportProfil profil = from_row<entity::ExportProfil>(row);
        const std::int64_t profil_id = row.get_int("id");
        for (const db::Row& p : pool.fetch_all(
                 "SELECT id, name, description, color, icon, position, CASE WHEN is_smart = 1 THEN rules END AS rules, "
                 "is_mix, pinned FROM playlists WHERE profil_id = ? ORDER BY position, id",
                 db::params(profil_id))) {
            entity::ExportPlaylist playlist = from_row<entity::ExportPlaylist>(p);
            playlist.tracks = playlist_refs(pool, p.get_int("id"));
            profil.playlists.push_back(std::move(playlist));
        }
        profil.liked = liked_refs(pool, profil_id);
        bundle.profils.push_back(std::move(profil));
    }
    return bundle;
}

}  // namespace

entity::ExportBundle gather_export_bundle(db::Pool& pool, std::string exported_at) {
    try {
        return gather(pool, std::move(exported_at));
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Lecture des données : ") + e.what());
    }
}

ExportCounts count_export(const entity::ExportBundle& bundle) {
    ExportCounts c;
    c.settings = bundle.settings.size();
    c.profils = bundle.profils.size();
    for (const auto& profil : bundle.profils) {
        c.playlists += profil.playlists.size();
        for (const auto& p : profil.playlists) c.tracks += p.tracks.size();
        c.liked += profil.liked.size();
    }
    return c;
}

}  // namespace tavrelo::service::playlist
