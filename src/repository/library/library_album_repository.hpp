#pragma once
// The SQL of the albums of a library: the album grid, one album's header,
// the album part of the global search, and the removal of albums that no
// track uses any more. Blocking.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entity/browse.hpp"
#include "entity/library.hpp"
#include "repository/library/search_index_repository.hpp"

namespace tavrelo::helper::database {
class Connection;
class Pool;
}

namespace tavrelo::repository::library {

// Deletes every album of the library that no track of the same library
// references; albums of other libraries are never touched. Answers the rows
// deleted.
std::int64_t delete_empty_albums(helper::database::Connection& db, std::int64_t library_id);

// One album's header (an entity::LibraryAlbumDetail) as JSON text. Throws
// DatabaseError(kRowNotFound) for an unknown id.
std::string find_album_json(helper::database::Pool& pool, std::string_view album_id);

// Search hits among the album titles of a profile's libraries of one
// source (see search_tracks), written as search_tracks writes them.
void search_albums(helper::database::Connection& conn, const SearchMatch& match, std::int64_t limit,
                   std::optional<std::int64_t> source_id, std::int64_t profil_id, entity::record::JsonWriter& into);

}  // namespace tavrelo::repository::library
