#pragma once
// The network-renderer switch (the start-up reads it with
// repository::network_setting_enabled).

#include <atomic>
#include <string_view>

#include "app/app_state.hpp"

namespace tavrelo::core::network_player {

// Discovery and selection of UPnP/DLNA renderers and Sonos zones are on.
// False until the start-up restore has read the setting.
inline std::atomic<bool> NETWORK_PLAYERS_ENABLED{false};

}  // namespace tavrelo::core::network_player
