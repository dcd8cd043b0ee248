#pragma once
// The gapless hand-over switch, read by the preloader before it prepares
// the next track. One process-wide word; on until start-up reads the setting.

namespace tavrelo::core::audio_player {

// Stores the switch and logs "🔗 Lecture sans blanc (gapless) : ON" / "OFF".
void set_gapless_enabled(bool on) noexcept;
bool gapless_enabled() noexcept;

}  // namespace tavrelo::core::audio_player
