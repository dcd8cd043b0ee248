/*
 * Maps the stored extension text to an AudioFormat through a chain of exact comparisons, with no
 * state and no allocation.
 */
#include "core/media_server/stored_format.hpp"

namespace tavrelo::core::media_server {

using audio_metadata::AudioFormat;

AudioFormat format_for_stored_extension(std::optional<std::string_view> extension) noexcept {
    if (!extension) return AudioFormat::Unknown;
    const std::string_view e = *extension;
    if (e == "mp3") return AudioFormat::MP3;
    if (e == "flac") return AudioFormat::FLAC;
    if (e == "ogg" || e == "oga" || e == "opus") return AudioFormat::OGG;
    if (e == "alac") return AudioFormat::ALAC;
    // An "m4a" or "mp4" container can also hold ALAC, but the extension cannot show it; only a
    // stored "alac" gives ALAC.
    if (e == "m4a" || e == "mp4" || e == "aac") return AudioFormat::AAC;
    if (e == "wav") return AudioFormat::WAV;
    if (e == "dsf") return AudioFormat::DSF;
    if (e == "dff") return AudioFormat::DFF;
    return AudioFormat::Unknown;
}

}  // namespace tavrelo::core::media_server
