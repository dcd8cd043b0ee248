/*
 * Reads and writes the header's shared atomic flag; ensure_podcasts_enabled is the throwing form
 * of podcasts_enabled.
 */
#include "core/podcast/podcast_switch.hpp"

namespace tavrelo::core::podcast {

PodcastsDisabledError::PodcastsDisabledError() : std::runtime_error(std::string(kPodcastsDisabled)) {}

void set_podcasts_enabled(bool enabled) noexcept { PODCASTS_ENABLED.store(enabled, std::memory_order_relaxed); }

bool podcasts_enabled() noexcept { return PODCASTS_ENABLED.load(std::memory_order_relaxed); }

// The flag is read once, on entry: switching it off later does not stop work already let through.
void ensure_podcasts_enabled() {
    if (!podcasts_enabled()) throw PodcastsDisabledError();
}

}  // namespace tavrelo::core::podcast
