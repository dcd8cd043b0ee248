#pragma once
// The SQL of the artist views of a library: the artist list with live
// counts and one artist's header. Blocking: run on the blocking pool.

#include <cstdint>
#include <string_view>
#include <vector>

#include "entity/library.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::repository::library {

// The artists of a library that still have an album or a track there, by
// name with ASCII case ignored. A track that credits its main artist counts
// once.
std::vector<entity::ArtistSummary> list_artists(helper::database::Pool& pool, std::int64_t library_id);

// One artist by its library-artist id or its artist id, with its figures
// over every library. Throws DatabaseError(kRowNotFound) when neither
// matches.
entity::ArtistSummary find_artist(helper::database::Pool& pool, std::string_view id);

}  // namespace tavrelo::repository::library
