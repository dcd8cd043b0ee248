/*
 * Answers the read queries behind a DLNA browse of the catalogue: libraries, then pages of artists
 * and albums, then tracks and covers. Lists, counts and covers come back as rows looked up by
 * column name, while tracks are handed one at a time to a visitor as views read by position, so
 * the shared track select must keep the column order of its enum. Queries used in several places
 * share a SQL prefix to which each function appends its own filter and order. Nothing here writes,
 * and no call depends on an earlier one.
 */
#include "repository/dlna/dlna_catalogue_repository.hpp"

#include "helper/database/row_view.hpp"
#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::dlna {

namespace db = helper::database;

namespace {

// In the order of DlnaTrackColumn.
constexpr std::string_view kTrackSelect =
    "SELECT lt.id AS id, lt.title AS title, a.name AS artist, la.title AS album,\n"
    "  lc.mime_type AS mime_type, lc.audio_format AS audio_format, lf.extension AS extension,\n"
    "  COALESCE(lt.duration, lc.duration) AS duration,\n"
    "  COALESCE(lt.track_number, lc.track_number) AS track_number,\n"
    "  COALESCE(lt.bitrate, lc.bitrate) AS bitrate, COALESCE(lt.sample_rate, lc.sample_rate) AS sample_rate,\n"
    "  lc.bits_per_sample AS bits_per_sample, lc.channels AS channels, lc.file_size AS file_size,\n"
    "  lc.thumbnail_path AS thumbnail_path, lf.path AS path\n"
    "FROM library_tracks lt\n"
    "JOIN library_files lf ON lf.id = lt.file_id\n"
    "LEFT JOIN library_cache lc ON lc.id = lt.cache_id\n"
    "LEFT JOIN library_albums la ON la.id = lt.library_album_id\n"
    "LEFT JOIN artists a ON a.id = lt.artist_id\n";

// Needs a "GROUP BY la.id" from whoever appends to it; without one the COUNT would fold all albums
// into a single row. COUNT(lt.id) skips the null that the left join gives an album without tracks,
// so such an album counts 0, not 1.
constexpr std::string_view kAlbumSelect =
    "SELECT la.id AS id, la.title AS title, la.year AS year, la.cover_url AS cover_url,\n"
    "  COALESCE(a.name, '') AS artist, COUNT(lt.id) AS track_count\n"
    "FROM library_albums la\n"
    "LEFT JOIN artists a ON a.id = la.artist_id\n"
    "LEFT JOIN library_tracks lt ON lt.library_album_id = la.id\n";

// The linked artists of a library that an album, a track or a credit of it
// still names, each found by an index probe rather than by counting every
// track.
constexpr std::string_view kListedArtistsFrom =
    "FROM library_artists lart\n"
    "JOIN artists a ON a.id = lart.artist_id\n"
    "WHERE lart.library_id = ?1 AND (\n"
    "  EXISTS (SELECT 1 FROM library_albums la WHERE la.library_id = ?1 AND la.artist_id = a.id)\n"
    "  OR EXISTS (SELECT 1 FROM library_tracks lt WHERE lt.library_id = ?1 AND lt.artist_id = a.id)\n"
    "  OR EXISTS (SELECT 1 FROM library_track_artists lta WHERE lta.library_id = ?1 AND lta.artist_id = a.id))";

}  // namespace

std::vector<Row> list_served_libraries(Pool& pool) {
    // INTERSECT and UNION bind equally and run left to right in SQLite, hence the inner "SELECT *
    // FROM (...)". With linked artists {A, B}, track artists {A} and credits {C}, the wrapped form
    // gives {A}, a count of 1; unwrapped, C would be added after the intersection and the count
    // would be 2. The three sources match those of kListedArtistsFrom and must change together
    // with it.
    constexpr std::string_view sql =
        "SELECT l.id AS id, l.name AS name, l.total_tracks AS total_tracks, l.total_albums AS total_albums,\n"
        "  (SELECT COUNT(*) FROM (\n"
        "     SELECT lart.artist_id FROM library_artists lart WHERE lart.library_id = l.id\n"
        "     INTERSECT\n"
        "     SELECT * FROM (\n"
        "       SELECT lt.artist_id FROM library_tracks lt WHERE lt.library_id = l.id AND lt.artist_id IS NOT NULL\n"
        "       UNION SELECT lta.artist_id FROM library_track_artists lta WHERE lta.library_id = l.id\n"
        "       UNION SELECT la.artist_id FROM library_albums la\n"
        "             WHERE la.library_id = l.id AND la.artist_id IS NOT NULL))) AS artist_count\n"
        "FROM library l\n"
        "WHERE l.server_id IS NULL\n"
        "ORDER BY l.position ASC, l.id ASC";
    return pool.fetch_all(sql);
}

