#pragma once
// The SQL of album consolidation: the rows of the albums without folder,
// the merge of one album row into another, and the album's own counters.
// Every write runs on the caller's transaction; each failure is a
// std::runtime_error whose text is a French prefix and the database's
// message. Blocking.

#include <cstdint>
#include <string_view>
#include <vector>

#include "entity/curation.hpp"

namespace tavrelo::helper::database {
class Connection;
class Pool;
}

namespace tavrelo::repository::library {

// One row per track of every album whose `album_dir` is NULL (one row with
// null track columns for an album without tracks). Throws DatabaseError.
std::vector<entity::AlbumMergeTrack> list_legacy_album_rows(helper::database::Pool& pool);

// Moves the tracks, album artists and pins of `duplicate` to `kept`, then
// deletes `duplicate` (its remaining links and pins go with it through the
// foreign keys). Both are albums of one library; no counter is touched.
void merge_album_into(helper::database::Connection& db, std::string_view kept, std::string_view duplicate);

// `total_tracks` and `total_duration` of one album from its tracks.
void recount_album_totals(helper::database::Connection& db, std::string_view album_id);

// One row per track of the library's albums whose folder starts with
// `prefix` and whose title and year another such album with tracks shares
// (albums without tracks give none). Throws DatabaseError.
std::vector<entity::AlbumIdentityTrack> list_album_identity_tracks(helper::database::Pool& pool,
                                                                   std::int64_t library_id, std::string_view prefix);

// Deletes the library's albums under `prefix` that no track uses
// ("Fiches vides : …").
void delete_trackless_albums_under(helper::database::Connection& db, std::int64_t library_id,
                                   std::string_view prefix);

// The owner and type of an album ("Propriétaire de l'album : …").
void set_album_artist_and_type(helper::database::Connection& db, std::string_view album_id,
                               std::string_view artist_id, std::string_view type);

void set_album_type(helper::database::Connection& db, std::string_view album_id, std::string_view type);
void set_album_artist(helper::database::Connection& db, std::string_view album_id, std::string_view artist_id);

}  // namespace tavrelo::repository::library
