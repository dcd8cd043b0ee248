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

}  // namespace tavrelo::service::server
