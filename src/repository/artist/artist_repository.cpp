/*
 * Searches artists through the text index and streams the hits to the JSON writer, sharing its
 * match condition, profile filter and output step with the library searches.
 */
#include "repository/artist/artist_repository.hpp"

#include <string>

#include "entity/record/row_stream.hpp"
#include "helper/database/sqlite.hpp"
#include "repository/library/library_track_repository.hpp"

namespace tavrelo::repository::artist {

namespace db = helper::database;

void search_artists(db::Connection& conn, const library::SearchMatch& match, std::int64_t limit,
                    std::optional<std::int64_t> source_id, std::int64_t profil_id, entity::record::JsonWriter& into) {
    // An artist linked to several libraries of the profile comes once, with
    // one of them.
    const auto sql_for = [](bool phrase) {
        // CROSS JOIN makes SQLite keep the written join order, index first. Grouping by the index
        // row folds an artist found in two libraries into one hit. The numbers 4, 3 and ?2 follow
        // the order of the bound values below: match, limit, source, profile.
        return "SELECT a.id AS id, 'artist' AS result_type, a.name AS title, NULL AS subtitle,\n"
               "  a.image_url AS thumbnail_path, NULL AS path, la.library_id AS library_id\n"
               "FROM search_artist_text s\n"
               "CROSS JOIN artists a ON a.id = s.ref\n"
               "CROSS JOIN library_artists la ON la.artist_id = a.id\n"
               "WHERE " +
               library::search_match_condition({phrase, {}}, "search_artist_text", "s", "name") + "\n  AND " +
               library::profile_source_condition("la.library_id", 4, 3) +
               "\nGROUP BY s.rowid\nORDER BY s.rowid\nLIMIT ?2";
    };
    // Both texts are built once, on the first call; false picks entry 0 and true entry 1.
    static const std::string sql[2] = {sql_for(false), sql_for(true)};
    library::write_search_hits(conn, sql[match.phrase], db::params(match.value, limit, source_id, profil_id), into);
}

}  // namespace tavrelo::repository::artist
