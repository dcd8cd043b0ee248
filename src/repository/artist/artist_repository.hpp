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
class Connection;
class Pool;
}  // namespace tavrelo::helper::database

namespace tavrelo::repository::artist {

// Artists whose folded name holds the folded query and that are linked to
// a library of the profile and source (see search_tracks); each artist
// once, with one of its libraries, in the index's order; written as
// library::search_tracks writes them.
void search_artists(helper::database::Connection& conn, const library::SearchMatch& match, std::int64_t limit,
                    std::optional<std::int64_t> source_id, std::int64_t profil_id, entity::record::JsonWriter& into);

}  // namespace tavrelo::repository::artist
