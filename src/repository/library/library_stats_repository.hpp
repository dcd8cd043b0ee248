#pragma once
// The statements of the statistics page of a library that are not read in
// the pass of track_tally_repository.
// Blocking: run on the blocking pool. Each throws DatabaseError.

#include <cstdint>
#include <vector>

#include "entity/browse.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::repository::library {

std::int64_t count_stats_albums(helper::database::Pool& pool, std::int64_t library_id);
std::vector<entity::TopPlayedTrack> list_stats_top_played(helper::database::Pool& pool, std::int64_t library_id);
// The plays of the library's tracks, those stored as integers (as the pass
// over the tracks adds them), from the play-count index.
std::int64_t sum_library_plays(helper::database::Pool& pool, std::int64_t library_id);

}  // namespace tavrelo::repository::library
