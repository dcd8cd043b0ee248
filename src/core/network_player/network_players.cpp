#include "core/network_player/network_players.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <utility>

#include "core/audio_player/player.hpp"
#include "core/network_player/airplay/airplay_switch.hpp"
#include "core/network_player/network_player_switch.hpp"
#include "core/network_player/renderer_lock.hpp"
#include "helper/string/unicode.hpp"
#include "platform/net/local_addresses.hpp"

namespace tavrelo::core::network_player {

std::vector<NetworkPlayer>& known_network_players() { return audio_player::the_player().known_players.players; }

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

bool player_family_enabled(const NetworkPlayer& player) {
    return std::holds_alternative<RendererDevice>(player) ? NETWORK_PLAYERS_ENABLED.load()
                                                           : airplay::AIRPLAY_ENABLED.load();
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

std::string network_renderer_name_key(const NetworkPlayer& player) {
    return helper::string::to_lower_full(network_player_from_device(player).name);
}

bool network_renderer_name_order(const NetworkPlayer& a, const NetworkPlayer& b) {
    // std::string compares its bytes as unsigned chars: UTF-8 byte order.
    return network_renderer_name_key(a) < network_renderer_name_key(b);
}

std::optional<RendererDevice> current_network_player() {
    auto& slot = network_player_state();
    std::lock_guard lock(slot.mutex);
    return slot.state.selected;
}

std::optional<NetworkPlayer> selected_network_player() {
    if (auto upnp = current_network_player()) return NetworkPlayer(std::move(*upnp));
    if (auto receiver = airplay::current_airplay_receiver()) return NetworkPlayer(std::move(*receiver));
    return std::nullopt;
}

std::vector<NetworkPlayer> merge_network_players(std::vector<RendererDevice> renderers,
                                                 std::vector<airplay::AirPlayReceiver> receivers,
                                                 std::optional<NetworkPlayer> selected) {
    std::vector<NetworkPlayer> merged;
    merged.reserve(renderers.size() + receivers.size() + 1);
    std::move(renderers.begin(), renderers.end(), std::back_inserter(merged));
    std::move(receivers.begin(), receivers.end(), std::back_inserter(merged));
    if (selected) {
        const std::string& id = network_player_id(*selected);
        const bool listed = std::any_of(merged.begin(), merged.end(),
                                        [&](const NetworkPlayer& p) { return network_player_id(p) == id; });
        if (!listed) merged.push_back(std::move(*selected));
    }
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(merged.size());
    // Each key once, not at every comparison: the order of
    // network_renderer_name_order.
    for (std::size_t i = 0; i < merged.size(); ++i) keys.emplace_back(network_renderer_name_key(merged[i]), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<NetworkPlayer> sorted;
    sorted.reserve(merged.size());
    for (const auto& key : keys) sorted.push_back(std::move(merged[key.second]));
    return sorted;
}

}  // namespace tavrelo::core::network_player
