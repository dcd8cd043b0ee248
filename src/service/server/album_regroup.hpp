#pragma once
// Media-server albums cut into several rows (same title key and year, each
// holding some of the tracks) merged back into one album per library.

#include <cstddef>
#include <cstdint>

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::service::server {

// Merges each group of the library's remote albums that looks like one
// album in pieces, gives the kept album its owner ("Various Artists" and
// "compilation" when no album artist credits more than half the tracks),
// deletes remote albums left without tracks and recounts, in one
// transaction. Answers the groups merged; throws std::runtime_error with
// the French message, nothing kept. Blocking.
std::size_t regroup_remote_albums(helper::database::Pool& pool, std::int64_t library_id);

// The start-up regroup of every remote library, until one run over all of
// them succeeded: that run stores "1" under "remote_albums_regrouped", and
// later runs end at once. A failed library is logged and the others still
// regrouped; the marker then waits for the next launch. Never throws.
// Blocking.
void regroup_remote_libraries_once(helper::database::Pool& pool);

}  // namespace tavrelo::service::server
