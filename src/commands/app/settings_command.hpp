#pragma once
// The settings commands, through which the page reads and writes any key of
// the `settings` table, and the application reset.

#include "commands/command.hpp"
#include "commands/app/app_args.hpp"

namespace tavrelo::commands::app {

// Every pair as one JSON object (member order unspecified); {} when empty.
boost::asio::awaitable<Json> get_all_settings(CommandContext& ctx);
// `key`: the value as a JSON string, null when absent.
boost::asio::awaitable<Json> get_setting(CommandContext& ctx, KeyArgs args);
// `key`, `value`: stored exactly as received. Answers null.
boost::asio::awaitable<Json> set_setting(CommandContext& ctx, KeyValueArgs args);

// Closes the pool (waiting for the connections in use), then deletes
// `tavrelo.db`, `-wal` and `-shm` from the data folder. From then on every
// database request of this process fails with the closed-pool error.
boost::asio::awaitable<Json> reset_application(CommandContext& ctx);

}  // namespace tavrelo::commands::app
