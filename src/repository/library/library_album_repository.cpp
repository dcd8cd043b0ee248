#include "repository/library/library_album_repository.hpp"

#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::library {

std::int64_t delete_empty_albums(helper::database::Connection& db, std::int64_t library_id) {
    return db.execute(
        "DELETE FROM library_albums WHERE library_id = ?1\n"
        "               AND id NOT IN (SELECT library_album_id FROM library_tracks WHERE library_id = ?1 AND "
        "library_album_id IS NOT NULL)",
        helper::database::params(library_id));
}

}  // namespace tavrelo::repository::library
