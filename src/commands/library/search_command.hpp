#pragma once
// The global search of the search field and page.

#include "commands/command.hpp"
#include "commands/library/library_args.hpp"
#include "helper/database/sqlite.hpp"

namespace tavrelo::commands::library {

// `query`, `limit?` (10), `profilId`, `sourceId?`: tracks, albums, artists
// and composers of the profile's libraries of that source, each kind with
// its own share of the limit, in that order. A failed read ends the search
// with "Failed to search <kind>: " and the database's message.
Json search(CommandContext& ctx, SearchArgs args);

// Folds the rows changed since the last read of the search index into it
// (a read on the calling thread goes to the blocking pool first); a
// database too busy leaves the index as it stands, logged.
void catch_up_search_index(helper::database::Pool& pool);

}  // namespace tavrelo::commands::library
