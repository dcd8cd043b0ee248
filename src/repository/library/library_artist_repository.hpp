#pragma once
// The SQL of a library's artists: the artist list with live counts, one
// artist's header, and the album and track counters that the import
// recounts on its own transaction. Blocking: run on the blocking pool.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "entity/library.hpp"

namespace tavrelo::helper::database {
class Connection;
class Pool;
}

namespace tavrelo::repository::library {

// Recounts `total_albums` and `total_tracks` of every artist of the library
// and the library's `total_albums`; deletes no row. Throws DatabaseError,
// or std::runtime_error with the French text of the failing counter.
void recount_artist_totals(helper::database::Connection& db, std::int64_t library_id);

// Removes the library's artists that no track of it credits and no album of
// it names (as a fresh import of its files would not have them), and the
// pins of artists the library no longer lists. Answers the artists removed.
// Throws DatabaseError.
std::int64_t delete_trackless_artists(helper::database::Connection& db, std::int64_t library_id);

// `total_tracks` of every artist of the library alone.
void recount_artist_tracks(helper::database::Connection& db, std::int64_t library_id);
// Catalogue key (`name_normalized`) → artist id of every artist; a later
// row of the same key replaces an earlier one.
std::unordered_map<std::string, std::string> load_artist_ids_by_name(helper::database::Connection& db);
std::unordered_map<std::string, std::string> load_artist_ids_by_name(helper::database::Pool& pool);

// Makes `artist_id` the main artist of a track (no check that a row changed).
void set_track_artist(helper::database::Connection& db, std::string_view artist_id, std::string_view track_id);

// The artists of a library that still have an album or a track there, by
// name with ASCII case ignored (ties by id). A track that credits its main
// artist counts once.
std::vector<entity::ArtistSummary> list_artists(helper::database::Pool& pool, std::int64_t library_id);
// The entries of that list for the artists of `artist_ids` (a JSON array of
// artist ids) alone, in its order, read on `conn` (inside its transaction).
std::vector<entity::ArtistSummary> list_artists_among(helper::database::Connection& conn, std::int64_t library_id,
                                                      const std::string& artist_ids);

// One artist by its library-artist id or its artist id, with its figures
// over every library. Throws DatabaseError(kRowNotFound) when neither
// matches.
entity::ArtistSummary find_artist(helper::database::Pool& pool, std::string_view id);

}  // namespace tavrelo::repository::library
