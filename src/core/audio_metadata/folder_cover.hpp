#pragma once
// The cover picture of a folder, for files that carry none of their own.
// Blocking: run on the blocking pool.

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "entity/track_format.hpp"

namespace tavrelo::core::audio_metadata {

using entity::AttachedImage;

// The path of the folder's cover image: the first of "cover", "folder",
// "Cover", "Folder", "front" (tried in this order) with the extension "jpg",
// "jpeg", "png", "webp", "avif" or "aviff" that names an entry of the folder exactly;
// failing that, the first that names one ignoring ASCII case (the entry's own
// spelling is kept). None when nothing matches or the folder cannot be listed.
std::optional<std::string> find_folder_cover(const std::string& folder);

// find_folder_cover's answers for a run over many files of few folders (a
// tag batch re-reading the files it wrote): each folder is listed once per
// run instead of once per file, which for a folder of a thousand files was
// most of the re-reading's time. Thread-safe.
class FolderCoverMemo {
public:
    std::optional<std::string> find(const std::string& folder);

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::optional<std::string>> found_;
};

// The image at `path` as a front cover (type 3), its MIME type taken from its
// extension as written. `with_data_url` fills `image_src`. Throws
// std::system_error when the file cannot be read.
AttachedImage load_folder_cover(const std::string& path, bool with_data_url);

// "data:<mime>;base64,<standard Base64 of data>".
std::string data_url(std::string_view mime_type, const std::vector<std::uint8_t>& data);

}  // namespace tavrelo::core::audio_metadata
