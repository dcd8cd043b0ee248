#include "repository/artist/artist_repository.hpp"

#include <string>

#include "helper/database/sqlite.hpp"
#include "repository/library/library_track_repository.hpp"

namespace tavrelo::repository::artist {

namespace db = helper::database;

std::vector<entity::SearchResult> search_artists(db::Pool& pool, std::string_view pattern, std::int64_t limit,
                                                 std::optional<std::int64_t> source_id, std::int64_t profil_id) {
    static const std::string sql =
        "SELECT a.id AS id, 'artist' AS result_type, a.name AS title, NULL AS subtitle,\n"
        "  a.image_url AS thumbnail_path, NULL AS path, la.library_id AS library_id\n"
        "FROM artists a\n"
        "LEFT JOIN library_artists la ON la.artist_id = a.id\n"
        "WHERE LOWER(a.name) LIKE ?1\n  AND " +
        library::profile_source_condition("la.library_id", 4, 3) + "\nGROUP BY a.id\nLIMIT ?2";
    return entity::record::from_rows<entity::SearchResult>(
        pool.fetch_all(sql, db::params(pattern, limit, source_id, profil_id)));
}

}  // namespace tavrelo::repository::artist
