/*
 * Reads a track's artists from two places, the link rows of `library_track_artists` and the
 * track's own main artist beside its cached artist text; nothing here writes or keeps state
 * between calls.
 */
#include "repository/library/library_track_artist_repository.hpp"

#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;

std::vector<entity::ArtistRef> list_track_artists(db::Pool& pool, std::string_view track_id) {
    // The inner join drops a credit without its artist row, while the left join keeps one whose
    // artist has no row in that library, with a null `library_artist_id`.
    constexpr std::string_view sql =
        "SELECT a.id AS artist_id, lart.id AS library_artist_id, a.name AS name\n"
        "FROM library_track_artists lta\n"
        "INNER JOIN artists a ON a.id = lta.artist_id\n"
        "LEFT JOIN library_artists lart ON lart.artist_id = a.id AND lart.library_id = lta.library_id\n"
        "WHERE lta.library_track_id = ?\n"
        "ORDER BY lta.rowid";
    return entity::record::from_rows<entity::ArtistRef>(pool.fetch_all(sql, db::params(track_id)));
}

std::vector<TrackCredit> list_track_credits(db::Pool& pool, std::optional<std::int64_t> library_id) {
    std::vector<TrackCredit> out;
    // `?1` is bound once and read twice: 3 keeps library 3 alone, null makes the first test true
    // for every row. No order is set.
    for (const auto& row : pool.fetch_all(
             "SELECT lt.id AS id, lt.library_id AS library_id, lt.artist_id AS artist_id, lc.artist AS artist "
             "FROM library_tracks lt LEFT JOIN library_cache lc ON lc.id = lt.cache_id "
             "WHERE (?1 IS NULL OR lt.library_id = ?1)",
             db::params(library_id)))
        out.push_back({row.get_text("id"), row.get_int("library_id"), row.get_opt_text("artist_id"),
                       row.get_opt_text("artist")});
    return out;
}

bool track_has_artist(db::Connection& db, std::string_view track_id, std::string_view artist_id) {
    // EXISTS answers one row, 0 or 1, even for an unknown track, so `fetch_one` has its row. Run
    // on the caller's connection, it also sees links that connection has not yet committed.
    return db.fetch_one("SELECT EXISTS(SELECT 1 FROM library_track_artists WHERE library_track_id = ? "
                        "AND artist_id = ?) AS linked",
                        db::params(track_id, artist_id))
               .get_int("linked") != 0;
}

}  // namespace tavrelo::repository::library
