#pragma once
// The statements that read what the export file carries: the profiles, their
// playlists (a smart playlist with its rules) and the tracks of each playlist
// and of the liked list, each track by its path and its tags. Blocking; errors
// are DatabaseError.

#include <cstdint>
#include <utility>
#include <vector>

#include "entity/export.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::repository::playlist {

// Each profile with its id, by id.
std::vector<std::pair<std::int64_t, entity::ExportProfil>> export_profils(helper::database::Pool& pool);
// A profile's playlists with their ids, by position then id; no tracks yet.
std::vector<std::pair<std::int64_t, entity::ExportPlaylist>> export_playlists(helper::database::Pool& pool,
                                                                                std::int64_t profil_id);
// A playlist's tracks in the playlist's order.
std::vector<entity::ExportTrackRef> export_playlist_refs(helper::database::Pool& pool, std::int64_t playlist_id);
// A profile's liked tracks, oldest first.
std::vector<entity::ExportTrackRef> export_liked_refs(helper::database::Pool& pool, std::int64_t profil_id);

}  // namespace tavrelo::repository::playlist
