#pragma once
// Whole-library figures read in one pass over the library's tracks and
// counted here, in place of one grouped statement per figure: at 100,000
// tracks each grouping pass of SQLite (temporary B-trees, a join per row)
// cost more than reading the rows once. The passes walk the tracks in
// cache-row order (idx_lt_library_cache), so their cache rows are read in
// rowid order. Each function gives the answer of the grouped statement it
// replaces. Blocking: run on the blocking pool; errors are DatabaseError.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "entity/browse.hpp"
#include "entity/browse_payload.hpp"
#include "entity/library.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::repository::library {

// One genre key of a library (ASCII-lowered genre of its tracks' cache rows,
// empty genres left out): the written form most of its tracks use (ties:
// the smallest by bytes), its tracks, distinct albums and main artists, its
// latest play, and its three main artists with most tracks (ties by name).
struct GenreFigure {
    std::string key;
    std::string name;
    std::int64_t tracks = 0;
    std::int64_t albums = 0;
    std::int64_t artists = 0;
    std::optional<std::string> last_played_at;
    std::vector<std::string> top_artists;
};

// Every genre key of the library, most tracks first, ties by key.
std::vector<GenreFigure> tally_genres(helper::database::Pool& pool, std::int64_t library_id);

// Genre key → the latest play stored as text among the library's played
// tracks of that genre (what tally_genres gives as last_played_at), read
// from the index of plays: only the played tracks are read.
std::unordered_map<std::string, std::string> genre_last_plays(helper::database::Pool& pool, std::int64_t library_id);

// The genres of the mix picker: at least `min_tracks` tracks by at least
// `min_artists` main artists, most tracks first.
std::vector<entity::MixGenre> tally_mix_genres(helper::database::Pool& pool, std::int64_t library_id,
                                               std::int64_t min_tracks, std::int64_t min_artists);

// The statistics of one pass: tracks with a file row (count, length, size,
// mean non-zero bit rate, plays), formats, hi-res and lossless counts,
// genre count and top ten genres, then from the credits the live artists
// and the top ten artists. Throws when the pass over the tracks fails; a
// failed read of the credits leaves total_artists and top_artists as given.
void tally_stats(helper::database::Pool& pool, std::int64_t library_id, entity::LibraryStats& stats);

// The album grid as JSON text: the albums of the library by
// `title_normalized` (ties by id), only those without a cover when asked,
// with the count, length and best quality of their tracks.
std::string tally_albums_json(helper::database::Pool& pool, std::int64_t library_id, bool missing_cover);
// The entries of that list for the albums of `album_ids` (a JSON array of
// album ids) alone, as a JSON array in its order, read on `conn` (inside
// its transaction).
std::string tally_albums_json_among(helper::database::Connection& conn, std::int64_t library_id, bool missing_cover,
                                    const std::string& album_ids);

}  // namespace tavrelo::repository::library
