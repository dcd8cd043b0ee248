#include "core/audio_metadata/folder_cover.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/audio_metadata/text_rules.hpp"
#include "helper/files/dir_entry.hpp"
#include "helper/string/base64.hpp"
#include "helper/string/unicode.hpp"

namespace tavrelo::core::audio_metadata {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> find_name_ignoring_case(const std::vector<std::string>& names, std::string_view candidate) {
    for (const auto& name : names)
        if (text::equals_ignoring_case(name, candidate)) return name;
    return std::nullopt;
}

std::vector<std::string> cover_candidates() {
    std::vector<std::string> out;
    for (std::string_view base : {"cover", "folder", "Cover", "Folder", "front"})
        // AVIF files are named ".avif"; ".aviff" is accepted as well.
        for (std::string_view ext : {"jpg", "jpeg", "png", "webp", "avif", "aviff"})
            out.push_back(std::string(base) + "." + std::string(ext));
    return out;
}

std::string mime_from_extension(const std::string& path) {
    auto ext = fs::path(path).extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "png") return "image/png";
    if (ext == "webp") return "image/webp";
    if (ext == "avif" || ext == "aviff") return "image/avif";
    return "image/unknown";
}

std::vector<std::uint8_t> read_whole_file(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw std::system_error(errno, std::generic_category(), path);
    std::vector<std::uint8_t> data;
    std::array<std::uint8_t, 64 * 1024> buf;
    for (;;) {
        std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
        data.insert(data.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
        if (n < buf.size()) break;
    }
    bool failed = std::ferror(f) != 0;
    int err = errno;
    std::fclose(f);
    if (failed) throw std::system_error(err ? err : EIO, std::generic_category(), path);
    return data;
}

}  // namespace

std::optional<std::string> find_folder_cover(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (auto name = helper::files::dir_entry_utf8_name(*it)) names.push_back(std::move(*name));
    }
    if (names.empty()) return std::nullopt;

    const auto candidates = cover_candidates();
    std::optional<std::string> found;
    for (const auto& c : candidates)
        if (std::find(names.begin(), names.end(), c) != names.end()) {
            found = c;
            break;
        }
    if (!found)
        for (const auto& c : candidates)
            if ((found = find_name_ignoring_case(names, c))) break;
    if (!found) return std::nullopt;
    return (fs::path(folder) / *found).string();
}

std::string data_url(std::string_view mime_type, const std::vector<std::uint8_t>& data) {
    return "data:" + std::string(mime_type) + ";base64," + helper::string::base64_encode(data);
}

AttachedImage load_folder_cover(const std::string& path, bool with_data_url) {
    AttachedImage image;
    image.data = read_whole_file(path);
    image.image_type = entity::ImageType::CoverFront;
    image.mime_type = mime_from_extension(path);
    if (with_data_url) image.image_src = data_url(image.mime_type, image.data);
    return image;
}

}  // namespace tavrelo::core::audio_metadata
