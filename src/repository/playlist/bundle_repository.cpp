/*
 * Reads profiles, playlists and track references out for an export, and writes them back on
 * import. Ids travel beside the exported records as the first of each pair, so a caller can go
 * from a profile to its playlists and on to their tracks. On import, the streamed track keys let
 * the caller find local tracks, whose ids then replace a playlist's items. Replacing a playlist is
 * the one operation here that groups several statements in a transaction.
 */
#include "repository/playlist/bundle_repository.hpp"

#include "helper/database/sqlite.hpp"
#include "repository/playlist/playlist_repository.hpp"

namespace tavrelo::repository::playlist {

namespace db = helper::database;
using entity::record::from_row;
using entity::record::from_rows;

std::vector<std::pair<std::int64_t, entity::ExportProfil>> export_profils(db::Pool& pool) {
    std::vector<std::pair<std::int64_t, entity::ExportProfil>> out;
    for (const db::Row& row : pool.fetch_all("SELECT id, name, color, avatar, bio, role FROM profil ORDER BY id"))
        out.emplace_back(row.get_int("id"), from_row<entity::ExportProfil>(row));
    return out;
}

std::vector<std::pair<std::int64_t, entity::ExportPlaylist>> export_playlists(db::Pool& pool, std::int64_t profil_id) {
    std::vector<std::pair<std::int64_t, entity::ExportPlaylist>> out;
    // Rules go out only for a smart playlist; leftover rules on an ordinary one become null. The
    // import relies on this, since it takes the presence of rules as the sign of a smart playlist.
    for (const db::Row& row : pool.fetch_all(
             "SELECT id, name, description, color, icon, position, CASE WHEN is_smart = 1 THEN rules END AS rules, "
             "is_mix, pinned FROM playlists WHERE profil_id = ? ORDER BY position, id",
             db::params(profil_id)))
        out.emplace_back(row.get_int("id"), from_row<entity::ExportPlaylist>(row));
    return out;
}

std::vector<entity::ExportTrackRef> export_playlist_refs(db::Pool& pool, std::int64_t playlist_id) {
    // The left joins keep a track that has no album, artist or cache row, with those fields null.
    // The track's own duration wins over the cached one: 200 and 198 give 200, null and 198 give
    // 198.
    return from_rows<entity::ExportTrackRef>(pool.fetch_all(
        "SELECT lf.path AS path, lt.title AS title, a.name AS artist, la.title AS album,\n"
        "  COALESCE(lt.duration, lc.duration) AS duration\n"
        "FROM playlist_items pi\n"
        "INNER JOIN library_tracks lt ON lt.id = pi.library_track_id\n"
        "INNER JOIN library_files lf ON lf.id = lt.file_id\n"
        "LEFT JOIN library_cache lc ON lc.id = lt.cache_id\n"
        "LEFT JOIN library_albums la ON la.id = lt.library_album_id\n"
        "LEFT JOIN artists a ON a.id = lt.artist_id\n"
        "WHERE pi.playlist_id = ?\n"
        "ORDER BY pi.sort_index, pi.id",
        db::params(playlist_id)));
}

std::vector<entity::ExportTrackRef> export_liked_refs(db::Pool& pool, std::int64_t profil_id) {
    // The path comes from the like itself, so a like without a cache row is still exported, with
    // null tags.
    return from_rows<entity::ExportTrackRef>(pool.fetch_all(
        "SELECT tl.path AS path, lc.title AS title, lc.artist AS artist, lc.album AS album, lc.duration AS duration\n"
        "FROM track_liked tl LEFT JOIN library_cache lc ON lc.id = tl.library_cache_id\n"
        "WHERE tl.profil_id = ?\n"
        "ORDER BY tl.created_at, tl.id",
        db::params(profil_id)));
}

namespace {

// Null when the column holds anything but text, SQL null included. The pointer leads into the
// column, so it lasts no longer than the row.
const std::string* bundle_text_of(const db::Column& c) { return std::get_if<std::string>(&c.value); }

std::optional<std::string> bundle_optional_text(const db::Column& c) {
    if (const std::string* s = bundle_text_of(c)) return *s;
    return std::nullopt;
}

}  // namespace

// One connection is held for the whole walk, and `on_track` runs while the statement is still
// open. The `id` and `path` it gets refer to the current row's strings, so it must copy them to
// keep them past the call.
void for_each_track_key(db::Pool& pool, const std::function<void(const TrackKeyRow&)>& on_track) {
    auto conn = pool.acquire();
    conn->for_each(
        "SELECT lt.id, lf.path, lt.title, a.name, la.title FROM library_tracks lt\n"
        "INNER JOIN library_files lf ON lf.id = lt.file_id\n"
        "LEFT JOIN library_albums la ON la.id = lt.library_album_id\n"
        "LEFT JOIN artists a ON a.id = lt.artist_id",
        {}, [&](const db::Row& row) {
            // Columns are taken by position because two of them are called `title`; the indexes 0
            // to 4 must follow the SELECT list.
            const auto& c = row.columns();
            const std::string* id = bundle_text_of(c.at(0));
            const std::string* path = bundle_text_of(c.at(1));
            // Only the id and path are required. A row lacking either as text is skipped, while
            // missing tags are passed on as empty optionals.
            if (id != nullptr && path != nullptr)
                on_track({*id, *path, bundle_optional_text(c.at(2)), bundle_optional_text(c.at(3)),
                          bundle_optional_text(c.at(4))});
            return true;
        });
}

// The role stored is the `role` argument, not the one in `profil`, so the caller decides what an
// imported profile may be.
std::int64_t insert_imported_profil(db::Connection& db, const entity::ExportProfil& profil, std::string_view role) {
    return db
        .fetch_one("INSERT INTO profil (name, color, avatar, bio, role) VALUES (?, ?, ?, ?, ?) RETURNING id",
                   db::params(profil.name, profil.color, profil.avatar, profil.bio, role))
        .get_int("id");
}

std::optional<std::int64_t> find_playlist_named(db::Pool& pool, std::int64_t profil_id, const std::string& name) {
    auto row = pool.fetch_optional("SELECT id FROM playlists WHERE profil_id = ? AND name = ?", db::params(profil_id, name));
    if (!row) return std::nullopt;
    return row->get_int("id");
}

void replace_imported_playlist(db::Connection& db, std::int64_t playlist_id, const entity::ExportPlaylist& from_file,
                               const std::vector<std::string>& tracks) {
    // The statements go through the outer `db`, the connection the transaction was opened on.
    db.transaction([&](db::Connection&) {
        // The old items go first, so the ignored inserts below can only clash with tracks from the
        // same list, not with what the playlist held before.
        db.execute("DELETE FROM playlist_items WHERE playlist_id = ?", db::params(playlist_id));
        db.execute("UPDATE playlists SET is_smart = ?, rules = ?, is_mix = ?, pinned = ? WHERE id = ?",
                   db::params(from_file.rules.has_value(), from_file.rules, from_file.is_mix, from_file.pinned,
                              playlist_id));
        // The index also advances for an ignored duplicate: A, B, A, C are stored as A 0, B 1, C
        // 3. The gap does no harm to the export, which only sorts by it.
        std::int64_t sort_index = 0;
        for (const std::string& track : tracks)
            db.execute("INSERT OR IGNORE INTO playlist_items (playlist_id, library_track_id, sort_index) VALUES (?, ?, ?)",
                       db::params(playlist_id, track, sort_index++));
        // Must come after the inserts to count the new items, and inside the transaction so that
        // items and totals are committed together.
        recount_playlist_totals(db, playlist_id);
    });
}

// A like that is already stored is left as it was, and the caller is not told whether a row was
// added.
void insert_imported_like(db::Pool& pool, std::int64_t profil_id, const std::string& path,
                          std::optional<std::int64_t> cache_id, std::int64_t source_id) {
    pool.execute("INSERT OR IGNORE INTO track_liked (profil_id, path, library_cache_id, source_id) VALUES (?, ?, ?, ?)",
                 db::params(profil_id, path, cache_id, source_id));
}

}  // namespace tavrelo::repository::playlist
