#pragma once
// The choice of output: a found UPnP renderer, Sonos zone player or AirPlay
// receiver, or the local player. The two commands, and the two steps every
// change of output takes: stopping what plays and installing the new
// output.

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "commands/command.hpp"
#include "core/network_player/network_players.hpp"

namespace tavrelo::commands::network {

// `id`: a player of the last discovery, or null for the local output.
// Answers its NetworkRenderer, or null.
boost::asio::awaitable<Json> network_player_select(CommandContext& ctx);
// The current choice as a NetworkRenderer, or null.
Json network_player_selected(CommandContext& ctx);

// Stops the local player and, with a UPnP renderer selected, forgets the
// tracks handed to it, ends its session monitor and sends Stop to the
// active session (its answer dropped). Never fails.
boost::asio::awaitable<void> hand_over_playback_session();

// Installs `player` as the output (none: the local output): a fresh
// renderer record (new control handle, nothing cached), Stop to the
// previous renderer, and the AirPlay target replaced, any open AirPlay
// session closed. Never fails.
boost::asio::awaitable<void> open_renderer_session(std::optional<core::network_player::NetworkPlayer> player);

// Replaces the AirPlay target and closes the open AirPlay session. Blocks
// (closing waits for the sender): run it on the blocking pool.
void apply_airplay_target(std::optional<core::network_player::airplay::AirPlayReceiver> receiver);

}  // namespace tavrelo::commands::network
