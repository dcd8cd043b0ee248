/*
 * Mirrors a media server's playlists into the local playlist tables and reads back what a later
 * step needs to know about them. Storing a mirror finds or creates its playlist row, resolves the
 * song paths to local tracks, splits the songs into matched items and leftovers, then writes both
 * and recounts the totals, all on one connection in one transaction. Deleting unlisted mirrors
 * works the other way: each delete stands alone, so one failure does not undo the others.
 */
#include "repository/server/server_playlist_repository.hpp"

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include "entity/media_server_row.hpp"
#include "helper/database/sqlite.hpp"
#include "repository/playlist/playlist_repository.hpp"

namespace tavrelo::repository::server {

namespace {

namespace db = helper::database;
namespace json = boost::json;

// The ids a and b become ["a","b"], with no added spaces; quotes and control characters inside an
// id are escaped by the serializer.
std::string compact_json(const std::vector<std::string>& ids) {
    json::array list;
    list.reserve(ids.size());
    for (const auto& id : ids) list.emplace_back(id);
    return json::serialize(list);
}

}  // namespace

void store_server_playlist(db::Pool& pool, std::int64_t profil_id, std::int64_t server_id,
                           const ServerPlaylistMirror& playlist) {
    auto conn = pool.acquire();
    // Every step below goes through c, not the pool; a statement sent through the pool would run
    // outside this transaction.
    conn->transaction([&](db::Connection& c) {
        const auto description = db::to_value(playlist.description);
        std::int64_t id = 0;
        if (const auto found = c.fetch_optional("SELECT id FROM playlists WHERE server_id = ? AND remote_id = ?",
                                                db::params(server_id, playlist.remote_id))) {
            id = found->get_int("id");
            // The extra condition leaves an unchanged row unwritten. IS NOT is used because it
            // compares NULL as a value: a description going from NULL to a text counts as a
            // change, where != would yield NULL and skip the update.
            c.execute(
                "UPDATE playlists SET name = ?1, description = ?2 WHERE id = ?3 "
                "AND (name IS NOT ?1 OR description IS NOT ?2)",
                {db::Value{playlist.name}, description, db::Value{id}});
        } else {
            // The position is computed in the same statement: with no playlist MAX is NULL, so -1
            // + 1 gives 0, and with a highest position of 4 the new one gets 5. ?6 fills both
            // server_id and source_id; delete_server removes playlists by source_id.
            id = c.fetch_one(
                      "INSERT INTO playlists (profil_id, name, description, color, icon, server_id, source_id, "
                      "remote_id, position, pinned) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, ?7, "
                      "(SELECT COALESCE(MAX(position), -1) + 1 FROM playlists WHERE profil_id = ?1), "
                      "(SELECT pin_playlists FROM media_servers WHERE id = ?6)) RETURNING id",
                      {db::Value{profil_id}, db::Value{playlist.name}, description,
                       db::to_value(entity::kServerPlaylistColor), db::to_value(entity::kServerPlaylistIcon), db::Value{server_id},
                       db::Value{playlist.remote_id}})
                     .get_int("id");
        }

        // Every song's track in one statement: the same indexed look-up
        // per path, without a statement run per song. The paths go in as
        // one bound JSON array and the answers come back in its order.
        // SQLite's JSON reader cuts a text at an escaped NUL, so a path
        // holding one is looked up on its own.
        constexpr std::string_view kMatch =
            "SELECT lt.id FROM library_tracks lt JOIN library_files lf ON lf.id = lt.file_id "
            "WHERE lf.path = ? LIMIT 1";
        const auto& paths = playlist.paths;
        json::array batch;
        batch.reserve(paths.size());
        // A path holding a NUL still takes a slot in the array, so that index i means the same
        // song in paths, batch and tracks.
        for (const auto& path : paths) batch.emplace_back(path.find('\0') == std::string::npos ? path : std::string());
        std::vector<std::optional<std::string>> tracks;
        tracks.reserve(paths.size());
        // The look-up is a scalar subquery rather than a join, so a path without a track yields a
        // row with NULL instead of no row. j.key is the array index, an integer, so element 10
        // sorts after 9.
        c.for_each(
            "SELECT (SELECT lt.id FROM library_tracks lt JOIN library_files lf ON lf.id = lt.file_id "
            "WHERE lf.path = j.value LIMIT 1) AS track FROM json_each(?) j ORDER BY j.key",
            db::params(json::serialize(batch)), [&](const db::Row& row) {
                tracks.push_back(row.get_opt_text("track"));
                return true;
            });
        // The loops below index tracks by position in paths. Throwing here leaves the transaction,
        // which undoes the playlist row written above.
        if (tracks.size() != paths.size()) throw db::DatabaseError("recherche des pistes incomplète");
        for (std::size_t i = 0; i < paths.size(); ++i)
            if (paths[i].find('\0') != std::string::npos)
                if (const auto match = c.fetch_optional(kMatch, db::params(paths[i])))
                    tracks[i] = match->get_text("id");

        // Splits the songs by first match. With tracks A, none, A, B for songs s1 to s4, local
        // becomes A, B and extra becomes s2, s3: s2 has no track and s3 repeats one already
        // listed. song_ids must be at least as long as paths, since it is read at the same index.
        std::vector<std::string> local, extra;
        std::unordered_set<std::string> listed;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (auto& track = tracks[i]; track && listed.insert(*track).second)
                local.push_back(std::move(*track));
            else
                extra.push_back(playlist.song_ids[i]);
        }

        // Read in playlist order, so the comparison below also sees a mere reordering as a change.
        std::vector<std::string> current;
        c.for_each("SELECT library_track_id FROM playlist_items WHERE playlist_id = ? ORDER BY sort_index, id",
                   db::params(id), [&](const db::Row& row) {
                       current.push_back(row.get_text("library_track_id"));
                       return true;
                   });
        if (current != local) {
            // The items are replaced as a whole, with indexes counted again from 0, so no gap or
            // old order is left behind.
            c.execute("DELETE FROM playlist_items WHERE playlist_id = ?", db::params(id));
            for (std::size_t i = 0; i < local.size(); ++i)
                playlist::insert_playlist_item(c, id, local[i], static_cast<std::int64_t>(i));
        }
        // No leftovers are stored as NULL rather than as an empty JSON array.
        c.execute("UPDATE playlists SET remote_extra = ? WHERE id = ?",
                  {extra.empty() ? db::Value{nullptr} : db::Value{compact_json(extra)}, db::Value{id}});
        // Runs last, once the items are final, because the totals depend on them.
        playlist::recount_playlist_totals(c, id);
    });
}

