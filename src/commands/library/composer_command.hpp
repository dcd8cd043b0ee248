#pragma once
// The composers of a library, read from the composer tags of its tracks.

#include "commands/command.hpp"
#include "commands/library/library_args.hpp"

namespace tavrelo::commands::library {

// `libraryId`: one card per composer name key ("get_composers: ").
Json get_composers(CommandContext& ctx, LibraryIdArgs args);
// `libraryId`, `name`: the tracks one of whose composer names has the key
// of `name`, by album, disc and track ("get_tracks_by_composer: ").
boost::asio::awaitable<Json> get_tracks_by_composer(CommandContext& ctx, LibraryIdNameArgs args);

// No arguments: {"junk": the placeholder texts, "rules": rule key → names},
// for the page to cut composer texts as the back end does. No database.
Json composer_split_config(CommandContext& ctx);

}  // namespace tavrelo::commands::library
