#pragma once
// The catalogue reads behind the library pages: genres, artists, albums and
// track lists of one library. Each answers its record or list, or the
// action's English prefix followed by the database's message.

#include "commands/command.hpp"
#include "commands/library/library_args.hpp"

namespace tavrelo::commands::library {

// `libraryId`: genre cards, most tracks first, each with up to four album
// covers and three leading artists ("Lecture des genres impossible : ").
Json get_genres(CommandContext& ctx, LibraryIdArgs args);
// `libraryId`: the artists that still have albums or tracks there, by name
// ("Lecture des artistes impossible : ").
Json get_artists(CommandContext& ctx, LibraryIdArgs args);
// `libraryArtistId` (a library-artist id or an artist id): one artist's
// header ("Lecture de l'artiste impossible : ").
boost::asio::awaitable<Json> get_artist(CommandContext& ctx, LibraryArtistIdArgs args);
// `libraryId`, `missingCover?`: the album grid ("Lecture des albums impossible : ").
Json get_albums(CommandContext& ctx, LibraryIdMissingCoverArgs args);
// `libraryId`, `offset`, `limit` (at most 2,000), `sort?` ("title" by
// default, "artist", "year", "added"), `filter?`, `hires?`,
// `compilations?`, `missingCover?`, `genre?` ("" for the albums without
// one), `year?`, `withLists?`: one window of the album grid, filtered and
// sorted, with the filter's total, the library's, the letters' offsets in
// the title sort and, when asked, the grid's genres and years; made from
// the grid's kept list ("Lecture des albums impossible : ").
Json get_album_grid_page(CommandContext& ctx, GetAlbumGridPageArgs args);
// `libraryId`: what home shows of the album grid, `recent` (the six albums
// added last, as the grid lists them) and `years` (`year`, `total_tracks`
// of the grid's albums of each year, in year order) ("Lecture des albums impossible : ").
Json get_home_albums(CommandContext& ctx, LibraryIdArgs args);
// `libraryAlbumId`: one album's header ("Lecture de l'album impossible : ").
Json get_album(CommandContext& ctx, LibraryAlbumIdArgs args);
// `libraryId`: the whole library without tag JSON ("Lecture des titres impossible : ").
boost::asio::awaitable<Json> get_tracks(CommandContext& ctx, LibraryIdArgs args);
// `libraryId`, `libraryAlbumId` ("Lecture des titres de l'album impossible : ").
boost::asio::awaitable<Json> get_tracks_by_album(CommandContext& ctx, LibraryIdLibraryAlbumIdArgs args);
// One sorted, filtered page and the filtered total; a failed count gives 0
// ("Lecture des titres impossible : " for the page).
Json get_tracks_paginated(CommandContext& ctx, GetTracksPaginatedArgs args);

// `libraryTrackId`: the details panel's full view of one track
// ("Lecture du morceau impossible : ").
Json get_track(CommandContext& ctx, LibraryTrackIdArgs args);

// `trackId`, `rating?`: stores the rating in half stars (an out-of-range
// value or null clears it) and reports whole stars for a media-server
// track; answers null ("Note non enregistrée : ").
boost::asio::awaitable<Json> set_track_rating(CommandContext& ctx, TrackIdRatingArgs args);
// `path`: the id of the file's cache row, or null
// ("Lecture du cache de la bibliothèque impossible : ").
boost::asio::awaitable<Json> get_library_cache_id_by_path(CommandContext& ctx, PathArgs args);
// `path`: counts one listening on every library track of the path and
// answers its new counters, or null when no library holds the path
// ("Compteur d'écoutes : ").
boost::asio::awaitable<Json> mark_track_played(CommandContext& ctx, PathArgs args);

// `libraryId`, `genre`: the tracks of one genre, ASCII case ignored
// ("get_tracks_by_genre: ").
boost::asio::awaitable<Json> get_tracks_by_genre(CommandContext& ctx, LibraryIdGenreArgs args);
// `libraryId`, `path`: every track below a folder path
// ("Lecture des titres sous ce chemin impossible : ").
boost::asio::awaitable<Json> get_tracks_under_path(CommandContext& ctx, LibraryIdPathArgs args);
// `libraryId`, `dirId`: the tracks recorded under one folder row
// ("Lecture des titres du dossier impossible : ").
boost::asio::awaitable<Json> get_tracks_by_dir(CommandContext& ctx, LibraryIdDirIdArgs args);
// `libraryId`: the folders with their live totals, newest first
// ("Lecture des dossiers de la bibliothèque impossible : ").
boost::asio::awaitable<Json> get_library_dirs(CommandContext& ctx, LibraryIdArgs args);
// `paths`: the catalogue ids of the tracks of those paths, in every library
// ("Failed to locate tracks: ").
boost::asio::awaitable<Json> get_track_locations(CommandContext& ctx, GetTrackLocationsArgs args);
// `trackId`: the credited artists in credit order
// ("Lecture des artistes du morceau impossible : ").
boost::asio::awaitable<Json> get_track_artists(CommandContext& ctx, TrackIdArgs args);

// `libraryId`: totals, formats, quality split and the three top-ten lists;
// only the totals fail the call ("stats: "), every other figure falls back
// to 0 or an empty list.
Json get_library_stats(CommandContext& ctx, LibraryIdArgs args);
// The count of the catalogue's changes (every change a library list reads,
// plays included): a page holding answers read at the same count holds the
// current ones. Answered where called: a one-row read.
Json get_catalogue_generation(CommandContext& ctx);
// `libraryId`: the latest folder scan as RFC 3339 UTC text, or null
// ("Lecture de la dernière analyse impossible : ").
boost::asio::awaitable<Json> get_library_last_scan(CommandContext& ctx, LibraryIdArgs args);
// `libraryId`: the tag keys the tracks fill, with their counts
// ("Failed to read tags: ").
Json get_library_tag_keys(CommandContext& ctx, LibraryIdArgs args);
// `payload` (a cache row, as an object or a 19-value array): creates or
// replaces the cache row of its path and answers it as stored
// ("Création de la bibliothèque impossible : ").
boost::asio::awaitable<Json> create_library_cache(CommandContext& ctx, CreateLibraryCacheArgs args);

// `libraryId`, `path`: one level of a folder of the library, sub-folders
// first, files with their catalogue facts, sub-folders with their previews;
// a path outside the library's folders is refused.
boost::asio::awaitable<Json> list_directory(CommandContext& ctx, LibraryIdPathArgs args);
// `libraryId?` (null for every library): rebuilds the artist links and main
// artists from the stored artist tags under the current split rules, in one
// transaction; answers the five counters.
boost::asio::awaitable<Json> repair_artist_links(CommandContext& ctx, RepairArtistLinksArgs args);

// The stored form of a requested rating: the nearest half star from 0.5
// to 5, or none (null, or outside that range once rounded).
std::optional<double> normalize_rating(std::optional<double> requested);

}  // namespace tavrelo::commands::library
