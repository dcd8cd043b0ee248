/*
 * Keeps the pins of a library, where a row points either to an album or to an artist. The listing
 * joins both kinds and streams them out as JSON, while the two existence checks let a caller
 * confirm that the target belongs to the library, which the inserts do not test themselves.
 */
#include "repository/library/library_pin_repository.hpp"

#include "entity/record/row_stream.hpp"
#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;

// The kind follows library_album_id, and COALESCE takes id and title from whichever join matched.
// An artist with an empty or NULL image falls back to a thumbnail from one of the artist's tracks
// in this library; with several candidates no order decides which. An album's cover is passed on
// as stored.
std::string list_library_pins_json(db::Pool& pool, std::int64_t library_id) {
    constexpr std::string_view sql =
        "SELECT CASE WHEN p.library_album_id IS NOT NULL THEN 'album' ELSE 'artist' END AS kind,\n"
        "  COALESCE(la.id, ar.id) AS id, COALESCE(la.title, ar.name) AS title, aa.name AS subtitle,\n"
        "  CASE WHEN p.library_album_id IS NOT NULL THEN la.cover_url\n"
        "       ELSE COALESCE(NULLIF(ar.image_url, ''), (SELECT lc.thumbnail_path FROM library_tracks lt\n"
        "              INNER JOIN library_cache lc ON lc.id = lt.cache_id\n"
        "              WHERE lt.artist_id = ar.id AND lt.library_id = ?1 AND lc.thumbnail_path IS NOT NULL\n"
        "              LIMIT 1)) END AS cover\n"
        "FROM library_pins p\n"
        "LEFT JOIN library_albums la ON la.id = p.library_album_id\n"
        "LEFT JOIN artists aa ON aa.id = la.artist_id\n"
        "LEFT JOIN artists ar ON ar.id = p.artist_id\n"
        "WHERE p.library_id = ?1 AND (la.id IS NOT NULL OR ar.id IS NOT NULL)\n"
        "ORDER BY p.position, p.created_at, p.id";
    return entity::record::select_json_list<entity::LibraryPinItem>(pool, sql, db::params(library_id));
}

namespace {

bool exists(db::Pool& pool, std::string_view sql, std::string_view id, std::int64_t library_id) {
    // SELECT EXISTS yields one row with the integer 0 or 1, so fetch_one has a row even when
    // nothing matches. The SQL must take the id first and the library second.
    return pool.fetch_one(sql, db::params(id, library_id)).columns().at(0).value == db::Value{std::int64_t{1}};
}

}  // namespace

bool library_has_album(db::Pool& pool, std::string_view album_id, std::int64_t library_id) {
    return exists(pool, "SELECT EXISTS(SELECT 1 FROM library_albums WHERE id = ? AND library_id = ?)", album_id,
                  library_id);
}

bool library_has_artist(db::Pool& pool, std::string_view artist_id, std::int64_t library_id) {
    return exists(pool, "SELECT EXISTS(SELECT 1 FROM library_artists WHERE artist_id = ? AND library_id = ?)",
                  artist_id, library_id);
}

// The next position is computed inside the INSERT from album and artist pins together. The first
// pin gets -1 + 1 = 0; after positions 0, 1 and 4 the next is 5, so gaps are not refilled. OR
// IGNORE skips a row that would break a uniqueness rule of the schema.
void insert_album_pin(db::Pool& pool, std::int64_t library_id, std::string_view album_id) {
    pool.execute(
        "INSERT OR IGNORE INTO library_pins (library_id, library_album_id, position)\n"
        "VALUES (?1, ?2, (SELECT COALESCE(MAX(position), -1) + 1 FROM library_pins WHERE library_id = ?1))",
        db::params(library_id, album_id));
}

void insert_artist_pin(db::Pool& pool, std::int64_t library_id, std::string_view artist_id) {
    pool.execute(
        "INSERT OR IGNORE INTO library_pins (library_id, artist_id, position)\n"
        "VALUES (?1, ?2, (SELECT COALESCE(MAX(position), -1) + 1 FROM library_pins WHERE library_id = ?1))",
        db::params(library_id, artist_id));
}

// The remaining pins keep their positions, as the order needs no unbroken sequence. Removing a pin
// that does not exist changes nothing.
void delete_album_pin(db::Pool& pool, std::int64_t library_id, std::string_view album_id) {
    pool.execute("DELETE FROM library_pins WHERE library_id = ? AND library_album_id = ?",
                 db::params(library_id, album_id));
}

void delete_artist_pin(db::Pool& pool, std::int64_t library_id, std::string_view artist_id) {
    pool.execute("DELETE FROM library_pins WHERE library_id = ? AND artist_id = ?", db::params(library_id, artist_id));
}

}  // namespace tavrelo::repository::library
