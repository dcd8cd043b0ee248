#include "repository/library/library_genre_repository.hpp"

#include "helper/database/sqlite.hpp"
#include "helper/string/ascii.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;

const std::string_view kGenreBase =
    "tagged AS (\n"
    "  SELECT lc.genre AS genre, LOWER(lc.genre) AS k, lt.id AS track_id, lt.library_album_id AS album_id,\n"
    "         lt.artist_id AS artist_id, lt.last_played_at AS last_played_at\n"
    "  FROM library_cache lc INNER JOIN library_tracks lt ON lt.cache_id = lc.id\n"
    "  WHERE lt.library_id = ? AND lc.genre IS NOT NULL AND lc.genre <> ''\n"
    "),\n"
    "names AS (\n"
    "  SELECT k, genre AS name FROM (\n"
    "    SELECT k, genre, ROW_NUMBER() OVER (PARTITION BY k ORDER BY COUNT(*) DESC, genre) AS r\n"
    "    FROM tagged GROUP BY k, genre\n"
    "  ) WHERE r = 1\n"
    ")\n";

namespace {

std::vector<std::pair<std::string, std::string>> key_pairs(db::Pool& pool, std::string_view sql,
                                                           std::int64_t library_id, std::string_view second) {
    std::vector<std::pair<std::string, std::string>> out;
    auto conn = pool.acquire();
    conn->for_each(sql, db::params(library_id), [&](const db::Row& row) {
        out.emplace_back(row.get_text("k"), row.get_text(second));
        return true;
    });
    return out;
}

}  // namespace

std::vector<entity::LibraryOverview> list_genres(db::Pool& pool, std::int64_t library_id) {
    static const std::string sql = "WITH " + std::string(kGenreBase) +
                                   "SELECT n.name AS name, COUNT(DISTINCT la.id) AS total_albums,\n"
                                   "  COUNT(DISTINCT g.track_id) AS total_tracks, MAX(g.last_played_at) AS last_played_at\n"
                                   "FROM tagged g JOIN names n ON n.k = g.k\n"
                                   "LEFT JOIN library_albums la ON la.id = g.album_id\n"
                                   "GROUP BY g.k\n"
                                   "ORDER BY total_tracks DESC";
    return entity::record::from_rows<entity::LibraryOverview>(pool.fetch_all(sql, db::params(library_id)));
}

std::vector<std::pair<std::string, std::string>> list_genre_covers(db::Pool& pool, std::int64_t library_id) {
    constexpr std::string_view sql =
        "SELECT k, cover_url FROM (\n"
        "  SELECT k, cover_url, ROW_NUMBER() OVER (PARTITION BY k ORDER BY premier) AS rang FROM (\n"
        "    SELECT LOWER(genre) AS k, cover_url, MIN(rowid) AS premier FROM library_albums\n"
        "    WHERE library_id = ? AND genre IS NOT NULL AND cover_url IS NOT NULL AND cover_url <> ''\n"
        "    GROUP BY LOWER(genre), cover_url\n"
        "  )\n"
        ") WHERE rang <= 4 ORDER BY k, rang";
    return key_pairs(pool, sql, library_id, "cover_url");
}

std::vector<std::pair<std::string, std::string>> list_genre_top_artists(db::Pool& pool, std::int64_t library_id) {
    constexpr std::string_view sql =
        "SELECT k, name FROM (\n"
        "  SELECT LOWER(lc.genre) AS k, a.name AS name,\n"
        "         ROW_NUMBER() OVER (PARTITION BY LOWER(lc.genre) ORDER BY COUNT(*) DESC, a.name) AS rang\n"
        "  FROM library_tracks lt\n"
        "  JOIN library_cache lc ON lc.id = lt.cache_id\n"
        "  JOIN artists a ON a.id = lt.artist_id\n"
        "  WHERE lt.library_id = ? AND lc.genre IS NOT NULL AND lc.genre <> ''\n"
        "  GROUP BY LOWER(lc.genre), a.id\n"
        ") WHERE rang <= 3 ORDER BY k, rang";
    return key_pairs(pool, sql, library_id, "name");
}

std::string genre_key(std::string_view name) { return helper::string::ascii_lower(name); }

}  // namespace tavrelo::repository::library
