#pragma once
// The podcast switch, the handle the podcast loop emits through, and the
// start-up task that starts the loop.

#include <atomic>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "app_handle_slot.hpp"
#include "core/podcast/podcasts_switch.hpp"
#include "state.hpp"

namespace tavrelo::core::podcast {

// Filled by `start_podcasts` (kept if already filled).
inline AppHandleSlot PODCAST_APP_HANDLE;

// Start-up task: sets PODCASTS_ENABLED from `podcasts` (exactly "true"),
// fills PODCAST_APP_HANDLE, then starts `podcast_background_loop` detached,
// whatever the switch says.
boost::asio::awaitable<void> start_podcasts(AppHandle* app, state::AppState state);

// The refresh and clean-up loop; it reads PODCASTS_ENABLED itself. Until
// feed refreshing exists it has nothing to do and ends at once.
boost::asio::awaitable<void> podcast_background_loop(AppHandle* app, std::shared_ptr<helper::database::Pool> pool);

}  // namespace tavrelo::core::podcast
