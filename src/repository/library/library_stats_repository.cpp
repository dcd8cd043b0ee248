#include "repository/library/library_stats_repository.hpp"

#include <string>

#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;
using entity::record::from_rows;

std::int64_t count_stats_albums(db::Pool& pool, std::int64_t library_id) {
    return pool.fetch_one("SELECT COUNT(*) AS n FROM library_albums WHERE library_id = ?", db::params(library_id))
        .get_int("n");
}

std::int64_t sum_library_plays(db::Pool& pool, std::int64_t library_id) {
    // Every track has its file row (a foreign key that cascades), which the
    // pass over the tracks asks for.
    return pool
        .fetch_one("SELECT COALESCE(SUM(CASE WHEN typeof(play_count) = 'integer' THEN play_count END), 0) AS n\n"
                   "FROM library_tracks WHERE library_id = ?",
                   db::params(library_id))
        .get_int("n");
}

std::vector<entity::TopPlayedTrack> list_stats_top_played(db::Pool& pool, std::int64_t library_id) {
    // The name of the main artist, else the file's artist tag, else "".
    return from_rows<entity::TopPlayedTrack>(pool.fetch_all(
        "SELECT COALESCE(lt.title, '') AS title, COALESCE(a.name, lc.artist, '') AS artist,\n"
        "  lt.play_count AS play_count, lc.thumbnail_path AS thumbnail_path\n"
        "FROM library_tracks lt\n"
        "LEFT JOIN library_cache lc ON lc.id = lt.cache_id\n"
        "LEFT JOIN artists a ON a.id = lt.artist_id\n"
        "WHERE lt.library_id = ? AND lt.play_count > 0\n"
        "ORDER BY lt.play_count DESC LIMIT 10",
        db::params(library_id)));
}

}  // namespace tavrelo::repository::library
