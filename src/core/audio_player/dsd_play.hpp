#pragma once
// The play path of DSF and DFF files: the DSD stream is converted to PCM on
// the DSD thread and played through a stream of the device, from a ring
// while it converts, or, in the minimal profile, from memory once the whole
// track is converted.

#include <cstdint>
#include <optional>
#include <string>

#include "core/audio_player/audio_player.hpp"
#include "core/audio_player/track_cells.hpp"

namespace tavrelo {
class AppHandle;
}

namespace tavrelo::core::audio_player {

struct Player;

// Plays `path` (a DSF or DFF file, or a prepared remote copy of one) on
// `owner` (its output set and DoP wait) to its end or to a stop; throws
// std::exception whose what() is the failure's text.
void play_dsd_track(Player& owner, const AppHandle* app, const std::string& path, const SharedPlayerFlags& player,
                    std::optional<std::string> device_name);
// The same on the process's player.
void play_dsd_track(const AppHandle* app, const std::string& path, const SharedPlayerFlags& player,
                    std::optional<std::string> device_name);

// The converter's filter length by profile: 2048, 1024, 512, 256.
std::uint32_t dsd_filter_taps(AudioQualityProfile profile) noexcept;

}  // namespace tavrelo::core::audio_player
