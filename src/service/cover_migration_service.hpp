#pragma once
// Brings the stored cover files of one kind ("covers" or "artists") and the
// paths stored for them to the current layout under the covers root. Every
// folder import runs it first.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrelo {
class AppHandle;
}
namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::service {

// Answers the error text when the migration fails, nothing otherwise.
std::optional<std::string> migrate_cover_paths(const AppHandle& app, const std::filesystem::path& covers_root,
                                               helper::database::Pool& pool, std::string_view kind);

}  // namespace tavrelo::service
