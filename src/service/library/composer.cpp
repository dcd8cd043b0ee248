#include "service/library/composer.hpp"

#include "helper/database/sqlite.hpp"
#include "helper/string/name_key.hpp"
#include "repository/library/composer_repository.hpp"
#include "service/library/artist_split.hpp"

namespace tavrelo::service::library {

std::unordered_map<std::string, std::string> composer_image_index(helper::database::Pool& pool) {
    std::unordered_map<std::string, std::string> index;
    try {
        for (auto& [key, url] : repository::library::list_composer_images(pool))
            if (!url.empty()) index.insert_or_assign(std::move(key), std::move(url));
    } catch (const helper::database::DatabaseError&) {
    }
    for (auto& [key, url] : list_artist_images(pool)) index.insert_or_assign(key, std::move(url));
    return index;
}

void upsert_composer_image(helper::database::Pool& pool, std::string_view composer_name, std::string_view image_url) {
    repository::library::upsert_composer_image_row(pool, helper::string::normalize_name(composer_name), image_url);
}

}  // namespace tavrelo::service::library
