#pragma once
// The thumbnails of the cover cache: "1x" (fitted into 250 × 250), "2x"
// (500 × 500) and "mini" (80 × 80, the vignettes of rows: a 40-pixel box at
// twice the pixel density) beside each full-size picture, in the sibling
// folders of "full". They are made in the background on a pool of their own;
// nothing waits for them. A vignette decoded from a 250-pixel thumbnail
// would hold ten times its pixels in the page's memory.

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct _VipsImage;

namespace tavrelo::helper::library {

inline constexpr std::uint32_t kThumbnail1x = 250;
inline constexpr std::uint32_t kThumbnail2x = 500;
inline constexpr std::uint32_t kThumbnailMini = 80;

// The size folders beside "full", each with its box side.
struct ThumbnailFolder {
    std::string_view name;
    std::uint32_t size;
};
inline constexpr ThumbnailFolder kThumbnailFolders[] = {{"1x", kThumbnail1x}, {"2x", kThumbnail2x}, {"mini", kThumbnailMini}};
// Every folder of a cached picture: "full" and each thumbnail's.
inline constexpr std::string_view kCoverSizeFolders[] = {"full", "1x", "2x", "mini"};
static_assert(std::size(kCoverSizeFolders) == std::size(kThumbnailFolders) + 1 && kCoverSizeFolders[0] == "full" &&
                  kCoverSizeFolders[1] == kThumbnailFolders[0].name && kCoverSizeFolders[2] == kThumbnailFolders[1].name &&
                  kCoverSizeFolders[3] == kThumbnailFolders[2].name,
              "every thumbnail folder is swept with the full-size pictures");

// The cover cache root: <application data>/covers.
std::filesystem::path covers_dir();
// covers_dir() / "artists".
std::filesystem::path artist_images_dir();

// The sides of a width × height picture fitted into a size × size box:
// each side cut toward zero, so a very narrow picture may give 0.
std::pair<std::uint32_t, std::uint32_t> thumbnail_sides(int width, int height, std::uint32_t size);

// Writes the thumbnail of `picture` into `target` (JPEG quality 75,
// alpha dropped), by a temporary file and a rename. Throws
// std::runtime_error: "Erreur resize: {}" or "Erreur save resize: {}".
void make_thumbnail(_VipsImage* picture, std::uint32_t size, const std::filesystem::path& target);

// The jobs, run where they are called (the pool calls them; tests may too).
void rebuild_thumbnail_job(const std::string& target, const std::string& source, std::uint32_t size);
void portrait_thumbnail_job(const std::string& full, const std::string& path_1x, const std::string& path_2x);

// Queue the jobs on the thumbnail pool and return at once. A rebuild whose
// target is already queued or running is not queued twice.
void queue_rebuild_thumbnail(std::string target, std::string source, std::uint32_t size);
void queue_portrait_thumbnails(std::string full, std::string path_1x, std::string path_2x);

// The path itself when its file exists; for a missing "1x", "2x" or "mini"
// path (the markers looked for in that order) whose full-size picture exists
// (and which lies inside `cache_root`), the full-size path with forward
// slashes, the thumbnail queued; none otherwise.
std::optional<std::string> regenerate_thumbnail(const std::string& path);
std::optional<std::string> regenerate_thumbnail(const std::string& path, const std::filesystem::path& cache_root);

}  // namespace tavrelo::helper::library
