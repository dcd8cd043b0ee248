#include "core/audio_player/output/preference.hpp"

#include "helper/log/log.hpp"

namespace tavrelo::core::audio_player {

namespace {
constexpr std::string_view kTarget = "tavrelo_lib::core::audio_player::output::preference";
}

std::atomic<bool> exclusive_output_preference{false};
std::atomic<bool> dop_preference{false};
std::atomic<bool> playback_speed_mode{false};

void set_exclusive_output_preference(bool enabled) {
    exclusive_output_preference.store(enabled);
    LOG_INFO(kTarget, "🎚️  Sortie exclusive (bit-perfect) : {}", enabled ? "ON" : "OFF");
}

void set_dop_preference(bool enabled) {
    dop_preference.store(enabled);
    LOG_INFO(kTarget, "🎚️  DSD natif (DoP) preference : {}", enabled ? "ON" : "OFF");
}

}  // namespace tavrelo::core::audio_player
