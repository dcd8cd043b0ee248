#pragma once
// The AirPlay sender's switch and the handle its session emits through.

#include <atomic>

#include "app/app_handle_slot.hpp"

namespace tavrelo::core::network_player::airplay {

// False until the start-up task `restore_network_player` has read the
// setting `airplay`.
inline std::atomic<bool> AIRPLAY_ENABLED{false};

// Filled by the set-up hook before the task that may open a session starts.
inline AppHandleSlot AIRPLAY_APP_HANDLE;

}  // namespace tavrelo::core::network_player::airplay
