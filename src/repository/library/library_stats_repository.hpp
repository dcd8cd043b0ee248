#pragma once
// The statements of the statistics page of a library, one per figure.
// Blocking: run on the blocking pool. Each throws DatabaseError.

#include <cstdint>
#include <vector>

#include "entity/browse.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::repository::library {

// Tracks with a file row, their length, size, mean non-zero bit rate and
// plays; fills those five fields of `stats`.
void read_stats_totals(helper::database::Pool& pool, std::int64_t library_id, entity::LibraryStats& stats);
std::int64_t count_stats_albums(helper::database::Pool& pool, std::int64_t library_id);
// Artists linked to the library that a track, credit or album there names.
std::int64_t count_live_artists(helper::database::Pool& pool, std::int64_t library_id);
std::int64_t count_stats_genres(helper::database::Pool& pool, std::int64_t library_id);
std::vector<entity::NameCount> list_stats_formats(helper::database::Pool& pool, std::int64_t library_id);
std::int64_t count_stats_hires(helper::database::Pool& pool, std::int64_t library_id);
std::int64_t count_stats_lossless(helper::database::Pool& pool, std::int64_t library_id);
std::vector<entity::NameCount> list_stats_top_genres(helper::database::Pool& pool, std::int64_t library_id);
std::vector<entity::NameCount> list_stats_top_artists(helper::database::Pool& pool, std::int64_t library_id);
std::vector<entity::TopPlayedTrack> list_stats_top_played(helper::database::Pool& pool, std::int64_t library_id);

}  // namespace tavrelo::repository::library
