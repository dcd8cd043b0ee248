#pragma once
// The container and codec family of a track. Its facts (the text, the
// format a file name promises) are the audio metadata engine's
// (core/audio_metadata/audio_format.hpp); its record text is described in
// entity/track_format.hpp.

#include <cstdint>

namespace tavrelo::entity {

enum class AudioFormat : std::uint8_t { MP3, FLAC, OGG, ALAC, AAC, DFF, DSF, WAV, AIFF, Unknown };

}  // namespace tavrelo::entity
