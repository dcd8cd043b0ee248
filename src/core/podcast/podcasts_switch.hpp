#pragma once
// The podcasts switch: one process-wide flag, off when the process starts,
// that turns the podcasts feature off as a whole. A plain flag: each write
// replaces it, each read sees the last write; no other data is ordered by it.

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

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

// The switch as the stored setting "podcasts" gives it at launch: on exactly
// for the text "true"; absent or any other text is off.
bool podcasts_setting_enabled(const std::optional<std::string>& stored) noexcept;

// Returns when the switch is on; throws PodcastsDisabledError otherwise.
void ensure_podcasts_enabled();

}  // namespace tavrelo::core::podcast
