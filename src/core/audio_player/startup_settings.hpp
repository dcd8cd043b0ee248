#pragma once
// The player and the playback engine's settings at start-up: the volume and
// device of the per-user configuration file, then the quality profile, the
// replay gain and the gapless switch of the `settings` table. No reading
// problem stops start-up: each value falls back to its default silently.
// Everything here blocks; start-up runs it before any command can arrive.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/audio_player/audio_player.hpp"
#include "helper/settings/setting_lookup.hpp"

namespace tavrelo::core::audio_player {

// A new idle player with the configuration file's volume (capped at 100) and
// device; one whose file cannot be opened keeps volume 80 and no device.
SharedPlayerFlags init_audio_player();

// The mode byte of a replay-gain text: ASCII letters lower-cased, nothing
// trimmed; "track" 1, "album" 2, anything else (and none) 0, off.
std::uint8_t parse_replay_gain_mode(const std::optional<std::string>& text);

// The stored replay-gain mode and preamp texts; a failed read gives none.
std::pair<std::optional<std::string>, std::optional<std::string>> read_replay_gain_settings(
    const helper::settings::SettingLookup& settings) noexcept;

struct Player;

// Reads `audio_quality_profile`, `replay_gain_mode`, `replay_gain_preamp` and
// `gapless` and stores them in `player`'s settings, with the two log lines
// of the quality and the replay gain.
void restore_audio_settings(Player& player, const helper::settings::SettingLookup& settings,
                            unsigned logical_processors);
// The same for the current player.
void restore_audio_settings(const helper::settings::SettingLookup& settings, unsigned logical_processors);

// The preamp in hundredths of a dB: clamped to ±15 dB, in single precision,
// halves away from zero. A value that is not finite counts as 0.
std::int32_t preamp_centi_db(float preamp_db) noexcept;

}  // namespace tavrelo::core::audio_player
