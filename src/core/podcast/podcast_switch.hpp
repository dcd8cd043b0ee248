#pragma once
// The podcasts switch: one process-wide flag, off when the process starts,
// that turns the podcasts feature off as a whole (a plain flag: each write
// replaces it, each read sees the last write; no other data is ordered by
// it) and the handle the podcast loop emits through. The start-up task that
// reads the switch and starts the loop is service::podcast::start_podcasts.

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/app_handle_slot.hpp"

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

// Filled by the start-up task (kept if already filled).
inline AppHandleSlot PODCAST_APP_HANDLE;

}  // namespace tavrelo::core::podcast
