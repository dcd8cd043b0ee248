/*
 * Keeps the flag that its functions read and write, and translates the stored setting's text; the
 * translation does not touch the flag, so its result has to be handed to set_podcasts_enabled.
 */
#include "core/podcast/podcasts_switch.hpp"

#include <atomic>

namespace tavrelo::core::podcast {

namespace {

std::atomic<bool> podcasts_switch{false};

}  // namespace

PodcastsDisabledError::PodcastsDisabledError() : std::runtime_error(std::string(kPodcastsDisabled)) {}

void set_podcasts_enabled(bool enabled) noexcept { podcasts_switch.store(enabled, std::memory_order_relaxed); }

bool podcasts_enabled() noexcept { return podcasts_switch.load(std::memory_order_relaxed); }

bool podcasts_setting_enabled(const std::optional<std::string>& stored) noexcept {
    // The comparison is exact: "True" or "true " reads as off.
    return stored && *stored == "true";
}

void ensure_podcasts_enabled() {
    if (!podcasts_enabled())
        throw PodcastsDisabledError();
}

}  // namespace tavrelo::core::podcast
