#pragma once
// The playback preferences of the settings page and the play command:
// the player's, all off at start, never stored. A track reads them once, as
// one value, when it starts: a new value counts from the next track.

namespace tavrelo::core::audio_player {

struct PlaybackPreferences {
    bool exclusive_output = false;  // bit-perfect exclusive output
    bool dop = false;               // DSD as DoP (with the exclusive output)
    bool speed_mode = false;        // the track plays at another speed: shared output only
};

// One consistent reading of the three.
PlaybackPreferences playback_preferences() noexcept;

// Set one preference; the first two then log its new state.
void set_exclusive_output_preference(bool enabled);
void set_dop_preference(bool enabled);
void set_playback_speed_mode(bool enabled) noexcept;
// All three at once, without a line (a test's or a benchmark's set-up).
void set_playback_preferences(PlaybackPreferences preferences) noexcept;

}  // namespace tavrelo::core::audio_player
