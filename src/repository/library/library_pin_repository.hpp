#pragma once
// The SQL of the albums and artists pinned to the sidebar of a library.
// One position sequence per library serves both kinds. Blocking: run on
// the blocking pool.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "entity/browse.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::repository::library {

// The pins of a library in pin order (position, creation, id), without the
// pins whose album or artist row is gone, as the JSON array of their
// entity::LibraryPinItem.
std::string list_library_pins_json(helper::database::Pool& pool, std::int64_t library_id);

bool library_has_album(helper::database::Pool& pool, std::string_view album_id, std::int64_t library_id);
// Whether the artist has its link row in the library.
bool library_has_artist(helper::database::Pool& pool, std::string_view artist_id, std::int64_t library_id);

// A new pin goes after every pin of the library; pinning again keeps the
// existing pin and its place.
void insert_album_pin(helper::database::Pool& pool, std::int64_t library_id, std::string_view album_id);
void insert_artist_pin(helper::database::Pool& pool, std::int64_t library_id, std::string_view artist_id);

void delete_album_pin(helper::database::Pool& pool, std::int64_t library_id, std::string_view album_id);
void delete_artist_pin(helper::database::Pool& pool, std::int64_t library_id, std::string_view artist_id);

}  // namespace tavrelo::repository::library
