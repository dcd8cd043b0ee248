#include "repository/library/library_artist_repository.hpp"

#include <stdexcept>
#include <string>

#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;

namespace {

[[noreturn]] void fail(std::string_view prefix, const std::exception& e) {
    throw std::runtime_error(std::string(prefix) + e.what());
}

}  // namespace

void recount_artist_tracks(db::Connection& conn, std::int64_t library_id) {
    conn.execute(
        "UPDATE library_artists SET total_tracks = COALESCE((SELECT c.n FROM ("
        "SELECT library_id, artist_id, COUNT(*) AS n FROM library_tracks WHERE artist_id IS NOT NULL "
        "GROUP BY library_id, artist_id) c "
        "WHERE c.library_id = library_artists.library_id AND c.artist_id = library_artists.artist_id), 0) "
        "WHERE library_id = ?",
        db::params(library_id));
}

void recount_artist_totals(db::Connection& conn, std::int64_t library_id) {
    try {
        conn.execute(
            "UPDATE library_artists SET total_albums = COALESCE((SELECT c.n FROM ("
            "SELECT library_id, artist_id, COUNT(*) AS n FROM library_albums GROUP BY library_id, artist_id) c "
            "WHERE c.library_id = library_artists.library_id AND c.artist_id = library_artists.artist_id), 0) "
            "WHERE library_id = ?",
            db::params(library_id));
    } catch (const db::DatabaseError& e) {
        fail("Compteur d'albums par artiste : ", e);
    }
    try {
        recount_artist_tracks(conn, library_id);
    } catch (const db::DatabaseError& e) {
        fail("Compteur de pistes par artiste : ", e);
    }
    try {
        conn.execute(
            "UPDATE library SET total_albums = (SELECT COUNT(*) FROM library_albums b WHERE b.library_id = "
            "library.id) WHERE id = ?",
            db::params(library_id));
    } catch (const db::DatabaseError& e) {
        fail("Compteur d'albums : ", e);
    }
}

}  // namespace tavrelo::repository::library
