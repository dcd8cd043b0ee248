#pragma once
// The network-renderer switch and the start-up task that reads it.

#include <atomic>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "state.hpp"

namespace tavrelo::core::network_player {

// Discovery and selection of UPnP/DLNA renderers and Sonos zones are on.
// False until `restore_network_player` has read the setting.
inline std::atomic<bool> NETWORK_PLAYERS_ENABLED{false};

// True only when the setting `key` holds exactly "true"; a missing key or a
// failed read gives false. Blocking: call it on the blocking pool.
bool network_setting_enabled(helper::database::Pool& pool, std::string_view key);

// Start-up task: sets NETWORK_PLAYERS_ENABLED from `network_players` and
// AIRPLAY_ENABLED from `airplay`. Reconnecting the remembered renderer
// belongs to the renderer clients and joins this task with them.
boost::asio::awaitable<void> restore_network_player(state::AppState state);

}  // namespace tavrelo::core::network_player
