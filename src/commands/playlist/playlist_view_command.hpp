#pragma once
// Full track rows of a playlist (items, rules, or a mix drawn with a
// per-artist cap) and of a list of paths, in that list's order.

#include <cstdint>
#include <vector>

#include "commands/command.hpp"
#include "commands/playlist/playlist_args.hpp"
#include "entity/library.hpp"

namespace tavrelo::commands::playlist {

// `playlistId`: array of track rows; an unknown id gives an empty array.
boost::asio::awaitable<Json> get_playlist_tracks_view(CommandContext& ctx, PlaylistTracksViewArgs args);
// `paths`: the tracks of those paths, ordered by each path's last place.
boost::asio::awaitable<Json> get_tracks_view_by_paths(CommandContext& ctx, GetTracksViewByPathsArgs args);

// At most `target` rows in walk order, at most max(3, ⌈target / artists⌉)
// per artist; rows without artist are never capped.
std::vector<entity::TrackListView> draw_mix(std::vector<entity::TrackListView> rows, std::int64_t target);

}  // namespace tavrelo::commands::playlist
