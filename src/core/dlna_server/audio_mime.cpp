#include "core/dlna_server/audio_mime.hpp"

#include <array>
#include <utility>

#include "helper/string/ascii.hpp"

namespace tavrelo::core::dlna_server {

namespace {

using Entry = std::pair<std::string_view, std::string_view>;

constexpr std::array<Entry, 13> kAnnounced{{
    {"mp3", "audio/mpeg"},  {"flac", "audio/flac"}, {"wav", "audio/wav"},       {"aif", "audio/aiff"},
    {"aiff", "audio/aiff"}, {"ogg", "audio/ogg"},   {"opus", "audio/ogg"},      {"m4a", "audio/mp4"},
    {"aac", "audio/mp4"},   {"ape", "audio/x-ape"}, {"wma", "audio/x-ms-wma"}, {"dsf", "audio/x-dsd"},
    {"dff", "audio/x-dsd"},
}};

constexpr std::array<Entry, 33> kServed{{
    {"mp3", "audio/mpeg"},
    {"flac", "audio/flac"},
    {"wav", "audio/wav"},
    {"aif", "audio/aiff"},
    {"aiff", "audio/aiff"},
    {"aifc", "audio/aiff"},
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"m4a", "audio/m4a"},
    {"m4b", "audio/m4b"},
    {"m4p", "audio/m4p"},
    {"m4r", "audio/x-m4r"},
    {"m4v", "video/x-m4v"},
    {"mov", "video/quicktime"},
    {"mp4", "video/mp4"},
    {"aac", "audio/aac"},
    {"wma", "audio/x-ms-wma"},
    {"ape", "application/octet-stream"},
    {"dsf", "application/octet-stream"},
    {"dff", "application/octet-stream"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"webp", "image/webp"},
    {"gif", "image/gif"},
    {"bmp", "image/bmp"},
    // The common mapping, for what the table above leaves out.
    {"mka", "audio/x-matroska"},
    {"mid", "audio/midi"},
    {"svg", "image/svg+xml"},
    {"txt", "text/plain"},
    {"xml", "text/xml"},
    {"json", "application/json"},
}};

template <std::size_t N>
std::string find(const std::array<Entry, N>& table, std::string_view extension) {
    const std::string lower = helper::string::ascii_lower(extension);
    for (const auto& [key, type] : table)
        if (key == lower) return std::string(type);
    return "application/octet-stream";
}

}  // namespace

std::string audio_mime_for_extension(std::string_view extension) { return find(kAnnounced, extension); }

std::string_view file_name_extension(std::string_view name) {
    if (name == "..") return {};
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

std::string served_content_type(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    return find(kServed, file_name_extension(name));
}

}  // namespace tavrelo::core::dlna_server
