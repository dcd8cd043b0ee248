#include "core/avatar/avatar_files.hpp"

#include <system_error>

#include "helper/files/app_dirs.hpp"

namespace tavrelo::core::avatar {

namespace fs = std::filesystem;

fs::path avatars_dir() { return helper::files::app_data_dir() / "avatars"; }

bool lies_in_folder(const fs::path& path, const fs::path& folder) {
    for (const auto& part : path)
        if (part == "..") return false;
    auto p = path.begin();
    for (const auto& part : folder) {
        if (part.empty()) continue;  // a trailing separator of the folder
        if (p == path.end() || *p != part) return false;
        ++p;
    }
    // Strictly below: the folder itself is not one of its files.
    for (; p != path.end(); ++p)
        if (!p->empty()) return true;
    return false;
}

void delete_avatar_file(const std::optional<std::string>& path) noexcept {
    if (!path) return;
    try {
        const fs::path file(*path);
        if (!lies_in_folder(file, avatars_dir())) return;
        // The text lies in the folder; what it names must too, once every
        // symbolic link on the way (the file's own included) is followed:
        // a link inside the folder may lead anywhere.
        std::error_code ec;
        const fs::path target = fs::canonical(file, ec);
        if (ec) return;
        const fs::path folder = fs::canonical(avatars_dir(), ec);
        if (ec || !lies_in_folder(target, folder)) return;
        fs::remove(target, ec);
    } catch (...) {
        // A portrait left behind is only a stale file in the avatars folder.
    }
}

}  // namespace tavrelo::core::avatar
