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

std::optional<std::int64_t> get_server_profil_id(helper::database::Pool& pool, std::int64_t server_id) {
    const auto row =
        pool.fetch_optional("SELECT profil_id FROM media_servers WHERE id = ?", helper::database::params(server_id));
    if (!row) return std::nullopt;
    return row->get_int("profil_id");
}

void stamp_server_sync(helper::database::Pool& pool, std::int64_t server_id) {
    pool.execute("UPDATE media_servers SET last_sync_at = CURRENT_TIMESTAMP WHERE id = ?",
                 helper::database::params(server_id));
}

void set_server_pin_playlists(helper::database::Pool& pool, std::int64_t server_id, bool pin) {
    auto conn = pool.acquire();
    conn->transaction([&](helper::database::Connection& c) {
        c.execute("UPDATE media_servers SET pin_playlists = ? WHERE id = ?", helper::database::params(pin, server_id));
        c.execute("UPDATE playlists SET pinned = ? WHERE server_id = ?", helper::database::params(pin, server_id));
    });
}

}  // namespace tavrelo::repository::server
