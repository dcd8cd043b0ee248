#pragma once
// Composer portraits: the index the search and the composer views look
// composers up in, and the store of a portrait found (or not) for one.

#include <string>
#include <string_view>
#include <unordered_map>

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::service::library {

// Normalised name → portrait path, never with an empty path: the stored
// composer portraits, then every artist portrait, which wins for a name
// that has both. Built afresh on each call; never fails (an unreadable
// table contributes nothing). Blocking.
std::unordered_map<std::string, std::string> composer_image_index(helper::database::Pool& pool);

// Stores `image_url` ("" = searched, nothing found) under the normalised
// key of `composer_name`. Throws DatabaseError. Blocking.
void upsert_composer_image(helper::database::Pool& pool, std::string_view composer_name, std::string_view image_url);

}  // namespace tavrelo::service::library
