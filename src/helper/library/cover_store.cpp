/*
 * Stores album covers and artist images, first trying to make large ones lighter. Both store
 * functions prepare the folders, pass the bytes through the same shrinking step and write
 * whichever version it leaves them with. Albums are named by content and written once, while
 * artist images are named by the caller, replaced on each call and followed by a request for
 * thumbnails.
 */
#include "helper/library/cover_store.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "helper/library/thumbnail_helper.hpp"
#include "helper/string/md5.hpp"
#include "helper/string/unicode.hpp"
#include "helper/vips/picture.hpp"
#include "platform/files/atomic_file.hpp"

namespace tavrelo::helper::library {

namespace fs = std::filesystem;

namespace {

// In bytes; smaller input is kept without being looked at.
constexpr std::size_t kShrinkFrom = 600'000;
constexpr double kMaxPixels = 40'000'000.0;
constexpr int kMaxSide = 1500;

}  // namespace

// Existing folders are fine; a real failure throws std::filesystem::filesystem_error.
void ensure_cover_dir(const fs::path& dir) {
    fs::create_directories(dir);
    fs::create_directories(dir / "full");
}

// None means "keep the input", whether it was small, too large to decode, unreadable or no lighter
// as a JPEG.
std::optional<std::vector<std::uint8_t>> shrink_cover_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kShrinkFrom) return std::nullopt;
    try {
        // The header alone first: huge pictures are never decoded.
        const auto info = vips::inspect_picture(bytes);
        // Multiplied as double, since the product of two large sides can overflow an int.
        if (static_cast<double>(info.width) * info.height > kMaxPixels) return std::nullopt;

        // One picture at a time in the process, from decoding to encoding, which bounds the memory
        // that parallel calls use.
        static std::mutex shrink_lock;
        std::lock_guard hold(shrink_lock);
        vips::Image current = vips::open_picture(bytes);
        if (std::max(info.width, info.height) > kMaxSide) {
            // 3000 × 2000 gives 0.5 and so 1500 × 1000. A picture within the limit keeps its sides
            // but is still encoded again.
            const double ratio =
                std::min(static_cast<double>(kMaxSide) / info.width, static_cast<double>(kMaxSide) / info.height);
            const int new_w = static_cast<int>(std::max(1.0, std::round(info.width * ratio)));
            const int new_h = static_cast<int>(std::max(1.0, std::round(info.height * ratio)));
            current = vips::thumbnail_image(current.get(), new_w, new_h);
        }
        auto jpeg = vips::encode_jpeg(current.get(), 88);
        if (jpeg.size() < bytes.size()) return jpeg;
    } catch (const std::exception&) {
        // Any fault keeps the input as it came.
    }
    return std::nullopt;
}

std::string store_album_cover(const fs::path& root, std::span<const std::uint8_t> bytes) {
    const fs::path dir = root / "albums";
    ensure_cover_dir(dir);
    // The hash is of the bytes as received, not of the lighter version, so a known cover is found
    // before any decoding.
    const fs::path file = dir / "full" / (string::md5_hex(bytes) + ".jpg");
    std::error_code ec;
    if (fs::exists(file, ec)) return string::utf8_lossy(file.string());
    if (auto lighter = shrink_cover_bytes(bytes))
        platform::files::replace_file(file, *lighter);
    else
        platform::files::replace_file(file, bytes);
    return string::utf8_lossy(file.string());
}

std::string store_artist_image(const fs::path& dir, const std::string& name, std::span<const std::uint8_t> bytes) {
    // The name is the caller's, but never a way out of the folder.
    if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
        throw std::runtime_error("Erreur écriture image artiste: nom de fichier invalide");
    // Outside the try block, so a folder error reaches the caller with its own text.
    ensure_cover_dir(dir);
    const fs::path file = dir / "full" / name;
    try {
        if (auto lighter = shrink_cover_bytes(bytes))
            platform::files::replace_file(file, *lighter);
        else
            platform::files::replace_file(file, bytes);
    } catch (const std::system_error& e) {
        throw std::runtime_error("Erreur écriture image artiste: " + e.code().message());
    }
    // Comes after the write because the thumbnails are given the full image's path as their
    // source.
    queue_portrait_thumbnails(file.string(), (dir / "1x" / name).string(), (dir / "2x" / name).string());
    return string::utf8_lossy(file.string());
}

}  // namespace tavrelo::helper::library
