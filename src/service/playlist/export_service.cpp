/*
 * Reads the exportable data out of the database into one in-memory bundle and counts what such a
 * bundle holds. The reads nest: each profile's id fetches its playlists, and each playlist's id
 * its track references. The count works on the bundle alone, with no database read.
 */
#include "service/playlist/export_service.hpp"

#include <exception>
#include <stdexcept>

#include "helper/database/sqlite.hpp"
#include "helper/settings/setting_values.hpp"
#include "repository/playlist/bundle_repository.hpp"
#include "repository/settings_repository.hpp"

namespace tavrelo::service::playlist {

namespace db = helper::database;
namespace bundle_repo = repository::playlist;

namespace {

entity::ExportBundle gather(db::Pool& pool, std::string exported_at) {
    entity::ExportBundle bundle;
    bundle.app_version = kExportAppVersion;
    bundle.exported_at = std::move(exported_at);
    // A secret never leaves in the file: sealed, it would not read on
    // another computer anyway.
    for (auto& [key, value] : repository::list_settings(pool))
        if (!helper::settings::is_sealed_setting(key)) bundle.settings[key] = std::move(value);
    // The ids only drive the nested queries; they are not copied into the bundle here. A child is
    // filled before it is moved into its parent.
    for (auto& [profil_id, profil] : bundle_repo::export_profils(pool)) {
        for (auto& [playlist_id, playlist] : bundle_repo::export_playlists(pool, profil_id)) {
            playlist.tracks = bundle_repo::export_playlist_refs(pool, playlist_id);
            profil.playlists.push_back(std::move(playlist));
        }
        profil.liked = bundle_repo::export_liked_refs(pool, profil_id);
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

// Totals run over all profiles and count references, not distinct tracks: one track in two
// playlists adds 2 to tracks, and a like of it adds 1 to liked.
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
