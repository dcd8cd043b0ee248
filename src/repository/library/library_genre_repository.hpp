#pragma once
// The SQL of the genre cards' album covers (the genres and their figures
// are counted by track_tally_repository).
// Blocking: run on the blocking pool.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "entity/browse.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::repository::library {

// (genre key, cover URL): up to four distinct covers per key, earliest
// inserted album first.
std::vector<std::pair<std::string, std::string>> list_genre_covers(helper::database::Pool& pool,
                                                                   std::int64_t library_id);
// The genre key of a name held in memory: ASCII A-Z lowered, every other
// byte kept, as the database's LOWER() does.
std::string genre_key(std::string_view name);

}  // namespace tavrelo::repository::library
