#pragma once
// The global search of the search field and page.

#include "commands/command.hpp"
#include "commands/library/library_args.hpp"

namespace tavrelo::commands::library {

// `query`, `limit?` (10), `profilId`, `sourceId?`: tracks, albums, artists
// and composers of the profile's libraries of that source, each kind with
// its own share of the limit, in that order. A failed read ends the search
// with "Failed to search <kind>: " and the database's message.
Json search(CommandContext& ctx, SearchArgs args);

}  // namespace tavrelo::commands::library
