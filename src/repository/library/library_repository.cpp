/*
 * Manages library rows, both local ones and those tied to a media server through server_id. Reads
 * share one column list, which adds the server's name and sync state to the stored fields. Changes
 * that take several statements run in a transaction on one acquired connection, so other
 * connections do not see them half done. The sync functions work together through synced_at and
 * sync_error: success sets the first and clears the second, failure sets only the second, and a
 * NULL synced_at marks a library still waiting.
 */
#include "repository/library/library_repository.hpp"

#include <string>
#include <vector>

#include "entity/record/record.hpp"
#include "helper/database/sqlite.hpp"
#include "repository/library/album_merge_repository.hpp"
#include "repository/library/library_artist_repository.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;

namespace {

// Ends in "FROM library " with a trailing space so callers can append their WHERE. The server_name
// subquery refers to library.server_id, so the table must stay without an alias. A library with no
// server gets a NULL name.
const std::string& library_columns() {
    static const std::string columns =
        "SELECT id, profil_id, name, description, cover, position, total_tracks, total_albums, " +
        std::string(kLibraryTotalArtists) +
        ", is_default, created_at, updated_at, server_id,\n"
        "  (SELECT s.name FROM media_servers s WHERE s.id = library.server_id) AS server_name,\n"
        "  synced_at IS NOT NULL AS synced, sync_error\n"
        "FROM library ";
    return columns;
}

}  // namespace

entity::Library fetch_libraries(db::Pool& pool, std::int64_t library_id) {
    static const std::string sql = library_columns() + "WHERE id = ?";
    return entity::record::from_row<entity::Library>(pool.fetch_one(sql, db::params(library_id)));
}

// Libraries of a disabled server are hidden, not deleted. The IS NULL branch is what keeps local
// libraries, because NULL IN (...) is not true.
std::vector<entity::Library> list_libraries(db::Pool& pool, std::int64_t profil_id) {
    static const std::string sql =
        library_columns() +
        "WHERE profil_id = ? AND (server_id IS NULL OR server_id IN (SELECT id FROM media_servers WHERE enabled = 1))\n"
        "ORDER BY position ASC";
    return entity::record::from_rows<entity::Library>(pool.fetch_all(sql, db::params(profil_id)));
}

entity::Library insert_library(db::Pool& pool, const entity::LibraryCreate& payload) {
    constexpr std::string_view sql =
        "INSERT INTO library (profil_id, name, description, position, created_at, updated_at)\n"
        "VALUES (?, ?, ?, ?, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)\n"
        "RETURNING id, profil_id, name, description, cover, position, total_tracks, total_albums, total_artists,\n"
        "  is_default, created_at, updated_at";
    // Position starts at 0 for each new library, so new ones tie until they are moved;
    // ensure_default_library breaks such ties by id.
    return entity::record::from_row<entity::Library>(
        pool.fetch_one(sql, db::params(payload.profil_id, payload.name, payload.description, std::int32_t{0})));
}

std::int64_t insert_server_library(db::Pool& pool, std::int64_t profil_id, std::string_view name,
                                   std::int64_t server_id, std::string_view remote_folder_id) {
    constexpr std::string_view insert =
        "INSERT INTO library (profil_id, name, description, position, created_at, updated_at)\n"
        "VALUES (?1, ?2, ?3, ?4, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)\n"
        "RETURNING id, profil_id, name, description, cover, position, total_tracks, total_albums, total_artists,\n"
        "  is_default, created_at, updated_at";
    auto conn = pool.acquire();
    // The row is inserted and then linked to its server in one transaction, so it cannot be seen,
    // or left behind after a failure, as a local library. The id returned by the lambda becomes
    // the result of the function.
    return conn->transaction([&](db::Connection& c) {
        const auto library = entity::record::from_row<entity::Library>(
            c.fetch_one(insert, db::params(profil_id, name, nullptr, std::int64_t{0})));
        c.execute("UPDATE library SET server_id = ?, remote_folder_id = ? WHERE id = ?",
                  db::params(server_id, remote_folder_id, library.id));
        return library.id;
    });
}

void record_library_synced(db::Pool& pool, std::int64_t library_id) {
    pool.execute("UPDATE library SET synced_at = CURRENT_TIMESTAMP, sync_error = NULL WHERE id = ?",
                 db::params(library_id));
}

// synced_at is left as it was: a library that synced before still counts as synced, now with an
// error, and one that never did stays in unsynced_server_libraries.
void record_library_sync_failure(db::Pool& pool, std::int64_t library_id, std::string_view failure) {
    pool.execute("UPDATE library SET sync_error = ? WHERE id = ?", db::params(failure, library_id));
}

// The inner join leaves out local libraries. Ordering by server first keeps the libraries of one
// server together.
std::vector<std::int64_t> unsynced_server_libraries(db::Pool& pool) {
    std::vector<std::int64_t> ids;
    for (const auto& row : pool.fetch_all(
             "SELECT l.id FROM library l JOIN media_servers s ON s.id = l.server_id\n"
             "WHERE l.synced_at IS NULL AND s.enabled = 1 AND l.remote_folder_id IS NOT NULL\n"
             "ORDER BY l.server_id, l.position, l.id"))
        ids.push_back(row.get_int("id"));
    return ids;
}