ServerPlaylistOwner server_playlist_owner(db::Pool& pool, std::int64_t server_id) {
    // The server's row must exist: the return type has no way to say that none was found.
    const db::Row owner =
        pool.fetch_one("SELECT profil_id, username FROM media_servers WHERE id = ?", db::params(server_id));
    return {owner.get_int("profil_id"), owner.get_text("username")};
}

void delete_unlisted_server_playlists(db::Pool& pool, std::int64_t server_id,
                                      const std::unordered_set<std::string>& kept) {
    for (const db::Row& row : pool.fetch_all("SELECT id, remote_id FROM playlists WHERE server_id = ?",
                                             db::params(server_id))) {
        const auto remote_id = row.get_opt_text("remote_id");
        // A playlist of this server without a remote id is never kept. An empty kept set deletes
        // every mirror of the server, so callers must pass it only when the server really lists no
        // playlists.
        if (remote_id && kept.count(*remote_id)) continue;
        try {
            pool.execute("DELETE FROM playlists WHERE id = ?", db::params(row.get_int("id")));
        } catch (const std::exception&) {
            // The mirror stays, and the next synchronisation tries again.
        }
    }
}

std::optional<RemotePlaylistHead> find_remote_playlist_head(db::Pool& pool, std::int64_t playlist_id) {
    const auto head =
        pool.fetch_optional("SELECT server_id, remote_extra FROM playlists WHERE id = ?", db::params(playlist_id));
    // No row at all gives none, while a purely local playlist gives a head whose server_id is
    // empty; callers can tell the two apart.
    if (!head) return std::nullopt;
    return RemotePlaylistHead{head->get_opt_int("server_id"), head->get_opt_text("remote_extra")};
}

std::vector<std::string> list_playlist_item_paths(db::Pool& pool, std::int64_t playlist_id) {
    std::vector<std::string> paths;
    auto conn = pool.acquire();
    // Both joins are inner, so an item whose track or file row is gone is left out and the result
    // can be shorter than the playlist. The item id settles equal sort indexes, as in
    // store_server_playlist.
    conn->for_each(
        "SELECT lf.path FROM playlist_items pi JOIN library_tracks lt ON lt.id = pi.library_track_id "
        "JOIN library_files lf ON lf.id = lt.file_id "
        "WHERE pi.playlist_id = ? ORDER BY pi.sort_index, pi.id",
        db::params(playlist_id), [&](const db::Row& row) {
            paths.push_back(row.get_text("path"));
            return true;
        });
    return paths;
}

}  // namespace tavrelo::repository::server
