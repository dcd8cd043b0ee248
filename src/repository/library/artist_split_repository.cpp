#include "repository/library/artist_split_repository.hpp"

#include "entity/record/record.hpp"
#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::library {

std::vector<entity::ArtistSplitRule> list_split_rules(helper::database::Pool& pool) {
    return entity::record::from_rows<entity::ArtistSplitRule>(
        pool.fetch_all("SELECT name, decision, parts, source, run_id, updated_at FROM artist_split_rules"));
}

std::vector<std::pair<std::string, std::string>> list_artist_image_rows(helper::database::Pool& pool) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& row : pool.fetch_all("SELECT name_normalized, image_url FROM artists WHERE image_url IS NOT NULL "
                                          "AND image_url <> ''"))
        out.emplace_back(row.get_text("name_normalized"), row.get_text("image_url"));
    return out;
}

}  // namespace tavrelo::repository::library
