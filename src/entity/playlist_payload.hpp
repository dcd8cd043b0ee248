/*
 * Plain value records for playlist items, playlist creation and editing, liked tracks and the
 * result of an export. Each struct is followed by a description that lists its members, then by a
 * record declaration whose forms say how it travels: item and liked rows are read from the
 * database and go out as JSON, while the two requests are only read from JSON. A new field must
 * also be added to the description, or code that walks the described members won't see it.
 */
#pragma once
// The page's payloads of the playlist commands and the item row.

#include <cstdint>
#include <optional>
#include <string>

#include "entity/record/record.hpp"

namespace tavrelo::entity {

using record::Timestamp;

// One `playlist_items` row.
struct PlaylistItem {
    std::int64_t id = 0;
    std::int64_t playlist_id = 0;
    std::string library_track_id;
    std::int64_t sort_index = 0;
    // Held as text, whereas TrackLiked below holds its creation time as a Timestamp.
    std::string created_at;
};
BOOST_DESCRIBE_STRUCT(PlaylistItem, (), (id, playlist_id, library_track_id, sort_index, created_at))
TAVRELO_RECORD(PlaylistItem, .forms = kRow | kJsonOut)

// A new plain playlist; `server_id` asks for it to be made on that server.
struct CreatePlaylistPayload {
    std::int64_t profil_id = 0;
    std::string name;
    std::optional<std::string> description;
    std::string color;
    std::string icon;
    std::optional<std::int64_t> server_id;
    std::optional<std::int64_t> source_id;
};
BOOST_DESCRIBE_STRUCT(CreatePlaylistPayload, (), (profil_id, name, description, color, icon, server_id, source_id))
TAVRELO_RECORD(CreatePlaylistPayload, .forms = kJsonIn)

struct UpdatePlaylistPayload {
    // Names the playlist to change. Profile, server and source appear only in the creation
    // payload, so an edit can't carry them.
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> description;
    std::string color;
    std::string icon;
};
BOOST_DESCRIBE_STRUCT(UpdatePlaylistPayload, (), (id, name, description, color, icon))
TAVRELO_RECORD(UpdatePlaylistPayload, .forms = kJsonIn)

// The row `add_track_liked` inserted.
struct TrackLiked {
    std::int64_t id = 0;
    // May be absent, unlike the path, so a reader can't rely on it to find the track.
    std::optional<std::int64_t> library_cache_id;
    std::string path;
    Timestamp created_at{};
};
BOOST_DESCRIBE_STRUCT(TrackLiked, (), (id, library_cache_id, path, created_at))
TAVRELO_RECORD(TrackLiked, .forms = kRow | kJsonOut)

// What `export_settings_and_playlists` wrote.
struct ExportSummary {
    std::string path;
    // The counts start at zero, so one that is never set reads as nothing written.
    std::uint64_t settings = 0;
    std::uint64_t profils = 0;
    std::uint64_t playlists = 0;
    std::uint64_t tracks = 0;
    std::uint64_t liked = 0;
    std::uint64_t bytes = 0;
};
BOOST_DESCRIBE_STRUCT(ExportSummary, (), (path, settings, profils, playlists, tracks, liked, bytes))
TAVRELO_RECORD(ExportSummary)

}  // namespace tavrelo::entity
