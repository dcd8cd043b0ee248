/*
 * Keeps the stored counters of a library's artists in step with its tracks and albums, prunes
 * artists that nothing refers to any more, and reads artists with figures computed live. The
 * writers run on the caller's connection and count the rows as they stand, so they belong after
 * the track and album changes. The stored track count covers main artists only, while the reads
 * also count tracks that credit an artist, so the two can differ. One builder makes both forms of
 * the list's SQL, which keeps the entries of a few artists equal to those of the whole list.
 */
#include "repository/library/library_artist_repository.hpp"

#include <stdexcept>
#include <string>

#include "helper/database/sqlite.hpp"
#include "helper/database/transaction.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;

namespace {

// What is thrown is no longer a DatabaseError: a caller that catches that type alone will not
// catch it, and only the message is carried over.
[[noreturn]] void fail(std::string_view prefix, const std::exception& e) {
    throw std::runtime_error(std::string(prefix) + e.what());
}

}  // namespace

void recount_artist_tracks(db::Connection& conn, std::int64_t library_id) {
    // The counts are taken once and joined: a correlated count per artist
    // made SQLite group the whole track table again for every artist
    // (about 1.4 s for 4,000 artists over 50,000 tracks, against 0.05 s).
    // Artists without tracks go to 0 first. A savepoint keeps both
    // statements one change whether or not the caller opened a transaction.
    // Only counts that differ are written: a pass that changed nothing
    // writes no row.
    db::Savepoint counts(conn, "recount_artist_tracks");
    // The join below has no row for an artist without tracks, whose old count would stay but for
    // this step. IS NOT also holds for a NULL count, which <> would skip.
    conn.execute(
        "UPDATE library_artists SET total_tracks = 0 WHERE library_id = ?1 AND total_tracks IS NOT 0 AND "
        "(artist_id IS NULL OR artist_id "
        "NOT IN (SELECT artist_id FROM library_tracks WHERE library_id = ?1 AND artist_id IS NOT NULL))",
        db::params(library_id));
    // An artist stored with 5 tracks who now has 7 is set to 7; one who still has 5 is not
    // written. Credits in library_track_artists are not counted.
    conn.execute(
        "WITH c AS (SELECT artist_id, COUNT(*) AS n FROM library_tracks WHERE library_id = ?1 AND artist_id IS "
        "NOT NULL GROUP BY artist_id) "
        "UPDATE library_artists SET total_tracks = c.n FROM c WHERE library_artists.library_id = ?1 AND "
        "library_artists.artist_id = c.artist_id AND library_artists.total_tracks IS NOT c.n",
        db::params(library_id));
    counts.release();
}

// Being the main artist of a track, credited on one, or the owner of an album is each enough to
// keep an artist. The number answered leaves out the pins removed.
std::int64_t delete_trackless_artists(db::Connection& conn, std::int64_t library_id) {
    db::Savepoint pruning(conn, "delete_trackless_artists");
    const std::int64_t removed = conn.execute(
        "DELETE FROM library_artists WHERE library_id = ?1\n"
        "  AND artist_id NOT IN (SELECT artist_id FROM library_tracks WHERE library_id = ?1 AND artist_id IS NOT NULL)\n"
        "  AND artist_id NOT IN (SELECT artist_id FROM library_track_artists WHERE library_id = ?1)\n"
        "  AND artist_id NOT IN (SELECT artist_id FROM library_albums WHERE library_id = ?1 AND artist_id IS NOT NULL)",
        db::params(library_id));
    // Must follow the delete above, as it compares the pins with the artists that are left. Pins
    // without an artist are not touched.
    conn.execute(
        "DELETE FROM library_pins WHERE library_id = ?1 AND artist_id IS NOT NULL\n"
        "  AND artist_id NOT IN (SELECT artist_id FROM library_artists WHERE library_id = ?1)",
        db::params(library_id));
    pruning.release();
    return removed;
}

namespace {
std::unordered_map<std::string, std::string> artist_ids_of(const std::vector<db::Row>& rows) {
    std::unordered_map<std::string, std::string> ids;
    ids.reserve(rows.size());
    for (const auto& row : rows) ids[row.get_text("name_normalized")] = row.get_text("id");
    return ids;
}
}  // namespace

// Read on this connection, the map includes artists that its open transaction has added but not
// yet committed.
std::unordered_map<std::string, std::string> load_artist_ids_by_name(db::Connection& conn) {
    return artist_ids_of(conn.fetch_all("SELECT name_normalized, id FROM artists"));
}

std::unordered_map<std::string, std::string> load_artist_ids_by_name(db::Pool& pool) {
    return artist_ids_of(pool.fetch_all("SELECT name_normalized, id FROM artists"));
}

