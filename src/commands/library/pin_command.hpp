#pragma once
// The albums and artists pinned to the sidebar of a library.

#include "commands/command.hpp"
#include "commands/library/library_args.hpp"

namespace tavrelo::commands::library {

// `libraryId`: the pins in pin order ("Lecture des épingles impossible : ").
Json get_library_pins(CommandContext& ctx, LibraryIdArgs args);
// `libraryId`, `albumId`: refuses an album of another library with
// "Album <id> absent de la bibliothèque <libraryId>"; answers null.
boost::asio::awaitable<Json> pin_album(CommandContext& ctx, LibraryIdAlbumIdArgs args);
boost::asio::awaitable<Json> unpin_album(CommandContext& ctx, LibraryIdAlbumIdArgs args);
// `libraryId`, `artistId`: refuses an artist without its link row in the
// library with "Artiste <id> absent de la bibliothèque <libraryId>".
boost::asio::awaitable<Json> pin_artist(CommandContext& ctx, LibraryIdArtistIdArgs args);
boost::asio::awaitable<Json> unpin_artist(CommandContext& ctx, LibraryIdArtistIdArgs args);

}  // namespace tavrelo::commands::library
