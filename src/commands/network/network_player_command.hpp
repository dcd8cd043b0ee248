#pragma once
// The choice of output: a found UPnP renderer, Sonos zone player or AirPlay
// receiver, or the local player. The selection commands and the two steps
// every change of output takes (stopping what plays, installing the new
// output); the discovery of both families; the family switches; and the
// start-up restore of the remembered player.

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "commands/command.hpp"
#include "commands/network/network_args.hpp"
#include "core/network_player/network_players.hpp"
#include "app/app_state.hpp"

namespace tavrelo::commands::network {

// `id`: a player of the last discovery, or null for the local output.
// Answers its NetworkRenderer, or null.
boost::asio::awaitable<Json> network_player_select(CommandContext& ctx, IdArgs args);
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

// Searches the families that are switched on, both at once (3 s), adds the
// selected player when no search found it, sorts by lower-cased name,
// keeps the list as the known players and answers their NetworkRenderer
// forms. Both families off: "[]" at once, the known list unchanged.
boost::asio::awaitable<Json> network_players_discover(CommandContext& ctx);

// `enabled`: the new value of the family's switch (the page stored the
// setting already). Answers null.
boost::asio::awaitable<Json> set_airplay_enabled(CommandContext& ctx, EnabledArgs args);
boost::asio::awaitable<Json> set_network_players_enabled(CommandContext& ctx, EnabledArgs args);

// Drops the known players of families switched off; when the selected
// player's family is off, stops what plays and goes back to the local
// output. The stored choice stays for the next launch.
boost::asio::awaitable<void> apply_family_switch();

// Start-up task: reads both family switches and, when one is on and a
// player is remembered, looks for it once (an AirPlay browse, or the
// renderer's description at its stored address, 3 s) and makes it the
// output again; otherwise the output stays local. Reports through the log.
boost::asio::awaitable<void> restore_network_player(state::AppState state);

}  // namespace tavrelo::commands::network
