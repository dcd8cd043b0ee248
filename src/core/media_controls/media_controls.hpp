#pragma once
// The media transport controls of the desktop (MPRIS 2 on Linux): attaching
// them with their cover server, turning button presses into the page's
// "smtc-command" event, and showing the current track and playback state.
// Every operation is whole against the others (one slot, one lock); the
// bus thread never takes that lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "entity/media_controls.hpp"

namespace tavrelo::core::media_controls {

// Publishes the player and starts the cover server (a failing server only
// logs a warning). Attached already: nothing happens. Throws
// std::runtime_error with the text the page shows.
void enable_media_controls();
// Stops the cover server, then detaches the player; never fails.
void disable_media_controls() noexcept;
bool is_media_controls_active() noexcept;

// Shows `payload` as the whole current track (nothing is kept from the
// previous one). Detached: nothing happens.
void update_media_metadata(const entity::MediaMetadataPayload& payload);
void update_media_playback(const entity::MediaPlaybackPayload& payload);

// Seconds as whole microseconds: nanoseconds rounded to the nearest (ties
// to even), then divided by 1000. None for a time that is not finite, is
// negative, or does not fit.
std::optional<std::int64_t> seconds_to_micros(double seconds) noexcept;

// The art URL of a cover path: a trimmed http(s) URL as it is, nothing for
// data:, asset: and blob: addresses, else the cover server's URL of the
// file (none while no server runs).
std::optional<std::string> cover_art_url(const std::optional<std::string>& cover_path);

}  // namespace tavrelo::core::media_controls