// Can be called repeatedly: the NOT EXISTS test makes it do nothing once the profile has a
// default. Otherwise the lowest position wins, then the lowest id. A profile without libraries
// matches no row.
void ensure_default_library(db::Pool& pool, std::int64_t profil_id) {
    constexpr std::string_view sql =
        "UPDATE library SET is_default = 1\n"
        "WHERE id = (SELECT id FROM library WHERE profil_id = ?1 ORDER BY position ASC, id ASC LIMIT 1)\n"
        "  AND NOT EXISTS (SELECT 1 FROM library WHERE profil_id = ?1 AND is_default = 1)";
    pool.execute(sql, db::params(profil_id));
}

void rename_library(db::Pool& pool, std::int64_t library_id, std::string_view name) {
    pool.execute("UPDATE library SET name = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?",
                 db::params(name, library_id));
}

void set_default_library(db::Pool& pool, std::int64_t library_id) {
    auto conn = pool.acquire();
    conn->transaction([library_id](db::Connection& c) {
        // Cleared first: the schema allows one default per profile.
        c.execute("UPDATE library SET is_default = 0 WHERE profil_id = (SELECT profil_id FROM library WHERE id = ?1)",
                  db::params(library_id));
        // Both updates share the transaction, so a failure here also undoes the clearing and the
        // old default remains. An unknown id changes nothing in either statement.
        c.execute("UPDATE library SET is_default = 1 WHERE id = ?1", db::params(library_id));
    });
}

std::vector<std::int64_t> list_server_library_ids(db::Pool& pool) {
    std::vector<std::int64_t> ids;
    for (const auto& row : pool.fetch_all("SELECT id FROM library WHERE server_id IS NOT NULL")) ids.push_back(row.get_int("id"));
    return ids;
}

// The join on server_id makes this answer an empty list for a local library, even when it holds
// files.
std::vector<std::string> list_server_library_paths(db::Pool& pool, std::int64_t library_id) {
    constexpr std::string_view sql =
        "SELECT f.path FROM library_files f JOIN library l ON l.id = f.library_id\n"
        "WHERE f.library_id = ? AND l.server_id IS NOT NULL";
    std::vector<std::string> paths;
    for (const auto& row : pool.fetch_all(sql, db::params(library_id))) paths.push_back(row.get_text("path"));
    return paths;
}

void delete_library(db::Pool& pool, std::int64_t library_id) {
    auto conn = pool.acquire();
    // Playlists outlive their library, with their items, as playlists of no
    // library.
    conn->transaction([library_id](db::Connection& c) {
        // Has to run before the delete, while the playlists can still be found by the library's id
        // and are detached from it.
        c.execute("UPDATE playlists SET library_id = NULL WHERE library_id = ?1", db::params(library_id));
        c.execute("DELETE FROM library WHERE id = ?1", db::params(library_id));
    });
}

// The order of the steps matters: collect the affected albums, delete the folder, then settle
// albums, and artists last. All of it is one transaction, so the totals cannot disagree with the
// remaining tracks.
void delete_library_dir(db::Pool& pool, std::string_view dir_id) {
    auto conn = pool.acquire();
    conn->transaction(
        [dir_id](db::Connection& c) {
            const auto dir = c.fetch_optional("SELECT library_id FROM library_dirs WHERE id = ?", db::params(dir_id));
            // An unknown folder ends the transaction with nothing changed.
            if (!dir) return;
            const std::int64_t library_id = dir->get_int("library_id");
            // The albums the folder's tracks belong to, read before the
            // cascade takes the tracks.
            std::vector<std::string> albums;
            c.for_each(
                "SELECT DISTINCT lt.library_album_id AS album FROM library_files lf JOIN library_tracks lt ON "
                "lt.file_id = lf.id WHERE lf.library_dir_id = ? AND lt.library_album_id IS NOT NULL",
                db::params(dir_id), [&](const db::Row& row) {
                    albums.push_back(row.get_text("album"));
                    return true;
                });
            c.execute("DELETE FROM library_dirs WHERE id = ?", db::params(dir_id));
            // An album left without tracks goes; one with tracks in
            // another folder stays, counted again.
            for (const auto& album : albums) {
                // The number of deleted rows chooses the case. An album with 10 tracks, 4 of them
                // in the folder, still has 6, so the DELETE answers 0 and the totals are
                // recounted; with all 10 in the folder it answers 1 and there is nothing left to
                // count.
                if (c.execute("DELETE FROM library_albums WHERE id = ?1 AND NOT EXISTS (SELECT 1 FROM library_tracks "
                              "WHERE library_album_id = ?1)",
                              db::params(album)) == 0)
                    recount_album_totals(c, album);
            }
            // Artists only the folder credited go, with their pins.
            delete_trackless_artists(c, library_id);
            // Comes after the removal of trackless artists, so the library's figure covers those
            // that remain.
            recount_artist_totals(c, library_id);
        },
        true);
}

// Builds a fragment starting with " AND ", to be added to an existing WHERE clause. For alias "t"
// and source 3 it is " AND t.source_id = 3", whether or not that server is enabled. Without a
// source it lets through source 0 and the enabled servers. The alias is pasted in as it stands, so
// it must be a table alias fixed in the calling code; the source is an integer and needs no
// binding.
std::string source_filter_sql(std::string_view alias, std::optional<std::int64_t> source_id) {
    if (source_id) return " AND " + std::string(alias) + ".source_id = " + std::to_string(*source_id);
    const std::string column = std::string(alias) + ".source_id";
    return " AND (" + column + " = 0 OR " + column + " IN (SELECT id FROM media_servers WHERE enabled = 1))";
}

}  // namespace tavrelo::repository::library
