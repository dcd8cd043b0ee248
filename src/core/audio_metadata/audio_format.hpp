#pragma once
// The stateless facts that playback reports about a source's format (the
// enumeration itself is entity::AudioFormat): its format from the file name
// and the label of a DSD rate. The facts read from FFmpeg's codec parameters are in
// codec_facts.hpp, so that this header stays free of FFmpeg.

#include <cstdint>
#include <string>
#include <string_view>

#include "entity/audio_format.hpp"

namespace tavrelo::core::audio_metadata {

using entity::AudioFormat;

// "MP3", "FLAC", "OGG", "ALAC", "AAC", "DFF", "DSF", "WAV", "AIFF" or
// "Unknown".
std::string_view to_text(AudioFormat format) noexcept;

// The format that the extension of the file name promises: "mp3", "flac",
// "opus"/"ogg"/"oga", "m4a"/"mp4"/"aac" and "wav", whatever the case of
// their ASCII letters; anything else is Unknown — DSD, AIFF and ALAC are
// never guessed from a name. The file name is the last component of the
// path, and only "/" separates components: "\" is a file-name character on
// Linux. A name without a dot, or whose only dot is its first character,
// has no extension.
AudioFormat format_from_extension(std::string_view path) noexcept;

// "DSD64" for 64 × 44100 Hz, "DSD64 (48k base)" for 64 × 48000 Hz (a rate
// that is a multiple of both takes the first form), otherwise "DSD <rate>
// Hz". A rate of 0 gives "DSD0".
std::string dsd_rate_label(std::uint32_t rate_hz);

}  // namespace tavrelo::core::audio_metadata
