#pragma once
// The album and track counters of a library's artists. Runs on the caller's
// transaction. Blocking.

#include <cstdint>

namespace tavrelo::helper::database {
class Connection;
}

namespace tavrelo::repository::library {

// Recounts `total_albums` and `total_tracks` of every artist of the library
// and the library's `total_albums`; deletes no row. Throws DatabaseError,
// or std::runtime_error with the French text of the failing counter.
void recount_artist_totals(helper::database::Connection& db, std::int64_t library_id);

// `total_tracks` of every artist of the library alone.
void recount_artist_tracks(helper::database::Connection& db, std::int64_t library_id);

}  // namespace tavrelo::repository::library
