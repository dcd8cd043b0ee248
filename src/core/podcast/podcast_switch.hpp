#pragma once
// The podcasts switch: one process-wide flag, off when the process starts,
// that turns the podcasts feature off as a whole (a plain flag: each write
// replaces it, each read sees the last write; no other data is ordered by
// it); the handle the podcast loop emits through; and the start-up task that
// reads the switch and starts the loop.

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app_handle_slot.hpp"
#include "state.hpp"

namespace tavrelo::core::podcast {

inline constexpr std::string_view kPodcastsDisabled = "podcasts désactivés dans les réglages";

// The refusal of podcast work while the switch is off; what() is
// `kPodcastsDisabled`.
class PodcastsDisabledError : public std::runtime_error {
public:
    PodcastsDisabledError();
};

// The flag itself; the start-up task and the settings write it, the podcast
// loop and commands read it (through the functions below).
inline std::atomic<bool> PODCASTS_ENABLED{false};

void set_podcasts_enabled(bool enabled) noexcept;
bool podcasts_enabled() noexcept;

// Returns when the switch is on; throws PodcastsDisabledError otherwise.
void ensure_podcasts_enabled();

// Filled by `start_podcasts` (kept if already filled).
inline AppHandleSlot PODCAST_APP_HANDLE;

// Start-up task: sets PODCASTS_ENABLED from `podcasts` (exactly "true"),
// fills PODCAST_APP_HANDLE, then starts `podcast_background_loop` detached,
// whatever the switch says.
boost::asio::awaitable<void> start_podcasts(AppHandle* app, state::AppState state);

// The refresh loop (service::podcast::run_podcast_loop with a 60 s tick); it
// reads PODCASTS_ENABLED itself and runs until stop_podcast_loop.
// Asks the loop to end (at the process's end: its wait is work the runtime
// would otherwise wait for forever). Every loop started later ends at once.
void stop_podcast_loop() noexcept;

boost::asio::awaitable<void> podcast_background_loop(AppHandle* app, std::shared_ptr<helper::database::Pool> pool);

}  // namespace tavrelo::core::podcast
