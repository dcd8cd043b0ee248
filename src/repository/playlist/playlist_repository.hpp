#pragma once
// The SQL of the `playlists` rows and of their items: single rows, the
// cached totals, the per-profile lists and the items of plain playlists.
// Every operation is one statement outside any transaction and throws the
// database layer's error unchanged (callers word their own messages).
// Blocking: run on the blocking pool.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entity/library.hpp"
#include "entity/playlist_payload.hpp"
#include "entity/profile.hpp"

namespace tavrelo::helper::database {
class Connection;
class Pool;
}  // namespace tavrelo::helper::database

namespace tavrelo::repository::playlist {

// The `track_count` column of the statements that list playlists or read
// one by id: the stored count of a smart playlist (it has no items), the
// live item count of any other. The insert and update statements return
// the stored column instead.
inline constexpr std::string_view kPlaylistTrackCount =
    "CASE WHEN is_smart = 1 THEN track_count ELSE (SELECT COUNT(*) FROM playlist_items pi WHERE pi.playlist_id = "
    "playlists.id) END AS track_count";

// The row with that id, its `track_count` live for a plain playlist.
std::optional<entity::Playlist> get_playlist_row(helper::database::Pool& pool, std::int64_t id);
// The stored rules of a smart playlist; nothing for another playlist, an
// unknown id or null rules.
std::optional<std::string> get_playlist_rules(helper::database::Pool& pool, std::int64_t id);

struct NewPlaylist {
    std::int64_t profil_id = 0;
    std::optional<std::int64_t> library_id;
    std::string name;
    std::optional<std::string> description;
    std::string color;
    std::string icon;
    std::optional<std::string> cover;
    std::int64_t position = 0;
    std::int64_t source_id = 0;
};
// The new row (pinned, plain, no server); a missing row is kRowNotFound.
entity::Playlist insert_playlist(helper::database::Pool& pool, const NewPlaylist& row);

// Name, description, colour and icon; the answer carries the stored
// `track_count`. Nothing when no row has that id.
std::optional<entity::Playlist> update_playlist_row(helper::database::Pool& pool, std::int64_t id,
                                                    std::string_view name,
                                                    const std::optional<std::string>& description,
                                                    std::string_view color, std::string_view icon);
// Rows changed: 0 for a mix or an unknown id.
std::int64_t update_playlist_pinned(helper::database::Pool& pool, std::int64_t id, bool pinned);
void set_playlist_remote(helper::database::Pool& pool, std::int64_t id, std::int64_t server_id,
                         std::string_view remote_id);
// Item count, total duration in whole seconds (truncated once) and time.
void recount_playlist_totals(helper::database::Pool& pool, std::int64_t id);
// The same on the connection of an open transaction.
void recount_playlist_totals(helper::database::Connection& db, std::int64_t id);
// 0 for an unknown id.
std::int64_t get_playlist_source_id(helper::database::Pool& pool, std::int64_t id);

// A profile's playlists, position first, newest first among equals.
// `source_id` given: that source only; absent: local ones and those of
// enabled servers.
std::vector<entity::Playlist> list_playlists(helper::database::Pool& pool, std::int64_t profil_id,
                                             std::optional<std::int64_t> source_id);
// The (server id, remote id) link of a playlist; nothing unless the row
// exists and both are set.
struct RemoteRef {
    std::int64_t server_id = 0;
    std::string remote_id;
};
std::optional<RemoteRef> playlist_remote_ref(helper::database::Pool& pool, std::int64_t id);
// Stores the live count of a smart playlist.
void set_playlist_track_count(helper::database::Pool& pool, std::int64_t id, std::int64_t count);
struct NewSmartPlaylist {
    std::int64_t profil_id = 0;
    std::string name;
    std::string color;
    std::string icon;
    std::string rules;
    bool is_mix = false;
    bool pinned = true;
    std::int64_t source_id = 0;
};
// The new row's id.
std::int64_t insert_smart_playlist(helper::database::Pool& pool, const NewSmartPlaylist& row);
// Absent name, colour or icon keep the stored ones; the row becomes smart.
void update_smart_playlist_row(helper::database::Pool& pool, std::int64_t id, const std::optional<std::string>& name,
                               const std::optional<std::string>& color, const std::optional<std::string>& icon,
                               std::string_view rules);
// The place of one playlist in its profile's list; another profile's
// playlist is left alone.
void set_playlist_position(helper::database::Connection& db, std::int64_t position, std::int64_t playlist_id,
                           std::int64_t profil_id);
// Rows deleted (its items go with it).
std::int64_t delete_playlist_row(helper::database::Pool& pool, std::int64_t id);

// ---- items ----

// The first track of the file; nothing for a file without tracks.
std::optional<std::string> first_track_of_file(helper::database::Pool& pool, std::string_view file_id);
// 0 for a local track, the server id for a mirrored one, nothing for an
// unknown track.
std::optional<std::int64_t> track_source_id(helper::database::Pool& pool, std::string_view track_id);
std::int64_t next_sort_index(helper::database::Pool& pool, std::int64_t playlist_id);
entity::PlaylistItem insert_playlist_item(helper::database::Pool& pool, std::int64_t playlist_id,
                                          std::string_view track_id, std::int64_t sort_index);
entity::PlaylistItem insert_playlist_item(helper::database::Connection& db, std::int64_t playlist_id,
                                          std::string_view track_id, std::int64_t sort_index);

// Every track of the profile's local libraries with its file path, handed
// to `on_track(path, id)` as the rows are stepped (the texts are valid only
// during the call).
void for_each_local_track_path(helper::database::Pool& pool, std::int64_t profil_id,
                               const std::function<void(std::string_view path, std::string_view id)>& on_track);
// The names of all the profile's playlists, ASCII letters lower-cased.
std::vector<std::string> list_playlist_names_lower(helper::database::Pool& pool, std::int64_t profil_id);
std::optional<entity::PlaylistItem> get_playlist_item(helper::database::Pool& pool, std::int64_t item_id);
void delete_playlist_item(helper::database::Pool& pool, std::int64_t item_id);
// The items of a plain playlist joined to their tracks, in playlist order.
std::vector<entity::PlaylistTrack> list_playlist_item_tracks(helper::database::Pool& pool, std::int64_t playlist_id);
// The same rows as a JSON array, written as they are read.
std::string playlist_item_tracks_json(helper::database::Pool& pool, std::int64_t playlist_id);

// ---- track views ----

// The rules text (or null) and mix flag of a smart playlist; nothing for
// another playlist or an unknown id.
struct SmartMode {
    std::optional<std::string> rules;
    bool is_mix = false;
};
std::optional<SmartMode> get_smart_playlist_mode(helper::database::Pool& pool, std::int64_t id);
// A stretch of a playlist's places: `limit` places (all with none) from the
// `offset`th.
struct PlaceSlice {
    std::int64_t offset = 0;
    std::optional<std::int64_t> limit;
};
// The full track rows of a plain playlist's items as a JSON array, in
// playlist order; the places of `slice` only.
std::string playlist_track_views_json(helper::database::Pool& pool, std::int64_t playlist_id, PlaceSlice slice = {});
// The full track rows whose file has one of `paths`, in the database's
// order; one bound value per path, no statement for none.
std::vector<entity::TrackListView> select_tracks_by_paths(helper::database::Pool& pool,
                                                          const std::vector<std::string>& paths);

}  // namespace tavrelo::repository::playlist
