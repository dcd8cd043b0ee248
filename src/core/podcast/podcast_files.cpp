#include "core/podcast/podcast_files.hpp"

#include "helper/files/app_dirs.hpp"
#include "helper/files/reader.hpp"

namespace tavrelo::core::podcast {

std::filesystem::path podcasts_dir() { return helper::files::app_data_dir() / "podcasts"; }

bool is_in_podcasts_dir(std::string_view path) noexcept {
    try {
        const std::filesystem::path folder = podcasts_dir();
        if (!folder.is_absolute()) return false;
        return helper::files::path_lies_under(path, folder.string());
    } catch (...) {
        return false;
    }
}

}  // namespace tavrelo::core::podcast
