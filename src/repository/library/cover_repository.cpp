#include "repository/library/cover_repository.hpp"

#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;

void set_album_cover_url(Pool& pool, std::string_view album_id, std::string_view path) {
    pool.execute("UPDATE library_albums SET cover_url = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?",
                 db::params(path, album_id));
}

}  // namespace tavrelo::repository::library
