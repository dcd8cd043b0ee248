/*
 * Brings stored preferences into the player at start-up, in two separate stages. init_audio_player
 * builds the shared flags from the configuration file, while restore_audio_settings looks up texts
 * in the settings table, turns each into a live value and stores it in the player's settings.
 * Texts that are absent or do not parse end in a usable value instead of an error. No replay gain
 * factor is worked out here, since that needs a track's tags.
 */
#include "core/audio_player/startup_settings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/audio_player/player.hpp"
#include "core/audio_player/preload.hpp"
#include "core/audio_player/replay_gain.hpp"
#include "core/audio_player/track_cells.hpp"
#include "core/settings_manager/settings_manager.hpp"
#include "helper/log/log.hpp"
#include "helper/settings/setting_lookup.hpp"
#include "helper/settings/setting_values.hpp"

namespace tavrelo::core::audio_player {

namespace settings = helper::settings;
namespace keys = helper::settings::keys;

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::commands::audio::audio_command";


// Expects text already lower-cased and serves the log line only; an unknown or empty text is shown
// as Auto.
std::string_view setting_name(std::string_view lowered) noexcept {
    if (lowered == "high") return "High";
    if (lowered == "medium") return "Medium";
    if (lowered == "low") return "Low";
    if (lowered == "minimal") return "Minimal";
    return "Auto";
}

}  // namespace

// The bytes are those replay_gain_mode_from_byte reads back, so both must keep the same numbers.
std::uint8_t parse_replay_gain_mode(const std::optional<std::string>& text) {
    const std::string lowered = settings::enum_lowered(text);
    if (lowered == "track") return 1;
    if (lowered == "album") return 2;
    return 0;
}

SharedPlayerFlags init_audio_player() {
    SharedPlayerFlags player = std::make_shared<PlayerFlags>();
    try {
        settings_manager::Config config = settings_manager::load_config();
        player->volume.store(std::min<std::uint8_t>(config.volume_initial, 100));
        // The name is a string and cannot be swapped atomically as the volume is, so it is
        // replaced under its own mutex.
        std::lock_guard lock(player->device_name.mutex);
        player->device_name.name = std::move(config.device_default);
    } catch (const std::exception&) {
        // The file exists but cannot be opened: the player as built.
    }
    return player;
}

std::pair<std::optional<std::string>, std::optional<std::string>> read_replay_gain_settings(
    const settings::SettingLookup& lookup) noexcept {
    auto mode = settings::value_or_none(lookup, keys::kReplayGainMode);
    auto preamp = settings::value_or_none(lookup, keys::kReplayGainPreamp);
    return {std::move(mode), std::move(preamp)};
}

// The finite test comes before the clamp, so infinity gives 0 here, while
// preamp_hundredths_from_db turns it into 1500. An input of 20 gives 1500, and 2.5 gives 250.
std::int32_t preamp_centi_db(float preamp_db) noexcept {
    if (!std::isfinite(preamp_db)) return 0;
    const float scaled = std::clamp(preamp_db, -15.0f, 15.0f) * 100.0f;
    return static_cast<std::int32_t>(std::lround(scaled));
}

void restore_audio_settings(const settings::SettingLookup& lookup, unsigned logical_processors) {
    restore_audio_settings(the_player(), lookup, logical_processors);
}

void restore_audio_settings(Player& player, const settings::SettingLookup& lookup, unsigned logical_processors) {
    // 1. Quality profile.
    const std::string quality = settings::enum_lowered(settings::value_or_none(lookup, keys::kAudioQualityProfile));
    // Only the resolved profile is stored; the text the user chose survives just in the log line.
    const std::uint8_t resolved = resolve_quality_setting(quality, logical_processors);
    player.settings.quality_profile.store(resolved);
    LOG_INFO(kTarget, "🎚  Audio quality : setting={}, resolved={}", setting_name(quality),
             profile_name(quality_profile_from_byte(resolved)));

    // 2. Replay gain.
    auto [mode_text, preamp_text] = read_replay_gain_settings(lookup);
    const std::uint8_t mode = parse_replay_gain_mode(mode_text);
    float preamp = 0.0f;
    // A preamp that is absent, does not parse or is not finite leaves 0 dB and does not affect the
    // mode.
    if (preamp_text)
        if (auto parsed = settings::parse_float(*preamp_text); parsed && std::isfinite(*parsed)) preamp = *parsed;
    ReplayGainState& replay_gain = player.settings.replay_gain;
    replay_gain.mode.store(mode);
    // replay_gain_factor answers the stored factor without looking at the mode, so switching off
    // has to reset it here. In the other modes the factor stays as it is until tags are applied.
    if (mode == 0) replay_gain.factor.store(1.0f);
    replay_gain.preamp.store(preamp_centi_db(preamp));
    LOG_INFO(kTarget, "🔊 Replay Gain : mode={}, préampli={:+.1f} dB",
             replay_gain_mode_name(replay_gain_mode_from_byte(mode)), preamp);

    // 3. Gapless.
    set_gapless_enabled(player.gapless, settings::unless_false(settings::value_or_none(lookup, keys::kGapless)));
}

}  // namespace tavrelo::core::audio_player
