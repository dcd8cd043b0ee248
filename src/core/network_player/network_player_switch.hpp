#pragma once
// The network-renderer switch and the reading of the family switches.

#include <atomic>
#include <string_view>

#include "state.hpp"

namespace tavrelo::core::network_player {

// Discovery and selection of UPnP/DLNA renderers and Sonos zones are on.
// False until the start-up restore has read the setting.
inline std::atomic<bool> NETWORK_PLAYERS_ENABLED{false};

// True only when the setting `key` holds exactly "true"; a missing key or a
// failed read gives false. Blocking: call it on the blocking pool.
bool network_setting_enabled(helper::database::Pool& pool, std::string_view key);

}  // namespace tavrelo::core::network_player
