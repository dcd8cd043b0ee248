#pragma once
// The cover cache's commands: thumbnails, data URLs, blurred backgrounds,
// and covers the page hands in (image bytes, or an audio file's picture).

#include "commands/command.hpp"

namespace tavrelo::commands::library {

// `path`: an existing thumbnail, or the full-size path while the thumbnail
// is made; "Impossible de générer la miniature pour: {path}" otherwise.
Json resolve_cover_thumbnail(CommandContext& ctx);

// `path`: the picture as a "data:image/png;base64,…" or image/jpeg URL. Only
// an absolute path whose real path lies in the data folder or a library's
// folder, and only a JPEG, PNG, WebP, GIF or BMP by its bytes; anything
// else is refused ("Lecture refusée : {path} ({reason})").
Json read_cover_as_base64(CommandContext& ctx);

// `path`, `saturation`, `flou`: the blurred background's file; `path` is
// checked as read_cover_as_base64 checks it.
boost::asio::awaitable<Json> resolve_blurred_cover(CommandContext& ctx);

// `imageData` (bytes as numbers): stored as an album cover; its path.
Json save_thumbnail(CommandContext& ctx);

// `path` (audio file): its first picture stored as an album cover; its path,
// or null when it has none.
Json save_thumbnail_from_file(CommandContext& ctx);

// `query`, `limit?` (12): the album hits of a Deezer search as candidates.
boost::asio::awaitable<Json> search_deezer_covers(CommandContext& ctx);

// `albumId`, `albumTitle`, `artistName?`: the first Deezer hit's cover,
// stored and recorded; its path, or null when none was found.
boost::asio::awaitable<Json> fetch_album_cover(CommandContext& ctx);

// `albumId`, `coverUrl`: the picture at that address, stored and recorded.
boost::asio::awaitable<Json> apply_deezer_cover(CommandContext& ctx);

// `albumId`, `imagePath`: the picture file, stored and recorded. The file
// lies in the data folder or a library's folder, or the user chose it in a
// file dialog of this run; its bytes are a picture, as read_cover_as_base64
// checks.
boost::asio::awaitable<Json> set_album_cover(CommandContext& ctx);

// `libraryId`: every album of the library without a cover looked up, with
// the progress events; answers the CoverScanReport. "deja_en_cours" while a
// run is under way.
boost::asio::awaitable<Json> fetch_all_album_covers(CommandContext& ctx);

// `artistId`, `artistName`: the artist's portrait path, fetched when never
// looked up; null when none.
boost::asio::awaitable<Json> fetch_artist_image(CommandContext& ctx);

// `name`: a composer's portrait path (an artist's of the same name key
// first); null when none.
boost::asio::awaitable<Json> fetch_composer_image(CommandContext& ctx);

// `force`: portraits of every artist and composer without one, with the
// progress events; answers the CoverScanReport.
boost::asio::awaitable<Json> fetch_all_artist_images(CommandContext& ctx);

// Removes the cached covers and portraits nothing refers to, lightens the
// referenced full-size ones; answers the ImageCacheCleanReport.
boost::asio::awaitable<Json> clean_image_cache(CommandContext& ctx);

}  // namespace tavrelo::commands::library
