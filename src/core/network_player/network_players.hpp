#pragma once
// The network players the last discovery found (UPnP renderers, Sonos zone
// players and AirPlay receivers), their interface form, and the selected
// UPnP renderer as the selection command and the discovery see it.

#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/network_player/airplay/selected_receiver.hpp"
#include "core/network_player/renderer_state.hpp"
#include "entity/device.hpp"

namespace tavrelo::core::network_player {

// One known network player: a UPnP renderer (Sonos zone players included)
// or an AirPlay receiver.
using NetworkPlayer = std::variant<RendererDevice, airplay::AirPlayReceiver>;

// The players of the last discovery, in its order (empty at start), and
// their one lock, which the discovery that replaces the list, the selection
// that searches it and the start-up reconnection of the remembered renderer
// all take: a part of the player (`audio_player::Player::known_players`).
struct KnownNetworkPlayers {
    std::mutex mutex;
    std::vector<NetworkPlayer> players;
};

// The current player's list, read and replaced only under
// `lock_network_player()` (renderer_lock.hpp).
std::vector<NetworkPlayer>& known_network_players();

// The UDN of a UPnP player, the `id` of an AirPlay receiver.
const std::string& network_player_id(const NetworkPlayer& player);

// The first known player whose id equals `id` byte for byte; none when the
// list holds none (also before any discovery). Takes the list's lock.
std::optional<NetworkPlayer> find_known_network_player(const std::string& id);

// The switch of the player's family: NETWORK_PLAYERS_ENABLED for a UPnP
// renderer, AIRPLAY_ENABLED for an AirPlay receiver.
bool player_family_enabled(const NetworkPlayer& player);

// The interface form: kind "upnp" or "airplay", the address dotted.
entity::NetworkRenderer network_player_from_device(const NetworkPlayer& player);

// A copy of the selected UPnP renderer, or none.
std::optional<RendererDevice> current_network_player();

// The selected player: the UPnP renderer, else the AirPlay receiver, else
// none (the local output).
std::optional<NetworkPlayer> selected_network_player();

// The key discovery sorts players by: the name of the interface form,
// fully lower-cased; and the order it gives, compared byte for byte (so a
// prefix comes first and letter case never matters).
std::string network_renderer_name_key(const NetworkPlayer& player);
bool network_renderer_name_order(const NetworkPlayer& a, const NetworkPlayer& b);

// One discovery's list: the renderers, then the receivers, each in the
// order its search gave; `selected` appended when no entry has its id;
// then a stable sort by the fully lower-cased name, compared byte for
// byte (a prefix first).
std::vector<NetworkPlayer> merge_network_players(std::vector<RendererDevice> renderers,
                                                 std::vector<airplay::AirPlayReceiver> receivers,
                                                 std::optional<NetworkPlayer> selected);

}  // namespace tavrelo::core::network_player
