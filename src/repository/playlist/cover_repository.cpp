#include "repository/playlist/cover_repository.hpp"

#include "helper/database/sqlite.hpp"
#include "repository/library/library_repository.hpp"

namespace tavrelo::repository::playlist {

namespace db = helper::database;
using library::source_filter_sql;

namespace {

constexpr std::string_view kCover = "COALESCE(NULLIF(la.cover_url, ''), lc.thumbnail_path)";
constexpr std::string_view kCoverJoins =
    " LEFT JOIN library_albums la ON la.id = lt.library_album_id"
    " LEFT JOIN library_cache lc ON lc.id = lt.cache_id";
constexpr std::string_view kLimit = " LIMIT 200";

std::vector<std::string> first_column(const std::vector<db::Row>& rows) {
    std::vector<std::string> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(row.get_text(row.columns().front().name));
    return out;
}

std::vector<std::string> history_covers(db::Pool& pool, std::string_view table, std::string_view alias,
                                        std::string_view order, std::int64_t profil_id,
                                        std::optional<std::int64_t> source_id) {
    const std::string a(alias);
    const std::string sql = "SELECT " + std::string(kCover) + " AS cover FROM " + std::string(table) + " " + a +
                            " JOIN library_files lf ON lf.path = " + a + ".path" +
                            " JOIN library_tracks lt ON lt.file_id = lf.id" + std::string(kCoverJoins) + " WHERE " +
                            a + ".profil_id = ? AND " + std::string(kCover) + " IS NOT NULL" +
                            source_filter_sql(alias, source_id) + " ORDER BY " + a + "." + std::string(order) +
                            " DESC" + std::string(kLimit);
    return first_column(pool.fetch_all(sql, db::params(profil_id)));
}

}  // namespace

std::vector<SidebarPlaylist> list_sidebar_playlists(db::Pool& pool, std::int64_t profil_id,
                                                    std::optional<std::int64_t> source_id) {
    const std::string sql =
        "SELECT id, CASE WHEN is_smart = 1 THEN rules END AS rules FROM playlists p WHERE profil_id = ? AND is_mix = 0" +
        source_filter_sql("p", source_id);
    std::vector<SidebarPlaylist> out;
    for (const auto& row : pool.fetch_all(sql, db::params(profil_id)))
        out.push_back({row.get_int("id"), row.get_opt_text("rules")});
    return out;
}

std::vector<std::string> playlist_item_covers(db::Pool& pool, std::int64_t playlist_id) {
    static const std::string sql = "SELECT " + std::string(kCover) +
                                   " AS cover FROM playlist_items pi JOIN library_tracks lt ON lt.id = "
                                   "pi.library_track_id" +
                                   std::string(kCoverJoins) + " WHERE pi.playlist_id = ? AND " + std::string(kCover) +
                                   " IS NOT NULL ORDER BY pi.sort_index, pi.id" + std::string(kLimit);
    return first_column(pool.fetch_all(sql, db::params(playlist_id)));
}

std::vector<std::string> liked_covers(db::Pool& pool, std::int64_t profil_id, std::optional<std::int64_t> source_id) {
    return history_covers(pool, "track_liked", "tl", "created_at", profil_id, source_id);
}

std::vector<std::string> recent_covers(db::Pool& pool, std::int64_t profil_id, std::optional<std::int64_t> source_id) {
    return history_covers(pool, "recent_files", "rf", "last_played_at", profil_id, source_id);
}

}  // namespace tavrelo::repository::playlist
