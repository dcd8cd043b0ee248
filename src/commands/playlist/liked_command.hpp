#pragma once
// The liked tracks of a profile, kept by path.

#include "commands/command.hpp"
#include "commands/playlist/playlist_args.hpp"

namespace tavrelo::commands::playlist {

// `profilId`, `sourceId?`: LikedTrack rows, newest first.
boost::asio::awaitable<Json> get_tracks_liked(CommandContext& ctx, ProfilIdSourceIdArgs args);
// `path`, `profilId`: the new TrackLiked row; a repeated like is refused.
boost::asio::awaitable<Json> add_track_liked(CommandContext& ctx, PathProfilIdArgs args);
// `path`, `profilId`: null; a failed delete is an error.
boost::asio::awaitable<Json> remove_track_liked(CommandContext& ctx, PathProfilIdArgs args);

}  // namespace tavrelo::commands::playlist
