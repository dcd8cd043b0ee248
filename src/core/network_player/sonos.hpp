#pragma once
// Sonos zone groups: a zone player that belongs to a group led by another
// player hands playback to that coordinator.

#include <optional>
#include <string>
#include <string_view>

#include "core/network_player/renderer_state.hpp"

namespace tavrelo::core::network_player {

// The identity that the topology names a player by: the UDN without a
// leading "uuid:" and a trailing "_MR" or "_MS".
std::string sonos_player_identity(std::string_view udn);

// The Location of the coordinator of the group that holds `identity`,
// when that is another player; none otherwise (the player leads, is in no
// group, or the topology lacks a Coordinator or the coordinator's Location).
std::optional<std::string> sonos_coordinator_location(std::string_view topology, std::string_view identity);

// The coordinator's device (read from its own description) when `device`
// is a zone player grouped under another player; none means: play on
// `device`. Each request is limited to 3 s; every failure gives none.
// Blocks: run it on the blocking pool.
std::optional<RendererDevice> sonos_zone_groups(const RendererDevice& device);

}  // namespace tavrelo::core::network_player
