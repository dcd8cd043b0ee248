#pragma once
// The statements of the play history (`recent_files`), one row per profile
// and path. Blocking; errors are the database layer's DatabaseError.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "entity/queue.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::repository::recent {

using helper::database::Pool;

// The most recent entries the listing gives.
inline constexpr int kRecentFilesLimit = 50;

// One upsert: a first play makes the row (count 1, position 0), a further
// one renews its time and cache id, resets its position and counts it; the
// row keeps its id and source.
void record_play(Pool& pool, std::int64_t profil_id, std::string_view path, std::int64_t source_id);

// Stores the position of an existing row; no row changes nothing.
void save_position(Pool& pool, std::int64_t profil_id, std::string_view path, double position);

// The profile's newest entries with their cache row and liked flag: of one
// source, or without one of this computer and of enabled media servers.
std::vector<entity::RecentFile> list_recent_files(Pool& pool, std::int64_t profil_id,
                                                  std::optional<std::int64_t> source_id);

void remove_recent_file(Pool& pool, std::int64_t profil_id, std::string_view path);
// Every entry of the profile, or those of one source.
void clear_recent_files(Pool& pool, std::int64_t profil_id, std::optional<std::int64_t> source_id);

}  // namespace tavrelo::repository::recent
