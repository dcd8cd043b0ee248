#pragma once
// The artists credited on a track. Blocking: run on the blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entity/curation.hpp"

namespace tavrelo::helper::database {
class Connection;
class Pool;
}

namespace tavrelo::repository::library {

// In the order the credits were recorded, each with the artist's row in the
// credit's library (or none); credits of a vanished artist are left out.
std::vector<entity::ArtistRef> list_track_artists(helper::database::Pool& pool, std::string_view track_id);

// A track as the credit repair reads it: its main artist and its file's
// artist text.
struct TrackCredit {
    std::string id;
    std::int64_t library_id = 0;
    std::optional<std::string> artist_id;
    std::optional<std::string> artist;
};
// Every track of the library (of every library without one).
std::vector<TrackCredit> list_track_credits(helper::database::Pool& pool, std::optional<std::int64_t> library_id);
// Whether the track is already linked to the artist.
bool track_has_artist(helper::database::Connection& db, std::string_view track_id, std::string_view artist_id);

}  // namespace tavrelo::repository::library
