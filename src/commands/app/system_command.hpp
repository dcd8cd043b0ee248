#pragma once
// The render-mode commands and the page's "painted" signal. Their log lines
// carry the target tavrelo_lib::commands::app::system_command.

#include "commands/command.hpp"
#include "commands/app/app_args.hpp"

namespace tavrelo::commands::app {

boost::asio::awaitable<Json> get_render_mode(CommandContext& ctx);
// `value`: stores the canonical mode and clears `gpu_boot_failed`.
boost::asio::awaitable<Json> set_render_mode(CommandContext& ctx, ValueArgs args);
// `value`: stores "on", "off" or "auto".
boost::asio::awaitable<Json> set_dmabuf_mode(CommandContext& ctx, ValueArgs args);
// Removes the start-up marker; answers null.
boost::asio::awaitable<Json> notify_ui_ready(CommandContext& ctx);

}  // namespace tavrelo::commands::app
