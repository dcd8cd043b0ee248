#include "repository/library/library_track_artist_repository.hpp"

#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;

std::vector<entity::ArtistRef> list_track_artists(db::Pool& pool, std::string_view track_id) {
    constexpr std::string_view sql =
        "SELECT a.id AS artist_id, lart.id AS library_artist_id, a.name AS name\n"
        "FROM library_track_artists lta\n"
        "INNER JOIN artists a ON a.id = lta.artist_id\n"
        "LEFT JOIN library_artists lart ON lart.artist_id = a.id AND lart.library_id = lta.library_id\n"
        "WHERE lta.library_track_id = ?\n"
        "ORDER BY lta.rowid";
    return entity::record::from_rows<entity::ArtistRef>(pool.fetch_all(sql, db::params(track_id)));
}

}  // namespace tavrelo::repository::library
