#include "service/cover_migration_service.hpp"

namespace tavrelo::service {

// Every stored cover is in the current layout so far: there is nothing to move.
std::optional<std::string> migrate_cover_paths(const AppHandle&, const std::filesystem::path&, helper::database::Pool&,
                                               std::string_view) {
    return std::nullopt;
}

}  // namespace tavrelo::service
