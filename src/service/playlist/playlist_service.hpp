#pragma once
// Playlist operations shared by several commands: the tracks of a playlist
// (items, or rules evaluated), the stored count of a smart playlist, and the
// notice to a media server that one of its playlists changed here.
// Blocking: run on the blocking pool.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entity/profile.hpp"
#include "entity/smart_rules.hpp"
#include "repository/playlist/playlist_repository.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::service::playlist {

// Throws std::runtime_error with the page's text ("Failed to read playlist : ",
// "Règles illisibles : ", "Lecture des titres de la playlist impossible : ", the engine's).
std::vector<entity::PlaylistTrack> load_playlist_tracks(helper::database::Pool& pool, std::int64_t playlist_id);
// The same tracks as JSON text; a plain playlist's rows are written as they
// are read. Throws as load_playlist_tracks does.
std::string load_playlist_tracks_json(helper::database::Pool& pool, std::int64_t playlist_id);

// Counts the rules within the playlist's source and stores the number;
// every failure is swallowed (the row keeps its count).
void refresh_smart_track_count(helper::database::Pool& pool, const entity::SmartRules& rules,
                               std::int64_t playlist_id);

// "playlist_songs" or "playlist_info".
inline constexpr std::string_view kPlaylistSongs = "playlist_songs";
inline constexpr std::string_view kPlaylistInfo = "playlist_info";

// Reads the playlist's server link and, for a playlist of a server, sends
// the whole song list (kPlaylistSongs) or the name and description
// (kPlaylistInfo) in the background; a local playlist triggers nothing.
// Never throws.
void notify_playlist_change(helper::database::Pool& pool, std::string_view action, std::int64_t playlist_id);
// Tells the playlist's server (its link read before the local delete) that
// the playlist is gone; nothing without a link.
void notify_playlist_deleted(helper::database::Pool& pool, const std::optional<repository::playlist::RemoteRef>& link);

// One track of an M3U8 export: its duration, its path and the text of its
// #EXTINF line.
struct M3uEntry {
    std::optional<double> duration;
    std::string path;
    std::string label;
};
// Nothing for a track without a local path (none, or "remote://"), and for
// a path holding a line break, which would split its line in the file.
std::optional<M3uEntry> m3u_entry_for_track(const entity::PlaylistTrack& track);
// "#EXTM3U" and two lines per entry, each ended by a single line feed.
std::string m3u8_text(const std::vector<M3uEntry>& entries);

}  // namespace tavrelo::service::playlist
