#pragma once
// The playback preferences of the settings page: process-wide, false at
// start, never stored. A new value counts from the next track.

#include <atomic>

namespace tavrelo::core::audio_player {

extern std::atomic<bool> exclusive_output_preference;
extern std::atomic<bool> dop_preference;
extern std::atomic<bool> playback_speed_mode;

// Set the flag, then log its new state.
void set_exclusive_output_preference(bool enabled);
void set_dop_preference(bool enabled);

}  // namespace tavrelo::core::audio_player
