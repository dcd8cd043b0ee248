#pragma once
// The SQL of `composer_images`: portraits of composers that have no artist
// row. Blocking; run on the blocking pool.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::repository::library {

// Every (name key, portrait path) row; a path "" records a search without result.
std::vector<std::pair<std::string, std::string>> list_composer_images(helper::database::Pool& pool);

// Stores the portrait of `name_key`, replacing an earlier one and its time.
void upsert_composer_image_row(helper::database::Pool& pool, std::string_view name_key, std::string_view image_url);

}  // namespace tavrelo::repository::library
