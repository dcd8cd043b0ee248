#pragma once
// The media-server tracks kept offline: marks, their removal and their state.

#include "commands/command.hpp"

namespace tavrelo::commands::servers {

// `paths`: the number of marks added; "offline-changed", then the worker.
boost::asio::awaitable<Json> offline_add(CommandContext& ctx);
// `paths`: null; marks and their copies deleted, "offline-changed".
boost::asio::awaitable<Json> offline_remove(CommandContext& ctx);
// OfflineTrackStatus rows, oldest first; a pending one starts the worker.
boost::asio::awaitable<Json> offline_list(CommandContext& ctx);

}  // namespace tavrelo::commands::servers
