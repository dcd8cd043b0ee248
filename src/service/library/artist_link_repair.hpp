#pragma once
// Rebuilding the links between tracks and artists from the artist tags
// already stored in the file cache, under the artist-split rules in force:
// after a change of the rules, or when links were lost. Adds and corrects
// only; never removes a link or an artist. Blocking: run on the blocking pool.

#include <cstdint>
#include <optional>

#include "entity/report_payload.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::service::library {

using entity::ArtistLinkRepairReport;

// Over the tracks of one library, or of every library for none. The whole
// run is one transaction: a failure changes nothing and throws
// std::runtime_error with the French text of the failing step.
ArtistLinkRepairReport repair_artist_links(helper::database::Pool& pool, std::optional<std::int64_t> library_id);

}  // namespace tavrelo::service::library
