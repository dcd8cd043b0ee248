#pragma once
// The SQL of the genre cards of a library: the genres with their counts,
// their album covers and their leading artists, each one grouped statement.
// Blocking: run on the blocking pool.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "entity/browse.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::repository::library {

// `tagged` (one row per track of library ?1 with a genre) and `names` (the
// most frequent written form of each genre key), to be preceded by "WITH ".
extern const std::string_view kGenreBase;

// Genres by track count, most first; `covers` and `top_artists` left empty.
std::vector<entity::LibraryOverview> list_genres(helper::database::Pool& pool, std::int64_t library_id);
// (genre key, cover URL): up to four distinct covers per key, earliest
// inserted album first.
std::vector<std::pair<std::string, std::string>> list_genre_covers(helper::database::Pool& pool,
                                                                   std::int64_t library_id);
// (genre key, artist name): up to three main artists per key, most tracks
// first, ties by name.
std::vector<std::pair<std::string, std::string>> list_genre_top_artists(helper::database::Pool& pool,
                                                                        std::int64_t library_id);

// The genre key of a name held in memory: ASCII A-Z lowered, every other
// byte kept, as the database's LOWER() does.
std::string genre_key(std::string_view name);

}  // namespace tavrelo::repository::library
