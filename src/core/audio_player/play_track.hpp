#pragma once
// The work of one play request on the play thread: the track is prepared
// (source, probe, device, format, ring, decoder, output, pipeline report),
// then played to its end, with seeks and gapless hand-overs to the tracks
// that follow it.

#include <optional>
#include <string>
#include <string_view>

#include "core/audio_player/audio_player.hpp"

struct AVCodecParameters;

namespace tavrelo {
class AppHandle;
}

namespace tavrelo::core::audio_player {

struct Player;

// Plays on `owner` (its output set, its gapless state); returns when the
// request has ended (naturally or on a stop); throws std::exception whose
// what() is the failure's display text.
void play_track(Player& owner, const AppHandle* app, const std::string& path, const SharedPlayerFlags& player,
                std::optional<std::string> device_name);

// The source format as the pipeline report names it ("FLAC", "OGG Vorbis",
// "WAV (PCM)", "PCM", …), by FFmpeg codec id.
std::string_view codec_display_name(int codec_id) noexcept;

}  // namespace tavrelo::core::audio_player
