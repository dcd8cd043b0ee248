#pragma once
// The cover cache's commands: thumbnails, data URLs, blurred backgrounds,
// and covers the page hands in (image bytes, or an audio file's picture).

#include "commands/command.hpp"
#include "commands/library/library_args.hpp"

namespace tavrelo::commands::library {

// `path`: an existing thumbnail, or the full-size path while the thumbnail
// is made; "Impossible de générer la miniature pour: {path}" otherwise.
Json resolve_cover_thumbnail(CommandContext& ctx, PathArgs args);

// `path`: the picture as a "data:image/png;base64,…" or image/jpeg URL. Only
// an absolute path whose real path lies in the data folder or a library's
// folder, and only a JPEG, PNG, WebP, GIF or BMP by its bytes; anything
// else is refused ("Lecture refusée : {path} ({reason})").
Json read_cover_as_base64(CommandContext& ctx, PathArgs args);

// `path`, `saturation`, `flou`: the blurred background's file; `path` is
// checked as read_cover_as_base64 checks it.
boost::asio::awaitable<Json> resolve_blurred_cover(CommandContext& ctx, ResolveBlurredCoverArgs args);

// `imageData` (bytes as numbers): stored as an album cover; its path.
Json save_thumbnail(CommandContext& ctx, SaveThumbnailArgs args);

// `path` (audio file): its first picture stored as an album cover; its path,
// or null when it has none.
Json save_thumbnail_from_file(CommandContext& ctx, PathArgs args);

// `query`, `limit?` (12): the album hits of a Deezer search as candidates.
boost::asio::awaitable<Json> search_deezer_covers(CommandContext& ctx, QueryLimitArgs args);

// `albumId`, `albumTitle`, `artistName?`: the first Deezer hit's cover,
// stored and recorded; its path, or null when none was found.
boost::asio::awaitable<Json> fetch_album_cover(CommandContext& ctx, FetchAlbumCoverArgs args);

// `albumId`, `coverUrl`: the picture at that address, stored and recorded.
boost::asio::awaitable<Json> apply_deezer_cover(CommandContext& ctx, AlbumIdCoverUrlArgs args);

// `albumId`, `imagePath`: the picture file, stored and recorded. The file
// lies in the data folder or a library's folder, or the user chose it in a
// file dialog of this run; its bytes are a picture, as read_cover_as_base64
// checks.
boost::asio::awaitable<Json> set_album_cover(CommandContext& ctx, AlbumIdImagePathArgs args);

// `libraryId`: every album of the library without a cover looked up, with
// the progress events; answers the CoverScanReport. "deja_en_cours" while a
// run is under way.
boost::asio::awaitable<Json> fetch_all_album_covers(CommandContext& ctx, LibraryIdArgs args);

// `artistId`, `artistName`: the artist's portrait path, fetched when never
// looked up; null when none.
boost::asio::awaitable<Json> fetch_artist_image(CommandContext& ctx, ArtistIdArtistNameArgs args);

// `name`: a composer's portrait path (an artist's of the same name key
// first); null when none.
boost::asio::awaitable<Json> fetch_composer_image(CommandContext& ctx, NameArgs args);

// `force`: portraits of every artist and composer without one, with the
// progress events; answers the CoverScanReport.
boost::asio::awaitable<Json> fetch_all_artist_images(CommandContext& ctx, ForceArgs args);

// Removes the cached covers and portraits nothing refers to, lightens the
// referenced full-size ones; answers the ImageCacheCleanReport.
boost::asio::awaitable<Json> clean_image_cache(CommandContext& ctx);

}  // namespace tavrelo::commands::library
