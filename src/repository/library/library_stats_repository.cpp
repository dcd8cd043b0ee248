#include "repository/library/library_stats_repository.hpp"

#include <string>

#include "helper/database/sqlite.hpp"
#include "repository/library/library_genre_repository.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;
using entity::record::from_rows;

namespace {

std::int64_t count(db::Pool& pool, std::string_view sql, std::int64_t library_id) {
    return pool.fetch_one(sql, db::params(library_id)).get_int("n");
}

// A sum or a mean that SQLite may give as an integer or a real.
double number(const db::Row& row, std::string_view column) {
    const auto& value = row.at(column);
    if (value.storage() == db::StorageClass::Integer) return static_cast<double>(std::get<std::int64_t>(value.value));
    return row.get_real(column);
}

}  // namespace

void read_stats_totals(db::Pool& pool, std::int64_t library_id, entity::LibraryStats& stats) {
    const db::Row row = pool.fetch_one(
        "SELECT COUNT(*) AS total_tracks, COALESCE(SUM(COALESCE(lt.duration, 0)), 0) AS total_duration,\n"
        "  COALESCE(SUM(lf.size), 0) AS total_size, COALESCE(AVG(NULLIF(lt.bitrate, 0)), 0) AS avg_bitrate,\n"
        "  COALESCE(SUM(lt.play_count), 0) AS total_play_count\n"
        "FROM library_tracks lt INNER JOIN library_files lf ON lf.id = lt.file_id\n"
        "WHERE lt.library_id = ?",
        db::params(library_id));
    stats.total_tracks = row.get_int("total_tracks");
    stats.total_duration_sec = number(row, "total_duration");
    stats.total_size_bytes = row.get_int("total_size");
    stats.avg_bitrate = number(row, "avg_bitrate");
    stats.total_play_count = row.get_int("total_play_count");
}

std::int64_t count_stats_albums(db::Pool& pool, std::int64_t library_id) {
    return count(pool, "SELECT COUNT(*) AS n FROM library_albums WHERE library_id = ?", library_id);
}

std::int64_t count_live_artists(db::Pool& pool, std::int64_t library_id) {
    return count(pool,
                 "SELECT COUNT(*) AS n FROM (\n"
                 "  SELECT la.artist_id FROM library_artists la WHERE la.library_id = ?1\n"
                 "  INTERSECT\n"
                 "  SELECT * FROM (\n"
                 "    SELECT lt.artist_id FROM library_tracks lt WHERE lt.library_id = ?1 AND lt.artist_id IS NOT NULL\n"
                 "    UNION SELECT lta.artist_id FROM library_track_artists lta WHERE lta.library_id = ?1\n"
                 "    UNION SELECT lb.artist_id FROM library_albums lb\n"
                 "      WHERE lb.library_id = ?1 AND lb.artist_id IS NOT NULL\n"
                 "  )\n"
                 ")",
                 library_id);
}

std::int64_t count_stats_genres(db::Pool& pool, std::int64_t library_id) {
    return count(pool,
                 "SELECT COUNT(DISTINCT LOWER(lc.genre)) AS n FROM library_cache lc\n"
                 "INNER JOIN library_tracks lt ON lt.cache_id = lc.id\n"
                 "WHERE lt.library_id = ? AND lc.genre IS NOT NULL AND lc.genre != ''",
                 library_id);
}

std::vector<entity::NameCount> list_stats_formats(db::Pool& pool, std::int64_t library_id) {
    // A track with neither a format nor an extension counts under "".
    return from_rows<entity::NameCount>(pool.fetch_all(
        "SELECT COALESCE(UPPER(COALESCE(lc.audio_format, lf.extension)), '') AS name, COUNT(*) AS count\n"
        "FROM library_tracks lt INNER JOIN library_files lf ON lf.id = lt.file_id\n"
        "LEFT JOIN library_cache lc ON lc.id = lt.cache_id\n"
        "WHERE lt.library_id = ?\n"
        "GROUP BY name ORDER BY count DESC",
        db::params(library_id)));
}

std::int64_t count_stats_hires(db::Pool& pool, std::int64_t library_id) {
    return count(pool,
                 "SELECT COUNT(*) AS n FROM library_tracks lt LEFT JOIN library_cache lc ON lc.id = lt.cache_id\n"
                 "WHERE lt.library_id = ? AND lc.bits_per_sample >= 24",
                 library_id);
}

std::int64_t count_stats_lossless(db::Pool& pool, std::int64_t library_id) {
    return count(pool,
                 "SELECT COUNT(*) AS n FROM library_tracks lt LEFT JOIN library_cache lc ON lc.id = lt.cache_id\n"
                 "WHERE lt.library_id = ? AND lc.bits_per_sample = 16\n"
                 "  AND LOWER(lc.audio_format) IN ('flac', 'wav', 'alac', 'aiff')",
                 library_id);
}

std::vector<entity::NameCount> list_stats_top_genres(db::Pool& pool, std::int64_t library_id) {
    static const std::string sql = "WITH " + std::string(kGenreBase) +
                                   "SELECT n.name AS name, COUNT(*) AS count FROM tagged g\n"
                                   "JOIN names n ON n.k = g.k\n"
                                   "GROUP BY g.k ORDER BY count DESC LIMIT 10";
    return from_rows<entity::NameCount>(pool.fetch_all(sql, db::params(library_id)));
}

std::vector<entity::NameCount> list_stats_top_artists(db::Pool& pool, std::int64_t library_id) {
    return from_rows<entity::NameCount>(pool.fetch_all(
        "SELECT a.name AS name, COUNT(*) AS count FROM (\n"
        "  SELECT lt.artist_id AS artist_id, lt.id AS track_id FROM library_tracks lt\n"
        "    WHERE lt.library_id = ?1 AND lt.artist_id IS NOT NULL\n"
        "  UNION\n"
        "  SELECT lta.artist_id, lt.id FROM library_track_artists lta\n"
        "    INNER JOIN library_tracks lt ON lt.id = lta.library_track_id WHERE lta.library_id = ?1\n"
        ") paires\n"
        "INNER JOIN artists a ON a.id = paires.artist_id\n"
        "GROUP BY a.id ORDER BY count DESC LIMIT 10",
        db::params(library_id)));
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
