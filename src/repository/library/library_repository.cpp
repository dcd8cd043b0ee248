#include "repository/library/library_repository.hpp"

#include <string>

#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;

entity::Library fetch_libraries(db::Pool& pool, std::int64_t library_id) {
    static const std::string sql =
        "SELECT id, profil_id, name, description, cover, position, total_tracks, total_albums, " +
        std::string(entity::kLibraryLiveTotalArtists) +
        ", is_default, created_at, updated_at, server_id,\n"
        "  (SELECT s.name FROM media_servers s WHERE s.id = library.server_id) AS server_name\n"
        "FROM library WHERE id = ?";
    return entity::record::from_row<entity::Library>(pool.fetch_one(sql, db::params(library_id)));
}

}  // namespace tavrelo::repository::library
