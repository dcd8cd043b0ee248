#include "repository/playlist/cover_repository.hpp"

#include <algorithm>

#include "helper/database/row_view.hpp"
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

// The covers of `sql`'s rows in their order, read until `distinct` of them
// differ (the rows after those would add nothing to a mosaic of that many).
std::vector<std::string> covers_until_distinct(db::Pool& pool, const std::string& sql,
                                               const std::vector<db::Value>& values, std::size_t distinct) {
    std::vector<std::string> out;
    std::size_t different = 0;
    auto conn = pool.acquire();
    db::for_each_view(*conn, sql, values, [&](const db::RowView& row) {
        std::string cover(row.text(0));
        if (std::find(out.begin(), out.end(), cover) == out.end()) ++different;
        out.push_back(std::move(cover));
        return different < distinct;
    });
    return out;
}

std::vector<std::string> history_covers(db::Pool& pool, std::string_view table, std::string_view alias,
                                        std::string_view order, std::int64_t profil_id,
                                        std::optional<std::int64_t> source_id, std::size_t distinct) {
    const std::string a(alias);
    // The history is read first (CROSS JOIN keeps it the outer loop, which
    // a small catalogue would otherwise give to the tracks), newest first
    // from an index, so the read ends with the rows it shows. Over every
    // source shown, equal times come in path order (the order the former
    // sort of every row gave them at a collection's size); one source's
    // rows come from its own index, equal times in the order they were
    // added (as that sort gave them).
    const std::string sql = "SELECT " + std::string(kCover) + " AS cover FROM " + std::string(table) + " " + a +
                            " CROSS JOIN library_files lf ON lf.path = " + a + ".path" +
                            " JOIN library_tracks lt ON lt.file_id = lf.id" + std::string(kCoverJoins) + " WHERE " +
                            a + ".profil_id = ? AND " + std::string(kCover) + " IS NOT NULL" +
                            source_filter_sql(alias, source_id) + " ORDER BY " + a + "." + std::string(order) +
                            " DESC, " + a + (source_id ? ".id" : ".path") + std::string(kLimit);
    return covers_until_distinct(pool, sql, db::params(profil_id), distinct);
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

std::vector<std::string> playlist_item_covers(db::Pool& pool, std::int64_t playlist_id, std::size_t distinct) {
    static const std::string sql = "SELECT " + std::string(kCover) +
                                   " AS cover FROM playlist_items pi JOIN library_tracks lt ON lt.id = "
                                   "pi.library_track_id" +
                                   std::string(kCoverJoins) + " WHERE pi.playlist_id = ? AND " + std::string(kCover) +
                                   " IS NOT NULL ORDER BY pi.sort_index, pi.id" + std::string(kLimit);
    return covers_until_distinct(pool, sql, db::params(playlist_id), distinct);
}

std::vector<std::string> liked_covers(db::Pool& pool, std::int64_t profil_id, std::optional<std::int64_t> source_id,
                                      std::size_t distinct) {
    return history_covers(pool, "track_liked", "tl", "created_at", profil_id, source_id, distinct);
}

std::vector<std::string> recent_covers(db::Pool& pool, std::int64_t profil_id, std::optional<std::int64_t> source_id,
                                       std::size_t distinct) {
    return history_covers(pool, "recent_files", "rf", "last_played_at", profil_id, source_id, distinct);
}

}  // namespace tavrelo::repository::playlist
