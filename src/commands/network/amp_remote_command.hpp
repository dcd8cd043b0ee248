#pragma once
// The amplifier remote's commands: the switch, the search, the selection,
// the view, the remote-control commands and the now-playing cover.

#include "commands/command.hpp"
#include "commands/network/network_args.hpp"

namespace tavrelo::commands::network {

// `enabled`: switches the remote on (and reconnects to the stored
// amplifier) or off (and ends the session). Answers null.
boost::asio::awaitable<Json> set_amp_remote_enabled(CommandContext& ctx, EnabledArgs args);
// `amp`: the amplifier to control, or null to deselect. Answers its view.
boost::asio::awaitable<Json> amp_remote_select(CommandContext& ctx, AmpSelectArgs args);
// The amplifiers on the network; [] while the remote is off.
boost::asio::awaitable<Json> amp_remote_discover(CommandContext& ctx);
// The view of the controlled amplifier, or null.
Json amp_remote_status(CommandContext& ctx);
// `command`: one remote-control command, queued for the session.
Json amp_remote_send(CommandContext& ctx, AmpSendArgs args);
// The now-playing cover as a data URL, or null.
Json amp_remote_cover(CommandContext& ctx);

}  // namespace tavrelo::commands::network
