#pragma once
// The start-up task that reads the podcasts switch and starts the refresh
// loop, and the loop's stop at the process's end.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "app/app_state.hpp"

namespace tavrelo {
class AppHandle;
}

namespace tavrelo::service::podcast {

// Sets core::podcast::PODCASTS_ENABLED from `podcasts` (exactly "true"),
// fills core::podcast::PODCAST_APP_HANDLE, then starts
// `podcast_background_loop` detached, whatever the switch says.
boost::asio::awaitable<void> start_podcasts(AppHandle* app, state::AppState state);

// The refresh loop (run_podcast_loop with a 60 s tick); it reads the switch
// itself and runs until stop_podcast_loop.
boost::asio::awaitable<void> podcast_background_loop(AppHandle* app, std::shared_ptr<helper::database::Pool> pool);

// Asks the loop to end (at the process's end: its wait is work the runtime
// would otherwise wait for forever). Every loop started later ends at once.
void stop_podcast_loop() noexcept;

}  // namespace tavrelo::service::podcast