// Changes the track row alone: the stored totals of the former and the new artist stay as they
// were until a recount.
void set_track_artist(db::Connection& conn, std::string_view artist_id, std::string_view track_id) {
    conn.execute("UPDATE library_tracks SET artist_id = ? WHERE id = ?", db::params(artist_id, track_id));
}

// Runs three counts in turn, each with its own message on failure. The savepoint here covers the
// artists' album counts alone and is released before the tracks are counted, so undoing all three
// together takes a transaction of the caller.
void recount_artist_totals(db::Connection& conn, std::int64_t library_id) {
    // As for the tracks: counted once and joined, the artists without
    // albums set to 0 first, both under one savepoint, and only where the
    // stored count differs (an unchanged pass writes nothing).
    try {
        db::Savepoint counts(conn, "recount_artist_albums");
        conn.execute(
            "UPDATE library_artists SET total_albums = 0 WHERE library_id = ?1 AND total_albums IS NOT 0 AND "
            "(artist_id IS NULL OR artist_id NOT IN (SELECT artist_id FROM library_albums WHERE library_id = ?1 AND artist_id IS NOT "
            "NULL))",
            db::params(library_id));
        conn.execute(
            "WITH c AS (SELECT artist_id, COUNT(*) AS n FROM library_albums WHERE library_id = ?1 AND artist_id "
            "IS NOT NULL GROUP BY artist_id) "
            "UPDATE library_artists SET total_albums = c.n FROM c WHERE library_artists.library_id = ?1 AND "
            "library_artists.artist_id = c.artist_id AND library_artists.total_albums IS NOT c.n",
            db::params(library_id));
        counts.release();
    } catch (const db::DatabaseError& e) {
        fail("Compteur d'albums par artiste : ", e);
    }
    try {
        recount_artist_tracks(conn, library_id);
    } catch (const db::DatabaseError& e) {
        fail("Compteur de pistes par artiste : ", e);
    }
    try {
        // No zeroing step is needed here: COUNT without GROUP BY gives one row even over nothing,
        // so a library without albums gets 0.
        conn.execute(
            "WITH c AS (SELECT COUNT(*) AS n FROM library_albums WHERE library_id = ?1) "
            "UPDATE library SET total_albums = c.n FROM c WHERE id = ?1 AND total_albums IS NOT c.n",
            db::params(library_id));
    } catch (const db::DatabaseError& e) {
        fail("Compteur d'albums : ", e);
    }
}

using entity::record::from_row;
using entity::record::from_rows;

namespace {

// The artists' list, or (`only`, a JSON array of artist ids) its entries
// for those artists alone, each subquery then read by artist through its
// index. Ties of name are ordered by id, so that the list made afresh is
// the list a kept one is spliced into (kept_list_upkeep).
std::string artists_sql(bool only) {
    // `?2` is bound once and read by each filter. Without `only` no filter is added, so the text
    // has no `?2` and takes one parameter.
    const std::string among = only ? " AND artist_id IN (SELECT value FROM json_each(?2))" : "";
    const std::string among_lt = only ? " AND lt.artist_id IN (SELECT value FROM json_each(?2))" : "";
    // (the credits read by artist, not by library: the library's credits
    // would all be read for a few artists)
    const std::string lta_library = only ? "+lta.library_id" : "lta.library_id";
    // In SQLite the unary plus keeps the library term from using an index, which leaves the artist
    // filter to drive the read; the comparison itself is the same.
    const std::string among_lta = only ? " AND lta.artist_id IN (SELECT value FROM json_each(?2))" : "";
    // Albums, tracks and covers are each grouped before they are joined; otherwise 3 albums and 10
    // tracks would give 30 rows. UNION drops equal rows: an artist both main and credited on a 200
    // s track gets 1 track and 200 s, where UNION ALL would give 2 and 400. The track id is
    // selected so that two tracks of equal length stay apart. An empty image_url falls back to the
    // smallest cover path among the tracks where the artist is main.
    return "SELECT a.id AS id, a.name AS name,\n"
           "  COALESCE(album_stats.cnt, 0) AS total_albums,\n"
           "  COALESCE(track_stats.cnt, 0) AS total_tracks,\n"
           "  COALESCE(track_stats.dur, 0.0) AS total_duration,\n"
           "  COALESCE(NULLIF(a.image_url, ''), cover.thumbnail_path) AS thumbnail_path\n"
           "FROM library_artists lart\n"
           "INNER JOIN artists a ON a.id = lart.artist_id\n"
           "LEFT JOIN (\n"
           "  SELECT artist_id, COUNT(*) AS cnt FROM library_albums WHERE library_id = ?1" + among + " GROUP BY artist_id\n"
           ") album_stats ON album_stats.artist_id = a.id\n"
           "LEFT JOIN (\n"
           "  SELECT artist_id, COUNT(*) AS cnt, COALESCE(SUM(duration), 0.0) AS dur FROM (\n"
           "    SELECT lt.artist_id AS artist_id, lt.id AS track_id, lt.duration AS duration\n"
           "    FROM library_tracks lt WHERE lt.library_id = ?1 AND lt.artist_id IS NOT NULL" + among_lt + "\n"
           "    UNION\n"
           "    SELECT lta.artist_id, lt.id, lt.duration\n"
           "    FROM library_track_artists lta JOIN library_tracks lt ON lt.id = lta.library_track_id\n"
           "    WHERE " + lta_library + " = ?1" + among_lta + "\n"
           "  ) GROUP BY artist_id\n"
           ") track_stats ON track_stats.artist_id = a.id\n"
           "LEFT JOIN (\n"
           "  SELECT lt.artist_id AS artist_id, MIN(lc.thumbnail_path) AS thumbnail_path\n"
           "  FROM library_tracks lt JOIN library_cache lc ON lc.id = lt.cache_id\n"
           "  WHERE lt.library_id = ?1 AND lc.thumbnail_path IS NOT NULL" + among_lt + "\n"
           "  GROUP BY lt.artist_id\n"
           ") cover ON cover.artist_id = a.id\n"
           "WHERE lart.library_id = ?1" + (only ? std::string(" AND lart.artist_id IN (SELECT value FROM json_each(?2))"
                                                          " AND a.id IN (SELECT value FROM json_each(?2))")
                                            : std::string()) + "\n"
           "  AND (COALESCE(album_stats.cnt, 0) > 0 OR COALESCE(track_stats.cnt, 0) > 0)\n"
           "ORDER BY a.name COLLATE NOCASE ASC, a.id";
}

}  // namespace

