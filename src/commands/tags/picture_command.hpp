#pragma once
// Pictures picked for a tag: a local file or a download, prepared by the
// tag picture rule so that the editor previews what the tag will store.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "commands/command.hpp"
#include "commands/tags/tag_args.hpp"

namespace tavrelo::commands::tags {

inline constexpr std::size_t kLargestDownloadedImage = 20u * 1024 * 1024;
inline constexpr std::chrono::milliseconds kImageDownloadLimit{15'000};

// A downloaded body (at most one byte past the largest accepted), or the
// command's French failure ("Téléchargement de l'image : …", "Lecture de
// l'image : …", "Image vide.", "Image trop lourde (N Mo).").
struct ImageDownload {
    std::string body;
    std::optional<std::string> failure;
};

// GET `url` (http or https, redirects too) within `limit` for the whole
// request. Blocking.
ImageDownload download_image(const std::string& url, std::chrono::milliseconds limit = kImageDownloadLimit);

// `path`: the PreparedImage of the file, or "Lecture refusée : …" for a file
// outside the data and library folders that the user did not choose in a
// dialog, "Lecture de l'image : …" / the rule's "Fichier illisible ou mal
// formé : …".
boost::asio::awaitable<Json> prepare_image(CommandContext& ctx, PathArgs args);

// `url` (http or https, redirects too): downloads it (15 s, 20 MiB),
// prepares it and keeps the bytes as downloaded in a file of our own
// temporary folder, named after the URL; answers DownloadedImage.
boost::asio::awaitable<Json> prepare_image_from_url(CommandContext& ctx, UrlArgs args);

// "tavrelo-cover-<16 hex>.<ext>": the hex is SipHash-1-3 (zero key) of the
// URL's bytes and one 0xFF byte, the extension from the body's signature.
std::string downloaded_image_name(std::string_view url, std::span<const std::uint8_t> body);

// The folder that keeps downloaded pictures: "tavrelo-covers-<uid>" in the
// system's temporary folder, mode 0700, created when missing. Throws
// std::system_error, also when the entry found is not our own private
// folder (a link, another owner, other modes).
std::filesystem::path downloaded_images_dir();

}  // namespace tavrelo::commands::tags
