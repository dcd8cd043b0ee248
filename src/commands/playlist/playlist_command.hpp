#pragma once
// Plain playlists: creation, edits, pins, lists, deletion and items.

#include "commands/command.hpp"
#include "commands/playlist/playlist_args.hpp"

namespace tavrelo::commands::playlist {

// `payload` (CreatePlaylistPayload): the new Playlist.
boost::asio::awaitable<Json> create_playlist(CommandContext& ctx, CreatePlaylistArgs args);
// `payload` (UpdatePlaylistPayload): the updated Playlist.
boost::asio::awaitable<Json> update_playlist(CommandContext& ctx, UpdatePlaylistArgs args);
// `playlistId`, `pinned`: null; a mix or an unknown id is refused.
boost::asio::awaitable<Json> set_playlist_pinned(CommandContext& ctx, PlaylistIdPinnedArgs args);
// `profilId`, `sourceId?`: the profile's playlists, smart ones counted live.
boost::asio::awaitable<Json> get_playlists(CommandContext& ctx, ProfilIdSourceIdArgs args);
// `playlistId`: one Playlist ("Playlist introuvable").
boost::asio::awaitable<Json> get_playlist(CommandContext& ctx, PlaylistIdArgs args);
// `playlistId`: null; a failed delete is an error, not a silent success.
boost::asio::awaitable<Json> delete_playlist(CommandContext& ctx, PlaylistIdArgs args);

// `playlistId`, `libraryTrackId?`, `path?`: appends one track.
boost::asio::awaitable<Json> add_track_to_playlist(CommandContext& ctx, AddTrackToPlaylistArgs args);
// `playlistItemId`: null, also for an unknown item.
boost::asio::awaitable<Json> remove_track_from_playlist(CommandContext& ctx, PlaylistItemIdArgs args);
// `playlistId`: the PlaylistTrack rows in playlist order.
boost::asio::awaitable<Json> get_playlist_tracks(CommandContext& ctx, PlaylistIdArgs args);

// `profilId`, `ids`: positions 0, 1, … in one transaction; null.
boost::asio::awaitable<Json> reorder_playlists(CommandContext& ctx, ProfilIdIdsArgs args);
// `playlistId`, `dest`: writes the M3U8 file; [written, skipped].
boost::asio::awaitable<Json> playlist_export_m3u(CommandContext& ctx, PlaylistIdDestArgs args);

// `profilId`, `paths`: one new playlist per M3U file, one report each.
boost::asio::awaitable<Json> playlist_import_m3u(CommandContext& ctx, PlaylistImportM3uArgs args);

}  // namespace tavrelo::commands::playlist
