#include "repository/server/server_repository.hpp"

#include <array>
#include <string_view>
#include <unordered_set>

#include "helper/database/sqlite.hpp"
#include "helper/string/unicode.hpp"
#include "repository/library/library_repository.hpp"
#include "repository/media_server_repository.hpp"

namespace tavrelo::repository::server {

namespace {

// Fixed statement texts: no caller text reaches them, the path is bound.
constexpr std::array<std::string_view, 4> kPurgeByPath = {
    "DELETE FROM queue_tracks WHERE path = ?",
    "DELETE FROM track_liked WHERE path = ?",
    "DELETE FROM offline_tracks WHERE path = ?",
    "DELETE FROM library_cache WHERE path = ?",
};

}  // namespace

// Runs on the caller's connection and opens no transaction itself, so the caller decides whether
// the deletes stand or fall together. Each path costs four statements; playlists and the library
// catalogue are not touched.
void purge_server_paths(helper::database::Connection& db, const std::vector<std::string>& paths) {
    for (const auto& path : paths)
        for (auto statement : kPurgeByPath) db.execute(statement, helper::database::params(path));
}

std::optional<std::int64_t> get_server_profil_id(helper::database::Pool& pool, std::int64_t server_id) {
    const auto row =
        pool.fetch_optional("SELECT profil_id FROM media_servers WHERE id = ?", helper::database::params(server_id));
    if (!row) return std::nullopt;
    return row->get_int("profil_id");
}

void stamp_server_sync(helper::database::Pool& pool, std::int64_t server_id) {
    // SQLite's CURRENT_TIMESTAMP is in UTC, so the value needs converting before it is shown as
    // local time.
    pool.execute("UPDATE media_servers SET last_sync_at = CURRENT_TIMESTAMP WHERE id = ?",
                 helper::database::params(server_id));
}

void set_server_pin_playlists(helper::database::Pool& pool, std::int64_t server_id, bool pin) {
    auto conn = pool.acquire();
    // The flag on the server is what store_server_playlist copies into mirrors it creates later,
    // and the second update covers those that already exist. One transaction keeps the two from
    // disagreeing.
    conn->transaction([&](helper::database::Connection& c) {
        c.execute("UPDATE media_servers SET pin_playlists = ? WHERE id = ?", helper::database::params(pin, server_id));
        c.execute("UPDATE playlists SET pinned = ? WHERE server_id = ?", helper::database::params(pin, server_id));
    });
}

// Adds a server, or refreshes the login when the profile already has that url and user name. On a
// refresh the stored name is kept and the server is enabled again. If the stored kind differs, the
// WHERE blocks the update, RETURNING yields no row and the result is none: an existing server
// never changes kind here.
std::optional<std::int64_t> upsert_media_server(helper::database::Pool& pool, const MediaServerLogin& l) {
    constexpr std::string_view sql =
        "INSERT INTO media_servers (profil_id, name, url, username, token, salt, api_key, user_id, kind, server_type,\n"
        "  server_version, open_subsonic, extensions, device_id)\n"
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)\n"
        "ON CONFLICT (profil_id, url, username) DO UPDATE SET token = excluded.token, salt = excluded.salt,\n"
        "  api_key = excluded.api_key, user_id = excluded.user_id,\n"
        "  device_id = excluded.device_id, server_type = excluded.server_type,\n"
        "  server_version = excluded.server_version, open_subsonic = excluded.open_subsonic,\n"
        "  extensions = excluded.extensions, enabled = 1\n"
        "  WHERE media_servers.kind = excluded.kind\n"
        "RETURNING id";
    // The values are bound by position, so their order has to follow the column list of the
    // INSERT.
    const auto row =
        pool.fetch_optional(sql, helper::database::params(l.profil_id, l.name, l.url, l.username, l.token, l.salt,
                                                          l.api_key, l.user_id, l.kind, l.server_type, l.server_version,
                                                          l.open_subsonic, l.extensions, l.device_id));
    if (!row) return std::nullopt;
    return row->get_int("id");
}

void rename_media_server(helper::database::Pool& pool, std::int64_t server_id, std::string_view name) {
    pool.execute("UPDATE media_servers SET name = ? WHERE id = ?", helper::database::params(name, server_id));
}

void set_media_server_enabled(helper::database::Pool& pool, std::int64_t server_id, bool enabled) {
    pool.execute("UPDATE media_servers SET enabled = ? WHERE id = ?", helper::database::params(enabled, server_id));
}

// Both settings are replaced together: an empty format or bitrate is written as NULL and does not
// keep the earlier value.
void set_media_server_transcode(helper::database::Pool& pool, std::int64_t server_id,
                                const std::optional<std::string>& format, std::optional<std::int64_t> bitrate) {
    pool.execute("UPDATE media_servers SET transcode_format = ?, transcode_bitrate = ? WHERE id = ?",
                 helper::database::params(format, bitrate, server_id));
}

void store_server_device_id(helper::database::Pool& pool, std::int64_t server_id, std::string_view device_id) {
    pool.execute("UPDATE media_servers SET device_id = ? WHERE id = ?", helper::database::params(device_id, server_id));
}

// The url is part of the unique key that upsert_media_server relies on, so a url already used by
// another row with the same profile and user name makes the update fail.
void store_server_url(helper::database::Pool& pool, std::int64_t server_id, std::string_view url) {
    pool.execute("UPDATE media_servers SET url = ? WHERE id = ?", helper::database::params(url, server_id));
}

