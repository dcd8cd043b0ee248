#include "repository/server/server_repository.hpp"

#include <array>
#include <string_view>

#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::server {

namespace {

// Fixed statement texts: no caller text reaches them, the path is bound.
constexpr std::array<std::string_view, 4> kPurgeByPath = {
    "DELETE FROM queue_tracks WHERE path = ?",
    "DELETE FROM track_liked WHERE path = ?",
    "DELETE FROM offline_tracks WHERE path = ?",
    "DELETE FROM library_cache WHERE path = ?",
};

}  // namespace

void purge_server_paths(helper::database::Connection& db, const std::vector<std::string>& paths) {
    for (const auto& path : paths)
        for (auto statement : kPurgeByPath) db.execute(statement, helper::database::params(path));
}

}  // namespace tavrelo::repository::server
