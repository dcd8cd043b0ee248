#pragma once
// The artists credited on a track. Blocking: run on the blocking pool.

#include <string_view>
#include <vector>

#include "entity/curation.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::repository::library {

// In the order the credits were recorded, each with the artist's row in the
// credit's library (or none); credits of a vanished artist are left out.
std::vector<entity::ArtistRef> list_track_artists(helper::database::Pool& pool, std::string_view track_id);

}  // namespace tavrelo::repository::library
