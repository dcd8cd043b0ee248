/*
 * Keeps three on/off playback choices as bits of one atomic byte in the player's settings. Readers
 * unpack a single load; writers change one bit in place or replace the whole byte, so no lock is
 * needed.
 */
#include "core/audio_player/output/preference.hpp"

#include <atomic>
#include <cstdint>

#include "core/audio_player/player.hpp"
#include "helper/log/log.hpp"

namespace tavrelo::core::audio_player {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::core::audio_player::output::preference";

// Each value is a distinct power of two, so choices combine without overlap: exclusive output with
// speed mode is 1 | 4 = 5.
enum PreferenceBit : std::uint8_t { kExclusiveOutputBit = 1, kDopBit = 2, kSpeedModeBit = 4 };

std::atomic<std::uint8_t>& preference_bits() { return the_player().settings.preference_bits; }

void set_preference_bit(std::uint8_t bit, bool on) noexcept {
    // One atomic read-modify-write: two threads changing different bits cannot undo each other, as
    // a separate load and store could. Clearing kDopBit in 7 leaves 5.
    if (on) preference_bits().fetch_or(bit);
    else preference_bits().fetch_and(static_cast<std::uint8_t>(~bit));
}

}  // namespace

PlaybackPreferences playback_preferences() noexcept {
    const std::uint8_t bits = preference_bits().load();
    return {.exclusive_output = (bits & kExclusiveOutputBit) != 0,
            .dop = (bits & kDopBit) != 0,
            .speed_mode = (bits & kSpeedModeBit) != 0};
}

void set_exclusive_output_preference(bool enabled) {
    set_preference_bit(kExclusiveOutputBit, enabled);
    LOG_INFO(kTarget, "🎚️  Sortie exclusive (bit-perfect) : {}", enabled ? "ON" : "OFF");
}

void set_dop_preference(bool enabled) {
    set_preference_bit(kDopBit, enabled);
    LOG_INFO(kTarget, "🎚️  DSD natif (DoP) preference : {}", enabled ? "ON" : "OFF");
}

void set_playback_speed_mode(bool enabled) noexcept { set_preference_bit(kSpeedModeBit, enabled); }

void set_playback_preferences(PlaybackPreferences preferences) noexcept {
    // Overwrites all the bits, including one set by another thread just before.
    preference_bits().store(static_cast<std::uint8_t>((preferences.exclusive_output ? kExclusiveOutputBit : 0) |
                                                      (preferences.dop ? kDopBit : 0) |
                                                      (preferences.speed_mode ? kSpeedModeBit : 0)));
}

}  // namespace tavrelo::core::audio_player
