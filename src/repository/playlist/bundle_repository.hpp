#pragma once
// The statements of the export file: what it carries (the profiles, their
// playlists, a smart playlist with its rules, and the tracks of each playlist
// and of the liked list, each track by its path and its tags), and what an
// import of one writes. Blocking; errors are DatabaseError.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "entity/export.hpp"

namespace tavrelo::helper::database {
class Connection;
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

// What an import matches a file's track with: each track's id, path and tags.
struct TrackKeyRow {
    const std::string& id;
    const std::string& path;
    std::optional<std::string> title, artist, album;
};
// Streams every track of the catalogue, without holding them all.
void for_each_track_key(helper::database::Pool& pool, const std::function<void(const TrackKeyRow&)>& on_track);

// A profile of the file, made here; answers its id. `role` is a stored one.
std::int64_t insert_imported_profil(helper::database::Connection& db, const entity::ExportProfil& profil,
                                    std::string_view role);
// The id of the profile's playlist of exactly that name.
std::optional<std::int64_t> find_playlist_named(helper::database::Pool& pool, std::int64_t profil_id,
                                                const std::string& name);
// The playlist's items become `tracks` in that order (one listed twice is
// kept once), its kind and pins those of the file, its counts taken again:
// all or nothing.
void replace_imported_playlist(helper::database::Connection& db, std::int64_t playlist_id,
                               const entity::ExportPlaylist& from_file, const std::vector<std::string>& tracks);
// A liked track of the file (its file-cache row when known).
void insert_imported_like(helper::database::Pool& pool, std::int64_t profil_id, const std::string& path,
                          std::optional<std::int64_t> cache_id, std::int64_t source_id);

}  // namespace tavrelo::repository::playlist
