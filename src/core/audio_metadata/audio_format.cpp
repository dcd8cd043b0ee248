/*
 * Names audio formats and DSD rates as text, and guesses a format from a path. The guess isolates
 * the file name, cuts it at its last dot and compares the lower-cased extension with a fixed list.
 * It works on views and a small stack buffer, without opening the file.
 */
#include "core/audio_metadata/audio_format.hpp"

#include <fmt/format.h>

#include <array>

#include "helper/string/unicode.hpp"
#include "helper/string/ascii.hpp"

namespace tavrelo::core::audio_metadata {

namespace {

// The last component of a path, skipping trailing "/" and "." components;
// empty when there is none (an empty path, the root, a path ending in "..").
std::string_view file_name_of(std::string_view path) noexcept {
    // Each pass drops one trailing "." component: "/a/b.mp3/./" becomes "/a/b.mp3/.", then
    // "/a/b.mp3", which gives "b.mp3". A lone "." has no separator before it and is returned as it
    // is.
    for (;;) {
        while (!path.empty() && path.back() == '/')
            path.remove_suffix(1);
        const std::size_t separator = path.rfind('/');
        const std::string_view name =
            separator == std::string_view::npos ? path : path.substr(separator + 1);
        if (name == "." && separator != std::string_view::npos) {
            path = path.substr(0, separator);
            continue;
        }
        if (name == "..")
            return {};
        return name;
    }
}

}  // namespace

std::string_view to_text(AudioFormat format) noexcept {
    switch (format) {
    case AudioFormat::MP3:
        return "MP3";
    case AudioFormat::FLAC:
        return "FLAC";
    case AudioFormat::OGG:
        return "OGG";
    case AudioFormat::ALAC:
        return "ALAC";
    case AudioFormat::AAC:
        return "AAC";
    case AudioFormat::DFF:
        return "DFF";
    case AudioFormat::DSF:
        return "DSF";
    case AudioFormat::WAV:
        return "WAV";
    case AudioFormat::AIFF:
        return "AIFF";
    // Leaves the switch for the final return, which also serves a value outside the enumeration.
    case AudioFormat::Unknown:
        break;
    }
    return "Unknown";
}

AudioFormat format_from_extension(std::string_view path) noexcept {
    const std::string_view name = file_name_of(path);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return AudioFormat::Unknown;
    // A name that ends in a dot gives an empty extension, which matches nothing below and ends as
    // Unknown.
    const std::string_view extension = name.substr(dot + 1);
    // The longest extension looked up has four letters.
    if (extension.size() > 4 || !helper::string::is_valid_utf8(extension))
        return AudioFormat::Unknown;
    // Four bytes are enough only because longer extensions have already been turned away; "flac"
    // and "opus" fill the buffer.
    std::array<char, 4> buffer{};
    for (std::size_t i = 0; i < extension.size(); ++i)
        buffer[i] = helper::string::ascii_lower_char(extension[i]);
    const std::string_view lowered(buffer.data(), extension.size());
    if (lowered == "mp3")
        return AudioFormat::MP3;
    if (lowered == "flac")
        return AudioFormat::FLAC;
    if (lowered == "opus" || lowered == "ogg" || lowered == "oga")
        return AudioFormat::OGG;
    if (lowered == "m4a" || lowered == "mp4" || lowered == "aac")
        return AudioFormat::AAC;
    if (lowered == "wav")
        return AudioFormat::WAV;
    return AudioFormat::Unknown;
}

std::string dsd_rate_label(std::uint32_t rate_hz) {
    // The order of the tests decides for a multiple of both bases: 7056000 Hz is 160 × 44100 and
    // 147 × 48000, and is labelled "DSD160".
    if (rate_hz % 44100 == 0)
        return fmt::format("DSD{}", rate_hz / 44100);
    if (rate_hz % 48000 == 0)
        return fmt::format("DSD{} (48k base)", rate_hz / 48000);
    return fmt::format("DSD {} Hz", rate_hz);
}

}  // namespace tavrelo::core::audio_metadata
