#include "repository/playlist/playlist_repository.hpp"

#include <string>

#include "helper/database/row_view.hpp"
#include "helper/database/sqlite.hpp"
#include "repository/library/library_track_repository.hpp"

namespace tavrelo::repository::playlist {

namespace db = helper::database;

namespace {

// The 18 record columns with the stored count, for the statements that
// answer the row they wrote.
constexpr std::string_view kStoredColumns =
    "id, profil_id, library_id, name, description, color, icon, cover, track_count, duration, position, "
    "is_smart, is_mix, pinned, server_id, source_id, created_at, updated_at";

std::string live_columns() {
    return "id, profil_id, library_id, name, description, color, icon, cover, " + std::string(entity::kPlaylistTrackCount) +
           ", duration, position, is_smart, is_mix, pinned, server_id, source_id, created_at, updated_at";
}

}  // namespace

std::optional<entity::Playlist> get_playlist_row(db::Pool& pool, std::int64_t id) {
    const std::string sql = "SELECT " + live_columns() + " FROM playlists WHERE id = ?";
    auto row = pool.fetch_optional(sql, db::params(id));
    if (!row) return std::nullopt;
    return entity::record::from_row<entity::Playlist>(*row);
}

std::optional<std::string> get_playlist_rules(db::Pool& pool, std::int64_t id) {
    auto row = pool.fetch_optional("SELECT rules FROM playlists WHERE id = ? AND is_smart = 1", db::params(id));
    if (!row) return std::nullopt;
    return row->get_opt_text("rules");
}

entity::Playlist insert_playlist(db::Pool& pool, const NewPlaylist& p) {
    const std::string sql =
        "INSERT INTO playlists (profil_id, library_id, name, description, color, icon, cover, position, source_id) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING " +
        std::string(kStoredColumns);
    const db::Row row = pool.fetch_one(sql, db::params(p.profil_id, p.library_id, p.name, p.description, p.color,
                                                        p.icon, p.cover, p.position, p.source_id));
    return entity::record::from_row<entity::Playlist>(row);
}

std::optional<entity::Playlist> update_playlist_row(db::Pool& pool, std::int64_t id, std::string_view name,
                                                    const std::optional<std::string>& description,
                                                    std::string_view color, std::string_view icon) {
    const std::string sql =
        "UPDATE playlists SET name = ?, description = ?, color = ?, icon = ?, updated_at = CURRENT_TIMESTAMP "
        "WHERE id = ? RETURNING " +
        std::string(kStoredColumns);
    auto row = pool.fetch_optional(sql, db::params(name, description, color, icon, id));
    if (!row) return std::nullopt;
    return entity::record::from_row<entity::Playlist>(*row);
}

std::int64_t update_playlist_pinned(db::Pool& pool, std::int64_t id, bool pinned) {
    return pool.execute("UPDATE playlists SET pinned = ? WHERE id = ? AND is_mix = 0", db::params(pinned, id));
}

void set_playlist_remote(db::Pool& pool, std::int64_t id, std::int64_t server_id, std::string_view remote_id) {
    pool.execute("UPDATE playlists SET server_id = ?, remote_id = ? WHERE id = ?",
                 db::params(server_id, remote_id, id));
}

namespace {

constexpr std::string_view kRecount =
    "UPDATE playlists SET\n"
    "  track_count = (SELECT COUNT(*) FROM playlist_items WHERE playlist_id = ?1),\n"
    "  duration = CAST(COALESCE((SELECT SUM(lt.duration) FROM playlist_items pi\n"
    "      INNER JOIN library_tracks lt ON lt.id = pi.library_track_id WHERE pi.playlist_id = ?1), 0) AS INTEGER),\n"
    "  updated_at = CURRENT_TIMESTAMP\n"
    "WHERE id = ?1";

constexpr std::string_view kInsertItem =
    "INSERT INTO playlist_items (playlist_id, library_track_id, sort_index) VALUES (?, ?, ?) "
    "RETURNING id, playlist_id, library_track_id, sort_index, created_at";

}  // namespace

void recount_playlist_totals(db::Pool& pool, std::int64_t id) { pool.execute(kRecount, db::params(id)); }
void recount_playlist_totals(db::Connection& db, std::int64_t id) { db.execute(kRecount, db::params(id)); }

std::int64_t get_playlist_source_id(db::Pool& pool, std::int64_t id) {
    auto row = pool.fetch_optional("SELECT source_id FROM playlists WHERE id = ?", db::params(id));
    return row ? row->get_int("source_id") : 0;
}

std::vector<entity::Playlist> list_playlists(db::Pool& pool, std::int64_t profil_id,
                                             std::optional<std::int64_t> source_id) {
    std::string sql = "SELECT " + live_columns() + " FROM playlists WHERE profil_id = ?";
    std::vector<db::Value> values = db::params(profil_id);
    if (source_id) {
        sql += " AND source_id = ?";
        values.push_back(*source_id);
    } else {
        sql += " AND (source_id = 0 OR source_id IN (SELECT id FROM media_servers WHERE enabled = 1))";
    }
    sql += " ORDER BY position ASC, id DESC";
    return entity::record::from_rows<entity::Playlist>(pool.fetch_all(sql, values));
}

std::optional<RemoteRef> playlist_remote_ref(db::Pool& pool, std::int64_t id) {
    auto row = pool.fetch_optional("SELECT server_id, remote_id FROM playlists WHERE id = ?", db::params(id));
    if (!row) return std::nullopt;
    auto server = row->get_opt_int("server_id");
    auto remote = row->get_opt_text("remote_id");
    if (!server || !remote) return std::nullopt;
    return RemoteRef{*server, *remote};
}

void set_playlist_track_count(db::Pool& pool, std::int64_t id, std::int64_t count) {
    pool.execute("UPDATE playlists SET track_count = ? WHERE id = ?", db::params(count, id));
}

std::int64_t insert_smart_playlist(db::Pool& pool, const NewSmartPlaylist& p) {
    return pool
        .fetch_one(
            "INSERT INTO playlists (profil_id, name, color, icon, is_smart, rules, is_mix, pinned, source_id) "
            "VALUES (?, ?, ?, ?, 1, ?, ?, ?, ?) RETURNING id",
            db::params(p.profil_id, p.name, p.color, p.icon, p.rules, p.is_mix, p.pinned, p.source_id))
        .get_int("id");
}

void update_smart_playlist_row(db::Pool& pool, std::int64_t id, const std::optional<std::string>& name,
                               const std::optional<std::string>& color, const std::optional<std::string>& icon,
                               std::string_view rules) {
    pool.execute(
        "UPDATE playlists SET name = COALESCE(?, name), color = COALESCE(?, color), icon = COALESCE(?, icon), "
        "rules = ?, is_smart = 1, updated_at = CURRENT_TIMESTAMP WHERE id = ?",
        db::params(name, color, icon, rules, id));
}

void set_playlist_position(db::Connection& db, std::int64_t position, std::int64_t playlist_id,
                           std::int64_t profil_id) {
    db.execute("UPDATE playlists SET position = ? WHERE id = ? AND profil_id = ?",
               db::params(position, playlist_id, profil_id));
}

std::int64_t delete_playlist_row(db::Pool& pool, std::int64_t id) {
    return pool.execute("DELETE FROM playlists WHERE id = ?", db::params(id));
}

std::optional<std::string> first_track_of_file(db::Pool& pool, std::string_view file_id) {
    auto row = pool.fetch_optional("SELECT id FROM library_tracks WHERE file_id = ? LIMIT 1", db::params(file_id));
    if (!row) return std::nullopt;
    return row->get_text("id");
}

std::optional<std::int64_t> track_source_id(db::Pool& pool, std::string_view track_id) {
    auto row = pool.fetch_optional(
        "SELECT COALESCE(l.server_id, 0) AS source FROM library_tracks lt JOIN library l ON l.id = lt.library_id "
        "WHERE lt.id = ?",
        db::params(track_id));
    if (!row) return std::nullopt;
    return row->get_int("source");
}

std::int64_t next_sort_index(db::Pool& pool, std::int64_t playlist_id) {
    return pool
        .fetch_one("SELECT COALESCE(MAX(sort_index), -1) + 1 AS next FROM playlist_items WHERE playlist_id = ?",
                   db::params(playlist_id))
        .get_int("next");
}

entity::PlaylistItem insert_playlist_item(db::Pool& pool, std::int64_t playlist_id, std::string_view track_id,
                                          std::int64_t sort_index) {
    return entity::record::from_row<entity::PlaylistItem>(
        pool.fetch_one(kInsertItem, db::params(playlist_id, track_id, sort_index)));
}

entity::PlaylistItem insert_playlist_item(db::Connection& db, std::int64_t playlist_id, std::string_view track_id,
                                          std::int64_t sort_index) {
    return entity::record::from_row<entity::PlaylistItem>(
        db.fetch_one(kInsertItem, db::params(playlist_id, track_id, sort_index)));
}

void for_each_local_track_path(db::Pool& pool, std::int64_t profil_id,
                               const std::function<void(std::string_view path, std::string_view id)>& on_track) {
    auto conn = pool.acquire();
    db::for_each_view(*conn,
                      "SELECT lf.path AS path, lt.id AS id FROM library_files lf\n"
                      "INNER JOIN library_tracks lt ON lt.file_id = lf.id\n"
                      "INNER JOIN library l ON l.id = lf.library_id\n"
                      "WHERE l.profil_id = ? AND l.server_id IS NULL",
                      db::params(profil_id), [&](const db::RowView& row) {
                          on_track(row.text(0), row.text(1));
                          return true;
                      });
}

std::vector<std::string> list_playlist_names_lower(db::Pool& pool, std::int64_t profil_id) {
    std::vector<std::string> out;
    for (const db::Row& row : pool.fetch_all("SELECT lower(name) AS name FROM playlists WHERE profil_id = ?",
                                             db::params(profil_id)))
        out.push_back(row.get_text("name"));
    return out;
}

std::optional<entity::PlaylistItem> get_playlist_item(db::Pool& pool, std::int64_t item_id) {
    auto row = pool.fetch_optional(
        "SELECT id, playlist_id, library_track_id, sort_index, created_at FROM playlist_items WHERE id = ?",
        db::params(item_id));
    if (!row) return std::nullopt;
    return entity::record::from_row<entity::PlaylistItem>(*row);
}

void delete_playlist_item(db::Pool& pool, std::int64_t item_id) {
    pool.execute("DELETE FROM playlist_items WHERE id = ?", db::params(item_id));
}

std::vector<entity::PlaylistTrack> list_playlist_item_tracks(db::Pool& pool, std::int64_t playlist_id) {
    constexpr std::string_view sql =
        "SELECT pi.id AS playlist_item_id, pi.playlist_id, pi.sort_index, lt.id AS library_track_id, lt.title,\n"
        "  lt.duration, COALESCE(lt.play_count, 0) AS play_count, lt.track_number, lt.disc_number,\n"
        "  la.id AS album_id, la.title AS album_title, ar.id AS artist_id, ar.name AS artist_name, lf.path,\n"
        "  lc.thumbnail_path\n"
        "FROM playlist_items pi\n"
        "INNER JOIN library_tracks lt ON lt.id = pi.library_track_id\n"
        "LEFT JOIN library_files lf ON lf.id = lt.file_id\n"
        "LEFT JOIN library_cache lc ON lc.id = lt.cache_id\n"
        "LEFT JOIN library_albums la ON la.id = lt.library_album_id\n"
        "LEFT JOIN artists ar ON ar.id = lt.artist_id\n"
        "WHERE pi.playlist_id = ?\n"
        "ORDER BY pi.sort_index ASC, pi.id ASC";
    return entity::record::from_rows<entity::PlaylistTrack>(pool.fetch_all(sql, db::params(playlist_id)));
}

std::optional<SmartMode> get_smart_playlist_mode(db::Pool& pool, std::int64_t id) {
    auto row = pool.fetch_optional("SELECT rules, is_mix FROM playlists WHERE id = ? AND is_smart = 1", db::params(id));
    if (!row) return std::nullopt;
    return SmartMode{row->get_opt_text("rules"), row->get_int("is_mix") != 0};
}

std::vector<entity::TrackListView> select_playlist_track_views(db::Pool& pool, std::int64_t playlist_id) {
    const std::string sql = library::track_list_columns(true) + std::string(library::kTrackListJoin) +
                            "INNER JOIN playlist_items pi ON pi.library_track_id = lt.id\n"
                            "WHERE pi.playlist_id = ?\nORDER BY pi.sort_index ASC, pi.id ASC";
    return entity::record::from_rows<entity::TrackListView>(pool.fetch_all(sql, db::params(playlist_id)));
}

std::vector<entity::TrackListView> select_tracks_by_paths(db::Pool& pool, const std::vector<std::string>& paths) {
    if (paths.empty()) return {};
    std::string sql = library::track_list_columns(true) + std::string(library::kTrackListJoin) + "WHERE lf.path IN (";
    std::vector<db::Value> values;
    values.reserve(paths.size());
    for (const std::string& path : paths) {
        sql += values.empty() ? "?" : ",?";
        values.emplace_back(path);
    }
    sql += ')';
    return entity::record::from_rows<entity::TrackListView>(pool.fetch_all(sql, values));
}

}  // namespace tavrelo::repository::playlist
