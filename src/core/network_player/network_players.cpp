#include "core/network_player/network_players.hpp"

#include <mutex>

#include "core/network_player/renderer_lock.hpp"
#include "platform/net/local_addresses.hpp"

namespace tavrelo::core::network_player {

std::vector<NetworkPlayer>& known_network_players() {
    static std::vector<NetworkPlayer> players;
    return players;
}

const std::string& network_player_id(const NetworkPlayer& player) {
    if (const auto* upnp = std::get_if<RendererDevice>(&player)) return upnp->id;
    return std::get<airplay::AirPlayReceiver>(player).id;
}

std::optional<NetworkPlayer> find_known_network_player(const std::string& id) {
    auto guard = lock_network_player();
    for (const auto& player : known_network_players())
        if (network_player_id(player) == id) return player;
    return std::nullopt;
}

entity::NetworkRenderer network_player_from_device(const NetworkPlayer& player) {
    entity::NetworkRenderer out;
    if (const auto* upnp = std::get_if<RendererDevice>(&player)) {
        out.id = upnp->id;
        out.name = upnp->friendly_name;
        out.manufacturer = upnp->manufacturer;
        out.model = upnp->model;
        out.icon_url = upnp->icon_url;
        out.ip = platform::net::to_dotted(upnp->ip);
        out.kind = "upnp";
        return out;
    }
    const auto& receiver = std::get<airplay::AirPlayReceiver>(player);
    out.id = receiver.id;
    out.name = receiver.name;
    out.model = receiver.model;
    out.ip = platform::net::to_dotted(receiver.address);
    out.kind = "airplay";
    return out;
}

std::optional<RendererDevice> current_network_player() {
    auto& slot = network_player_state();
    std::lock_guard lock(slot.mutex);
    return slot.state.selected;
}

}  // namespace tavrelo::core::network_player
