#include "repository/library/composer_repository.hpp"

#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;

std::vector<std::pair<std::string, std::string>> list_composer_images(db::Pool& pool) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& row : pool.fetch_all("SELECT name_key, image_url FROM composer_images"))
        out.emplace_back(row.get_text("name_key"), row.get_text("image_url"));
    return out;
}

void upsert_composer_image_row(db::Pool& pool, std::string_view name_key, std::string_view image_url) {
    pool.execute(
        "INSERT INTO composer_images (name_key, image_url) VALUES (?, ?)\n"
        "             ON CONFLICT(name_key) DO UPDATE SET image_url = excluded.image_url, updated_at = "
        "CURRENT_TIMESTAMP",
        db::params(name_key, image_url));
}

}  // namespace tavrelo::repository::library
