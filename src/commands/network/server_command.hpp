#pragma once
// The media-server catalogue commands: the synchronisation of one library,
// and the background synchronisation of libraries just made from a
// server's folders.

#include <cstdint>
#include <memory>
#include <vector>

#include "commands/command.hpp"
#include "commands/network/network_args.hpp"

namespace tavrelo {
class AppHandle;
}
namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::commands::network {

// `libraryId`: brings the library in step with its server folder, with the
// import events. Answers null; "deja_en_cours" while an import, rescan or
// other synchronisation runs; "bibliothèque locale"; the pass's text.
boost::asio::awaitable<Json> server_sync(CommandContext& ctx, LibraryIdArgs args);

// Synchronises the libraries one after the other under one import claim:
// gives up at once (Info line) when an import runs, logs each failed library
// and goes on, stops at a cancellation. Spawned detached by its callers.
boost::asio::awaitable<void> sync_libraries_task(const AppHandle& app, std::shared_ptr<helper::database::Pool> pool,
                                                 std::vector<std::int64_t> library_ids);

// `serverId`, `pin`: stores the choice on the account and pins or unpins
// every playlist imported from it, together. Answers null; the database's
// text on failure.
boost::asio::awaitable<Json> server_set_pin_playlists(CommandContext& ctx, ServerIdPinArgs args);

}  // namespace tavrelo::commands::network
