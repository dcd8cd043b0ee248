#pragma once
// The cover picture of a folder, for files that carry none of their own.
// Blocking: run on the blocking pool.

#include <optional>
#include <string>

#include "entity/track_format.hpp"

namespace tavrelo::core::audio_metadata {

using entity::AttachedImage;

// The path of the folder's cover image: the first of "cover", "folder",
// "Cover", "Folder", "front" (tried in this order) with the extension "jpg",
// "jpeg", "png", "webp", "avif" or "aviff" that names an entry of the folder exactly;
// failing that, the first that names one ignoring ASCII case (the entry's own
// spelling is kept). None when nothing matches or the folder cannot be listed.
std::optional<std::string> find_folder_cover(const std::string& folder);

// The image at `path` as a front cover (type 3), its MIME type taken from its
// extension as written. `with_data_url` fills `image_src`. Throws
// std::system_error when the file cannot be read.
AttachedImage load_folder_cover(const std::string& path, bool with_data_url);

// "data:<mime>;base64,<standard Base64 of data>".
std::string data_url(std::string_view mime_type, const std::vector<std::uint8_t>& data);

}  // namespace tavrelo::core::audio_metadata
