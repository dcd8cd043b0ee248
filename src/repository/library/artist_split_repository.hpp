#pragma once
// The SQL of the artist-split rules and of the artists' portraits as the
// split tools read them. Blocking; run on the blocking pool.

#include <string>
#include <utility>
#include <vector>

#include "entity/curation.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::repository::library {

// Every stored rule, in the order the database yields them.
std::vector<entity::ArtistSplitRule> list_split_rules(helper::database::Pool& pool);

// (normalised name, portrait path) of every artist with a non-empty portrait.
std::vector<std::pair<std::string, std::string>> list_artist_image_rows(helper::database::Pool& pool);

}  // namespace tavrelo::repository::library