// Every row repeats the full `total`, but a page past the end has no rows and so no total;
// count_listed_artists gives it then. The link's row id breaks ties between equal names, so that
// neighbouring pages neither repeat nor drop an artist. An artist listed just for a track or a
// credit has an album_count of 0.
std::vector<Row> list_artists_page(Pool& pool, std::int64_t library_id, std::int64_t limit, std::int64_t offset) {
    // Only the page's albums are counted.
    static const std::string sql =
        "WITH listed AS MATERIALIZED (SELECT lart.rowid AS link, a.id AS id, a.name AS name\n" +
        std::string(kListedArtistsFrom) +
        ")\n"
        "SELECT page.id AS id, page.name AS name,\n"
        "  (SELECT COUNT(*) FROM library_albums la WHERE la.library_id = ?1 AND la.artist_id = page.id)\n"
        "    AS album_count,\n"
        "  (SELECT COUNT(*) FROM listed) AS total\n"
        "FROM (SELECT * FROM listed ORDER BY name COLLATE NOCASE, link LIMIT ?2 OFFSET ?3) page\n"
        "ORDER BY page.name COLLATE NOCASE, page.link";
    return pool.fetch_all(sql, db::params(library_id, limit, offset));
}

// The shared clause names ?1 several times, so one bound value serves them all. A COUNT without
// GROUP BY yields a row even when nothing matches, which makes fetch_one fit here: an empty
// library answers 0.
std::int64_t count_listed_artists(Pool& pool, std::int64_t library_id) {
    static const std::string sql = "SELECT COUNT(*) AS total\n" + std::string(kListedArtistsFrom);
    return pool.fetch_one(sql, db::params(library_id)).get_int("total");
}

// The order is stated twice: the inner one picks the page, the outer one sorts it again, since a
// join does not promise to keep a subquery's order. With limit 20 and offset 40 the inner query
// yields the 41st to 60th ids.
std::vector<Row> list_albums_page(Pool& pool, std::int64_t library_id, std::int64_t limit, std::int64_t offset) {
    // The page's ids come off the (library, title, id) index alone, so a
    // page deep in the list skips index entries and nothing else; only its
    // own albums are joined and their tracks counted.
    constexpr std::string_view sql =
        "SELECT la.id AS id, la.title AS title, la.year AS year, la.cover_url AS cover_url,\n"
        "  COALESCE(a.name, '') AS artist,\n"
        "  (SELECT COUNT(*) FROM library_tracks lt WHERE lt.library_album_id = la.id) AS track_count,\n"
        "  (SELECT COUNT(*) FROM library_albums c WHERE c.library_id = ?1) AS total\n"
        "FROM (SELECT id FROM library_albums WHERE library_id = ?1\n"
        "      ORDER BY title_normalized, id LIMIT ?2 OFFSET ?3) page\n"
        "JOIN library_albums la ON la.id = page.id\n"
        "LEFT JOIN artists a ON a.id = la.artist_id\n"
        "ORDER BY la.title_normalized, la.id";
    return pool.fetch_all(sql, db::params(library_id, limit, offset));
}

std::int64_t count_albums(Pool& pool, std::int64_t library_id) {
    return pool.fetch_one("SELECT COUNT(*) AS total FROM library_albums WHERE library_id = ?", db::params(library_id))
        .get_int("total");
}

// Matches the album's main artist alone; an album on which the artist is merely credited is not
// returned.
std::vector<Row> list_artist_albums(Pool& pool, std::int64_t library_id, std::string_view artist_id) {
    // SQLite puts NULL last in a descending order: undated albums follow.
    static const std::string sql = std::string(kAlbumSelect) +
                                   "WHERE la.library_id = ? AND la.artist_id = ?\nGROUP BY la.id\n"
                                   "ORDER BY la.year DESC, la.title_normalized ASC";
    return pool.fetch_all(sql, db::params(library_id, artist_id));
}

