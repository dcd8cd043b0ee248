/*
 * Probes the candidate folders one after another and returns the first that holds the wanted path,
 * as the candidate itself and not the joined path.
 */
#include "core/podcast/mount_paths.hpp"

#include <system_error>

namespace tavrelo::core::podcast {

std::optional<std::filesystem::path> first_mount_with_path(const std::vector<std::filesystem::path>& candidates,
                                                           const std::filesystem::path& relative) {
    for (const auto& candidate : candidates) {
        std::error_code ec;
        // An empty relative path tests the root as written; joining it would append a trailing
        // separator.
        const auto target = relative.empty() ? candidate : candidate / relative;
        const auto status = std::filesystem::status(target, ec);
        if (!ec && std::filesystem::exists(status)) return candidate;
    }
    return std::nullopt;
}

}  // namespace tavrelo::core::podcast
