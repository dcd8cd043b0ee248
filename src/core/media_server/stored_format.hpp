#pragma once
// The format of a library file from the extension stored with it (a
// media-server track has no file name of its own to read it from).

#include <optional>
#include <string_view>

#include "core/audio_metadata/audio_format.hpp"

namespace tavrelo::core::media_server {

// Compared exactly (no case folding): "mp3", "flac", "ogg"/"oga"/"opus",
// "alac", "m4a"/"mp4"/"aac", "wav", "dsf", "dff"; anything else, and none,
// is Unknown.
audio_metadata::AudioFormat format_for_stored_extension(std::optional<std::string_view> extension) noexcept;

}  // namespace tavrelo::core::media_server