std::vector<entity::ArtistSummary> list_artists(db::Pool& pool, std::int64_t library_id) {
    static const std::string sql = artists_sql(false);
    return from_rows<entity::ArtistSummary>(pool.fetch_all(sql, db::params(library_id)));
}

// Takes the caller's connection so that it sees rows not yet committed. An empty JSON array gives
// no entries.
std::vector<entity::ArtistSummary> list_artists_among(db::Connection& conn, std::int64_t library_id,
                                                      const std::string& artist_ids) {
    static const std::string sql = artists_sql(true);
    return from_rows<entity::ArtistSummary>(conn.fetch_all(sql, db::params(library_id, artist_ids)));
}

entity::ArtistSummary find_artist(db::Pool& pool, std::string_view id) {
    // An artist in two libraries has two library_artists rows, but the counts and durations depend
    // on the artist id alone, so LIMIT 1 may take either. The duration tests credits with IN
    // instead of joining them, so a 200 s track adds 200 even when the artist is both main and
    // credited. Unlike in the list, the cover may come from a track that only credits the artist.
    constexpr std::string_view sql =
        "SELECT a.id AS id, a.name AS name,\n"
        "  (SELECT COUNT(*) FROM library_albums la2 WHERE la2.artist_id = a.id) AS total_albums,\n"
        "  (SELECT COUNT(DISTINCT lt2.id) FROM library_tracks lt2\n"
        "     LEFT JOIN library_track_artists lta2 ON lta2.library_track_id = lt2.id AND lta2.artist_id = a.id\n"
        "     WHERE lt2.artist_id = a.id OR lta2.artist_id IS NOT NULL) AS total_tracks,\n"
        "  (SELECT COALESCE(SUM(lt3.duration), 0.0) FROM library_tracks lt3\n"
        "     WHERE lt3.artist_id = a.id OR lt3.id IN\n"
        "       (SELECT lta3.library_track_id FROM library_track_artists lta3 WHERE lta3.artist_id = a.id))\n"
        "     AS total_duration,\n"
        "  COALESCE(NULLIF(a.image_url, ''), (SELECT lc4.thumbnail_path FROM library_tracks lt4\n"
        "     JOIN library_cache lc4 ON lc4.id = lt4.cache_id\n"
        "     WHERE lc4.thumbnail_path IS NOT NULL AND (lt4.artist_id = a.id OR lt4.id IN\n"
        "       (SELECT lta4.library_track_id FROM library_track_artists lta4 WHERE lta4.artist_id = a.id))\n"
        "     LIMIT 1)) AS thumbnail_path\n"
        "FROM library_artists lart INNER JOIN artists a ON a.id = lart.artist_id\n"
        "WHERE lart.id = ?1 OR a.id = ?1\n"
        "LIMIT 1";
    return from_row<entity::ArtistSummary>(pool.fetch_one(sql, db::params(id)));
}

}  // namespace tavrelo::repository::library
