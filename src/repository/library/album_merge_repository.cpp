/*
 * Finds album rows that stand for one album and folds them together, keeping owner, type and
 * totals in step. The two list functions read through the pool and build entities from the rows;
 * the other functions write on a connection the caller passes in, so several of them can share one
 * transaction. Each write goes through one helper that puts a prefix before the database's
 * message. Merging leaves the stored totals alone, so a recount of the kept album belongs after
 * its last merge.
 */
#include "repository/library/album_merge_repository.hpp"

#include <stdexcept>
#include <string>

#include "entity/record/record.hpp"
#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;

namespace {

// Runs one statement; its database error becomes `prefix` + message.
void write(db::Connection& conn, std::string_view prefix, std::string_view sql, const std::vector<db::Value>& args) {
    try {
        // Only DatabaseError is translated; another exception passes through unchanged. What
        // leaves here is a plain std::runtime_error, so a caller's handler for DatabaseError no
        // longer catches it.
        conn.execute(sql, args);
    } catch (const db::DatabaseError& e) {
        throw std::runtime_error(std::string(prefix) + e.what());
    }
}

}  // namespace

// The left joins keep a track that has no file or cache row, with `path` or `tag_album` null. An
// album with three tracks repeats its own columns on three rows.
std::vector<entity::AlbumMergeTrack> list_legacy_album_rows(db::Pool& pool) {
    return entity::record::from_rows<entity::AlbumMergeTrack>(
        pool.fetch_all("SELECT b.id AS album_id, b.library_id AS library_id, b.title_normalized AS title_normalized, "
                       "b.artist_id AS artist_id, b.cover_url AS cover_url, f.path AS path, "
                       "t.artist_id AS track_artist, lc.album_artist AS tag_album "
                       "FROM library_albums b "
                       "LEFT JOIN library_tracks t ON t.library_album_id = b.id "
                       "LEFT JOIN library_files f ON f.id = t.file_id "
                       "LEFT JOIN library_cache lc ON lc.id = t.cache_id "
                       "WHERE b.album_dir IS NULL"));
}

std::vector<entity::AlbumIdentityTrack> list_album_identity_tracks(db::Pool& pool, std::int64_t library_id,
                                                                   std::string_view prefix) {
    // The prefix is a fixed scheme ("remote://") without LIKE wildcards.
    // Only albums sharing their title and year with another album that has
    // tracks can be regrouped: the others are left out here, so that a pass
    // over a catalogue with nothing to regroup reads no track row (every
    // track row of a library is read otherwise, at each pass).
    return entity::record::from_rows<entity::AlbumIdentityTrack>(
        pool.fetch_all("SELECT b.id AS album_id, b.title_normalized AS title_normalized, b.year AS year, "
                       "b.cover_url AS cover_url, t.disc_number AS disc, t.track_number AS track, "
                       "lc.album_artist AS tag_album "
                       "FROM library_albums b "
                       "JOIN library_tracks t ON t.library_album_id = b.id "
                       "LEFT JOIN library_cache lc ON lc.id = t.cache_id "
                       "WHERE b.library_id = ?1 AND b.album_dir LIKE ?2 || '%' "
                       "AND EXISTS (SELECT 1 FROM library_albums o "
                       "WHERE o.library_id = b.library_id AND o.title_normalized = b.title_normalized "
                       "AND o.year = b.year AND o.id != b.id AND o.album_dir LIKE ?2 || '%' "
                       "AND EXISTS (SELECT 1 FROM library_tracks ot WHERE ot.library_album_id = o.id))",
                       db::params(library_id, prefix)));
}

// A null `album_dir` never satisfies LIKE, so albums without a folder are kept even when they have
// no track. An empty prefix would match every non-null folder.
void delete_trackless_albums_under(db::Connection& conn, std::int64_t library_id, std::string_view prefix) {
    write(conn, "Fiches vides : ",
          "DELETE FROM library_albums WHERE library_id = ? AND album_dir LIKE ? || '%' "
          "AND NOT EXISTS (SELECT 1 FROM library_tracks t WHERE t.library_album_id = library_albums.id)",
          db::params(library_id, prefix));
}

void set_album_artist_and_type(db::Connection& conn, std::string_view album_id, std::string_view artist_id,
                               std::string_view type) {
    // An id that matches no row changes nothing and raises no error.
    write(conn, "Propriétaire de l'album : ", "UPDATE library_albums SET artist_id = ?, album_type = ? WHERE id = ?",
          db::params(artist_id, type, album_id));
}

// `kept` and `duplicate` must differ: with equal ids the final DELETE would remove the album that
// was to be kept. That DELETE comes last because the steps before it still read the duplicate's
// rows.
void merge_album_into(db::Connection& conn, std::string_view kept, std::string_view duplicate) {
    write(conn, "Rattachement des pistes : ",
          "UPDATE library_tracks SET library_album_id = ? WHERE library_album_id = ?", db::params(kept, duplicate));
    // Links are copied, not moved. OR IGNORE skips one that would break a uniqueness rule of the
    // table, so an artist both albums share does not stop the merge.
    write(conn, "Report des artistes d'album : ",
          "INSERT OR IGNORE INTO library_album_artists (library_id, library_album_id, artist_id, role) "
          "SELECT library_id, ?1, artist_id, role FROM library_album_artists WHERE library_album_id = ?2",
          db::params(kept, duplicate));
    // A pin that would collide with one already on `kept` stays on the duplicate instead of
    // failing.
    write(conn, "Report des épingles : ", "UPDATE OR IGNORE library_pins SET library_album_id = ? WHERE library_album_id = ?",
          db::params(kept, duplicate));
    write(conn, "Suppression de la fiche en double : ", "DELETE FROM library_albums WHERE id = ?",
          db::params(duplicate));
}

// SUM over no rows is NULL, hence the COALESCE to 0. A track without a duration still counts:
// durations 200, NULL and 100 give 3 tracks and a total of 300.
void recount_album_totals(db::Connection& conn, std::string_view album_id) {
    write(conn, "Comptes de l'album : ",
          "UPDATE library_albums SET "
          "total_tracks = (SELECT COUNT(*) FROM library_tracks WHERE library_album_id = ?1), "
          "total_duration = (SELECT COALESCE(SUM(duration), 0) FROM library_tracks WHERE library_album_id = ?1) "
          "WHERE id = ?1",
          db::params(album_id));
}

void set_album_type(db::Connection& conn, std::string_view album_id, std::string_view type) {
    write(conn, "Type de l'album : ", "UPDATE library_albums SET album_type = ? WHERE id = ?",
          db::params(type, album_id));
}

// Leaves the type as it is. Its error prefix is the same as that of set_album_artist_and_type, so
// the message alone does not tell which of them failed.
void set_album_artist(db::Connection& conn, std::string_view album_id, std::string_view artist_id) {
    write(conn, "Propriétaire de l'album : ", "UPDATE library_albums SET artist_id = ? WHERE id = ?",
          db::params(artist_id, album_id));
}


}  // namespace tavrelo::repository::library
