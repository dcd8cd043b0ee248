/*
 * Maps a file extension to its MIME type by lowering its ASCII letters and searching a small fixed
 * table from the top; an extension without a row falls back to application/octet-stream.
 */
#include "core/dlna_server/audio_mime.hpp"

#include <array>
#include <utility>

namespace tavrelo::core::dlna_server {

std::string audio_mime_for_extension(std::string_view extension) {
    std::string lower(extension);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Keys must be written in lower case, since the argument is lowered before the comparison, and
    // the array size must follow the number of rows.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
        {"mp3", "audio/mpeg"},   {"wav", "audio/wav"},     {"aif", "audio/aiff"},   {"aiff", "audio/aiff"},
        {"ogg", "audio/ogg"},    {"opus", "audio/ogg"},    {"m4a", "audio/mp4"},    {"aac", "audio/mp4"},
        {"flac", "audio/flac"},  {"ape", "audio/x-ape"},   {"wma", "audio/x-ms-wma"}, {"dsf", "audio/x-dsd"},
        {"dff", "audio/x-dsd"},  {"", "application/octet-stream"},
    }};
    for (const auto& [ext, mime] : kTypes)
        if (ext == lower) return std::string(mime);
    return "application/octet-stream";
}

}  // namespace tavrelo::core::dlna_server
