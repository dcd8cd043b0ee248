#pragma once
// The album cover store of the cover cache: covers named by the MD5 digest
// of their bytes under <root>/albums/full, so that the same picture given
// twice, also by two callers at once, is one file. Blocking: run on the
// blocking pool.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavrelo::helper::library {

// Makes `dir` and `dir`/full, with their missing parents. Throws
// std::filesystem::filesystem_error (the system's text) on failure.
void ensure_cover_dir(const std::filesystem::path& dir);

// Stores `bytes` as <root>/albums/full/<md5 hex>.jpg and answers that path
// as text. An existing file of that name is answered as it stands. A large
// picture is stored reduced (shrink_cover_bytes) under the digest of the
// bytes given. The bytes are not checked to be a picture. Throws
// std::system_error (the system's text) when the folder or file cannot be
// written.
std::string store_album_cover(const std::filesystem::path& root, std::span<const std::uint8_t> bytes);

// Stores a portrait (artists, composers, podcasts) as <dir>/full/<name>,
// replacing the file of that name, lightened as store_album_cover does, and
// queues its two thumbnails. Answers the full-size path as text. Throws
// std::filesystem::filesystem_error when the folders cannot be made, and
// std::runtime_error "Erreur écriture image artiste: {}" when the write fails.
std::string store_artist_image(const std::filesystem::path& dir, const std::string& name,
                               std::span<const std::uint8_t> bytes);

// A lighter JPEG (quality 88, fitted into 1500 × 1500 with Lanczos3, alpha
// dropped) of a picture of 600,000 bytes or more and at most 40,000,000
// pixels, when it is shorter than the input; none otherwise (the caller
// keeps its input). Never fails. One caller at a time decodes.
std::optional<std::vector<std::uint8_t>> shrink_cover_bytes(std::span<const std::uint8_t> bytes);

}  // namespace tavrelo::helper::library
