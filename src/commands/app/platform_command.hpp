#pragma once
// What the page learns of the platform: the sandbox, exclusive output, the
// advised light effects, and the log-in start through the background portal.

#include "commands/command.hpp"
#include "commands/app/app_args.hpp"

namespace tavrelo::commands::app {

// Blocking the first time: whether the package manager owns the program asks dpkg.
Json get_platform_features(CommandContext& ctx);
// Light effects on machines of two logical processors or fewer.
Json get_light_effects_auto(CommandContext& ctx);
// `enabled`: there is no background portal to ask here; always fails with
// "portail Background : Linux seulement".
boost::asio::awaitable<Json> set_autostart_portal(CommandContext& ctx, EnabledArgs args);

}  // namespace tavrelo::commands::app