void create_server_libraries(helper::database::Pool& pool, std::int64_t profil_id, std::int64_t server_id,
                             std::string_view server_name, const std::vector<entity::IdName>& folders) {
    // Both sides folded with the full Unicode rules, so that a name equal to
    // one of the profile's always counts as taken.
    std::unordered_set<std::string> taken;
    // Covers all of the profile's libraries, not just those of this server, since names must
    // differ across the whole profile.
    for (const auto& row : pool.fetch_all("SELECT name FROM library WHERE profil_id = ?",
                                          helper::database::params(profil_id)))
        taken.insert(helper::string::to_lower_full(row.get_text("name")));
    // Folders that already have a library are skipped by folder id, not by name, so calling this
    // again adds only new folders, even after a library was renamed.
    std::unordered_set<std::string> mirrored;
    {
        // The block ends the life of this connection handle before the loop below goes back to the
        // pool for its inserts.
        auto conn = pool.acquire();
        for (const auto& library : repository::list_server_libraries(*conn, server_id))
            if (library.remote_folder_id) mirrored.insert(*library.remote_folder_id);
    }
    for (const auto& folder : folders) {
        if (mirrored.contains(folder.id)) continue;
        std::string name = folder.name;
        const std::string with_server = folder.name + " (" + std::string(server_name) + ")";
        // With server Home and folder Music, a taken "music" gives "Music (Home)"; if that is
        // taken too, n is 3 and the next try is "Music (Home) 3". No name ends in 2, because that
        // round uses the plain server form.
        for (int n = 2; taken.contains(helper::string::to_lower_full(name)); ++n)
            name = n == 2 ? with_server : with_server + " " + std::to_string(n);
        // Recorded at once, so that two folders of the same name in one call get different library
        // names.
        taken.insert(helper::string::to_lower_full(name));
        // No transaction spans the loop: if an insert throws, the libraries made before it stay.
        library::insert_server_library(pool, profil_id, name, server_id, folder.id);
        mirrored.insert(folder.id);
    }
    // Only database errors are swallowed; any other exception still reaches the caller.
    try {
        library::ensure_default_library(pool, profil_id);
    } catch (const helper::database::DatabaseError&) {
        // The libraries are made; the default waits for the next change.
    }
}

std::pair<std::string, std::string> server_path_range(std::int64_t server_id) {
    const std::string stem = "remote://" + std::to_string(server_id);
    // '0' follows '/' in byte order: every "remote://7/..." lies below "remote://70".
    return {stem + "/", stem + "0"};
}

void delete_server(helper::database::Pool& pool, std::int64_t server_id) {
    namespace db = helper::database;
    // Fixed texts: only the id and the range built from it are bound. A
    // prefix range rather than LIKE, which no plain index on `path` serves.
    constexpr std::array<std::string_view, 3> kBySource = {
        "DELETE FROM track_liked WHERE source_id = ?",
        "DELETE FROM recent_files WHERE source_id = ?",
        "DELETE FROM playlists WHERE source_id = ?",
    };
    // Each of these takes two bound values, the low and the high end of the range, unlike the
    // other lists, which take the id alone.
    constexpr std::array<std::string_view, 3> kByPath = {
        "DELETE FROM queue_tracks WHERE path >= ? AND path < ?",
        "DELETE FROM offline_tracks WHERE path >= ? AND path < ?",
        "DELETE FROM library_cache WHERE path >= ? AND path < ?",
    };
    // Listed children first: artist links before tracks, tracks before files, album links before
    // albums. Each one finds its libraries through a subselect, so all must run while the library
    // rows still exist.
    constexpr std::array<std::string_view, 5> kCatalogue = {
        "DELETE FROM library_track_artists WHERE library_id IN (SELECT id FROM library WHERE server_id = ?)",
        "DELETE FROM library_tracks WHERE library_id IN (SELECT id FROM library WHERE server_id = ?)",
        "DELETE FROM library_files WHERE library_id IN (SELECT id FROM library WHERE server_id = ?)",
        "DELETE FROM library_album_artists WHERE library_id IN (SELECT id FROM library WHERE server_id = ?)",
        "DELETE FROM library_albums WHERE library_id IN (SELECT id FROM library WHERE server_id = ?)",
    };
    const auto [low, high] = server_path_range(server_id);
    auto conn = pool.acquire();
    // One transaction over all the tables, so a failure at any step leaves the server and its data
    // as they were.
    conn->transaction([&](db::Connection& c) {
        // Detaches playlists from the libraries about to go, so that a playlist which does not
        // come from this server outlives them. The server's own mirrors are deleted further down
        // by source_id.
        c.execute("UPDATE playlists SET library_id = NULL WHERE library_id IN (SELECT id FROM library WHERE server_id = ?)",
                  db::params(server_id));
        // Bottom-up first: the same rows as the libraries' cascade, which
        // takes them in an order (albums before their tracks) that costs
        // tens of seconds for 50,000 tracks.
        for (auto statement : kCatalogue) c.execute(statement, db::params(server_id));
        c.execute("DELETE FROM library WHERE server_id = ?", db::params(server_id));
        for (auto statement : kBySource) c.execute(statement, db::params(server_id));
        for (auto statement : kByPath) c.execute(statement, db::params(low, high));
        // The server row goes last, after the rows that refer to it by id.
        c.execute("DELETE FROM media_servers WHERE id = ?", db::params(server_id));
    });
}

}  // namespace tavrelo::repository::server
