/*
 * Finds the picture that stands in for missing cover art in a folder and loads it as a front
 * cover. A fixed, ranked list of file names drives one pass over the folder's entries, and the
 * path found can then be handed to the loader, which reads the bytes and takes the MIME type from
 * the extension. The memo wraps the search with a map shared between threads under a mutex.
 */
#include "core/audio_metadata/folder_cover.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "helper/files/bounded_read.hpp"
#include "core/audio_metadata/text_rules.hpp"
#include "helper/files/dir_entry.hpp"
#include "helper/string/base64.hpp"
#include "helper/string/unicode.hpp"

namespace tavrelo::core::audio_metadata {

namespace {

namespace fs = std::filesystem;

// The position in this list is the rank, lower being better: "cover.jpg" is 0, "folder.jpg" 6 and
// "Folder.jpg" 18.
std::vector<std::string> cover_candidates() {
    std::vector<std::string> out;
    for (std::string_view base : {"cover", "folder", "Cover", "Folder", "front"})
        // AVIF files are named ".avif"; ".aviff" is accepted as well.
        for (std::string_view ext : {"jpg", "jpeg", "png", "webp", "avif", "aviff"})
            out.push_back(std::string(base) + "." + std::string(ext));
    return out;
}

// The comparison is case-sensitive, so "COVER.JPG" gives "image/unknown".
std::string mime_from_extension(const std::string& path) {
    auto ext = fs::path(path).extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "png") return "image/png";
    if (ext == "webp") return "image/webp";
    if (ext == "avif" || ext == "aviff") return "image/avif";
    return "image/unknown";
}

// Turns the bounded reader's error into the std::system_error that callers of load_folder_cover
// expect, keeping its code.
std::vector<std::uint8_t> read_whole_file(const std::string& path) {
    try {
        return helper::files::read_bounded_bytes(path, helper::files::kMaxPictureFileBytes);
    } catch (const helper::files::BoundedReadError& e) {
        throw std::system_error(e.code(), path);
    }
}

}  // namespace

std::optional<std::string> find_folder_cover(const std::string& folder) {
    // One pass over the entries, whatever their number: each is ranked by
    // the first candidate it names exactly and by the first it names
    // ignoring case; an exact name wins over any other, then the lowest
    // rank, then the first entry listed. Entries of other lengths than any
    // candidate's are skipped unread (a folder of an album has hundreds).
    static const std::vector<std::string> candidates = cover_candidates();
    // Must stay below `candidates`, which it reads while being initialised; the bounds come out as
    // 9 ("cover.jpg") and 12 ("folder.aviff").
    static const auto [shortest, longest] = [] {
        std::size_t lo = SIZE_MAX, hi = 0;
        for (const auto& c : candidates) lo = std::min(lo, c.size()), hi = std::max(hi, c.size());
        return std::pair{lo, hi};
    }();
    constexpr std::size_t kNone = SIZE_MAX;
    std::size_t exact = kNone, folded = kNone;
    std::string folded_name;
    std::error_code ec;
    // A listing that fails midway ends the loop, and matches made before that still count.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto size = it->path().filename().native().size();
        if (size < shortest || size > longest) continue;
        const auto name = helper::files::dir_entry_utf8_name(*it);
        if (!name) continue;
        // Stopping at the current best rank means only a strictly better name replaces it.
        for (std::size_t k = 0; k < candidates.size() && k < exact; ++k)
            if (*name == candidates[k]) {
                exact = k;
                break;
            }
        for (std::size_t k = 0; k < candidates.size() && k < folded; ++k)
            if (text::equals_ignoring_case(*name, candidates[k])) {
                folded = k;
                folded_name = *name;
                break;
            }
    }
    // With "Folder.jpg" and "COVER.JPG" present, exact is 18 and folded is 0, yet "Folder.jpg" is
    // returned.
    if (exact != kNone) return (fs::path(folder) / candidates[exact]).string();
    if (folded != kNone) return (fs::path(folder) / folded_name).string();
    return std::nullopt;
}

// An empty answer is remembered too, and later changes to the folder go unnoticed.
std::optional<std::string> FolderCoverMemo::find(const std::string& folder) {
    {
        std::lock_guard lock(mutex_);
        if (const auto it = found_.find(folder); it != found_.end()) return it->second;
    }
    // Listed without the lock, so a slow folder does not block other threads. Two threads may list
    // the same one; try_emplace keeps the first answer and both return it.
    auto cover = find_folder_cover(folder);
    std::lock_guard lock(mutex_);
    return found_.try_emplace(folder, std::move(cover)).first->second;
}

std::string data_url(std::string_view mime_type, const std::vector<std::uint8_t>& data) {
    return "data:" + std::string(mime_type) + ";base64," + helper::string::base64_encode(data);
}

AttachedImage load_folder_cover(const std::string& path, bool with_data_url) {
    AttachedImage image;
    image.data = read_whole_file(path);
    image.image_type = entity::ImageType::CoverFront;
    image.mime_type = mime_from_extension(path);
    // Optional because the Base64 text takes about a third more room than the bytes it repeats.
    if (with_data_url) image.image_src = data_url(image.mime_type, image.data);
    return image;
}

}  // namespace tavrelo::core::audio_metadata
