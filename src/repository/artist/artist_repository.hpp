#pragma once
// The SQL of artists as the global search reads them. Blocking: run on the
// blocking pool.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "entity/browse.hpp"
#include "repository/library/search_index_repository.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::repository::artist {

// Artists whose folded name holds the folded query and that are linked to
// a library of the profile and source (see search_tracks); each artist
// once, with one of its libraries, in the index's order.
std::vector<entity::SearchResult> search_artists(helper::database::Pool& pool, const library::SearchMatch& match,
                                                 std::int64_t limit, std::optional<std::int64_t> source_id,
                                                 std::int64_t profil_id);

}  // namespace tavrelo::repository::artist