// Rows are sorted by track artist before disc and number: if A has tracks 1 and 3 and B has track
// 2, the visitor sees 1, 3, 2. A missing disc number sorts as disc 1. An album id from another
// library visits nothing.
void for_each_album_track(Pool& pool, std::int64_t library_id, std::string_view album_id,
                          const TrackRowVisitor& visit) {
    static const std::string sql = std::string(kTrackSelect) +
                                   // "+": the album's index leads; without statistics SQLite
                                   // would walk the whole library's index instead.
                                   "WHERE +lt.library_id = ? AND lt.library_album_id = ?\n"
                                   "ORDER BY artist, album, COALESCE(lt.disc_number, lc.disc_number, 1), track_number";
    // Held until the last row has been visited, so the visitor's own work runs while this
    // connection is in use.
    auto conn = pool.acquire();
    conn->for_each_view(sql, db::params(library_id, album_id), [&](const db::RowView& row) {
        visit(row);
        return true;
    });
}

// Resolves the path to a file id first, then reads that file's track. False means either that the
// library has no such path or that its file has no track; the visitor is not called in both cases.
bool visit_file_track(Pool& pool, std::int64_t library_id, std::string_view path, const TrackRowVisitor& visit) {
    auto file = pool.fetch_optional("SELECT id FROM library_files WHERE library_id = ? AND path = ? LIMIT 1",
                                    db::params(library_id, path));
    if (!file) return false;
    static const std::string sql = std::string(kTrackSelect) + "WHERE lt.file_id = ?\nLIMIT 1";
    bool found = false;
    auto conn = pool.acquire();
    conn->for_each_view(sql, db::params(file->get_text("id")), [&](const db::RowView& row) {
        visit(row);
        found = true;
        // Ends the walk after the first row, in step with the LIMIT 1.
        return false;
    });
    return found;
}

Row get_album_cover_row(Pool& pool, std::string_view album_id) {
    // MAX passes over nulls and ranks an empty string below any path, so one track with a
    // thumbnail is enough to supply it; the column is null when no track has a cache row with one.
    constexpr std::string_view sql =
        "SELECT la.cover_url AS cover_url, MAX(lc.thumbnail_path) AS thumbnail_path\n"
        "FROM library_albums la\n"
        "LEFT JOIN artists a ON a.id = la.artist_id\n"
        "LEFT JOIN library_tracks lt ON lt.library_album_id = la.id\n"
        "LEFT JOIN library_cache lc ON lc.id = lt.cache_id\n"
        "WHERE la.id = ?\nGROUP BY la.id";
    return pool.fetch_one(sql, db::params(album_id));
}

// Takes an artist id or the id of its library link. An artist linked in several libraries may
// match several rows, but the thumbnail depends on the artist alone, so LIMIT 1 can take whichever
// comes first.
Row get_artist_cover_row(Pool& pool, std::string_view artist_or_link_id) {
    // NULLIF turns an empty image_url into null so that COALESCE moves on to a track thumbnail.
    // That search covers tracks by the artist or crediting them, in all libraries and without an
    // order, and may still end in null.
    constexpr std::string_view sql =
        "SELECT COALESCE(NULLIF(a.image_url, ''),\n"
        "  (SELECT lc.thumbnail_path FROM library_tracks lt\n"
        "   JOIN library_cache lc ON lc.id = lt.cache_id\n"
        "   WHERE (lt.artist_id = a.id OR lt.id IN\n"
        "          (SELECT lta.library_track_id FROM library_track_artists lta WHERE lta.artist_id = a.id))\n"
        "     AND lc.thumbnail_path IS NOT NULL AND lc.thumbnail_path <> ''\n"
        "   LIMIT 1)) AS thumbnail\n"
        "FROM library_artists lart\n"
        "JOIN artists a ON a.id = lart.artist_id\n"
        "WHERE lart.id = ?1 OR a.id = ?1\nLIMIT 1";
    return pool.fetch_one(sql, db::params(artist_or_link_id));
}

}  // namespace tavrelo::repository::dlna
