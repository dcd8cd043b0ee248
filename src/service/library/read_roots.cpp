#include "service/library/read_roots.hpp"

#include "helper/files/app_dirs.hpp"
#include "repository/library/library_dirs_repository.hpp"

namespace tavrelo::service::library {

std::vector<std::filesystem::path> page_read_roots(helper::database::Pool& pool) {
    std::vector<std::filesystem::path> roots{helper::files::app_data_dir()};
    for (std::string& path : repository::library::list_all_library_dir_paths(pool))
        if (!path.empty() && path.front() == '/') roots.emplace_back(std::move(path));
    return roots;
}

}  // namespace tavrelo::service::library
