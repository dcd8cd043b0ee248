/*
 * Decides whether a path lies in the podcasts folder by comparing normalised components as text,
 * so links are not followed and neither path has to exist.
 */
#include "core/podcast/podcast_paths.hpp"

#include <algorithm>

#include "helper/files/app_dirs.hpp"

namespace tavrelo::core::podcast {

std::filesystem::path podcasts_dir() { return helper::files::app_data_dir() / "podcasts"; }

bool path_is_under(const std::filesystem::path& path, const std::filesystem::path& folder) noexcept {
    try {
        auto p = path.lexically_normal();
        auto f = folder.lexically_normal();
        std::vector<std::filesystem::path> pc, fc;
        // A trailing separator shows up as an empty last component; without it "a/b/" and "a/b"
        // compare equal.
        for (const auto& c : p)
            if (!c.empty()) pc.push_back(c);
        for (const auto& c : f)
            if (!c.empty()) fc.push_back(c);
        // The folder is not under itself, and an empty folder holds nothing. The size test also
        // keeps std::equal from reading past the end of pc.
        if (fc.empty() || pc.size() <= fc.size()) return false;
        return std::equal(fc.begin(), fc.end(), pc.begin());
    } catch (...) {
        return false;
    }
}

bool is_in_podcasts_dir(const std::string& path) noexcept {
    try {
        return path_is_under(path, podcasts_dir());
    } catch (...) {
        return false;
    }
}

}  // namespace tavrelo::core::podcast
