#pragma once
// The media-server tracks kept offline: marks, their removal and their state.

#include "commands/command.hpp"
#include "commands/servers/servers_args.hpp"

namespace tavrelo::commands::servers {

// `paths`: the number of marks added; "offline-changed", then the worker.
boost::asio::awaitable<Json> offline_add(CommandContext& ctx, OfflineAddArgs args);
// `paths`: null; marks and their copies deleted, "offline-changed".
boost::asio::awaitable<Json> offline_remove(CommandContext& ctx, OfflineAddArgs args);
// `paths`: how many failed copies are asked again (a refusal included);
// "offline-changed", then the worker.
boost::asio::awaitable<Json> offline_retry(CommandContext& ctx, OfflineAddArgs args);
// OfflineTrackStatus rows, oldest first; a pending one not refused starts the worker.
boost::asio::awaitable<Json> offline_list(CommandContext& ctx);

}  // namespace tavrelo::commands::servers
