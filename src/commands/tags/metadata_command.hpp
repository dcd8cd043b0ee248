#pragma once
// Look-ups of the tag editor in MusicBrainz and Deezer: track and album
// searches, the tag values of one remote track, and the pairing of a local
// album's tracks with a release. They read the source only.

#include "commands/command.hpp"
#include "commands/tags/tag_args.hpp"

namespace tavrelo::commands::tags {

inline constexpr std::uint32_t kDefaultSearchLimit = 8;

// `source`, `query`, `limit?`: the hits in the source's order; a blank
// query answers [] without a request.
boost::asio::awaitable<Json> metadata_search_tracks(CommandContext& ctx, MetadataSearchArgs args);
boost::asio::awaitable<Json> metadata_search_albums(CommandContext& ctx, MetadataSearchArgs args);
// `source`, `trackId` ("recording@release", or a Deezer number).
boost::asio::awaitable<Json> metadata_track_values(CommandContext& ctx, MetadataTrackValuesArgs args);
// `source`, `albumId`, `tracks` (LocalTrackPayload): AlbumMatchReport.
boost::asio::awaitable<Json> metadata_match_album(CommandContext& ctx, MetadataMatchAlbumArgs args);

}  // namespace tavrelo::commands::tags
