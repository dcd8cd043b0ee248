#pragma once
// The listings of the artist page, the mixes, the period page and the
// alphabet bar of the track list.

#include "commands/command.hpp"
#include "commands/library/library_args.hpp"

namespace tavrelo::commands::library {

// `libraryId`, `artistId`, `limit?` (10): artists sharing an album genre, in
// random order ("Lecture des artistes proches impossible : ").
boost::asio::awaitable<Json> get_similar_artists(CommandContext& ctx, GetSimilarArtistsArgs args);
// `libraryId`, `artistId`: own albums, then participations
// ("Lecture des albums de l'artiste impossible : ").
boost::asio::awaitable<Json> get_albums_by_artist(CommandContext& ctx, LibraryIdArtistIdArgs args);
// `libraryId`, `artistId`: main-artist and credited tracks, once each
// ("Lecture des titres de l'artiste impossible : ").
boost::asio::awaitable<Json> get_tracks_by_artist(CommandContext& ctx, LibraryIdArtistIdArgs args);
// `libraryId`, `artistId`, `limit?` (20), `offset?` (0): {tracks, total}.
boost::asio::awaitable<Json> get_tracks_by_artist_paginated(CommandContext& ctx, GetTracksByArtistPaginatedArgs args);
// `libraryId`: genres of at least 30 tracks by 5 artists ("get_mix_genres: ").
Json get_mix_genres(CommandContext& ctx, LibraryIdArgs args);
// `libraryId`, `kind`, `genre?`, `decennie?`, `annee?`, `limit`: a random
// mix spread over artists ("get_mix_tracks: ").
boost::asio::awaitable<Json> get_mix_tracks(CommandContext& ctx, GetMixTracksArgs args);
// `libraryId`, `debut`, `fin`: the tracks of those years, album by album
// ("get_tracks_by_years: ").
boost::asio::awaitable<Json> get_tracks_by_years(CommandContext& ctx, GetTracksByYearsArgs args);
// The same tracks a page at a time for the decade page: `sortBy` one of
// "title" (the page's own order), "artist", "year", "created_at", `sortDir`
// "asc" or "desc", `offset`, `limit`; answers the page's tracks, the first
// page also the count of all, their duration and each artist's count
// ("get_tracks_by_years_page: "; a sort the page does not offer: "Tri
// inconnu : « … ».").
boost::asio::awaitable<Json> get_tracks_by_years_page(CommandContext& ctx, GetTracksByYearsPageArgs args);
// The track list's filters: where each letter begins in the title-sorted
// list ("Lecture de l'index alphabétique impossible : ").
boost::asio::awaitable<Json> get_track_letter_offsets(CommandContext& ctx, GetTrackLetterOffsetsArgs args);

}  // namespace tavrelo::commands::library
