/*
 * Builds the list of folders that reads by path are confined to and has `require_scoped_file`
 * resolve a path against it; the list is built again on each call, so a change of library folders
 * counts from the next one.
 */
#include "service/library/read_roots.hpp"

#include "helper/files/app_dirs.hpp"
#include "helper/files/read_scope.hpp"
#include "repository/library/library_dirs_repository.hpp"

namespace tavrelo::service::library {

std::vector<std::filesystem::path> page_read_roots(helper::database::Pool& pool) {
    std::vector<std::filesystem::path> roots{helper::files::app_data_dir()};
    // A root that is empty or relative names no fixed folder, so it is skipped.
    for (std::string& path : repository::library::list_all_library_dir_paths(pool))
        if (!path.empty() && path.front() == '/') roots.emplace_back(std::move(path));
    return roots;
}

std::filesystem::path page_readable_file(const std::shared_ptr<helper::database::Pool>& pool, std::string_view path,
                                         bool chosen) {
    const auto roots = pool ? page_read_roots(*pool) : std::vector<std::filesystem::path>{helper::files::app_data_dir()};
    return helper::files::require_scoped_file(path, roots, chosen);
}

}  // namespace tavrelo::service::library
