#pragma once
// Running a rule tree over the catalogue: the tracks it selects, shaped as
// playlist rows, and their number. Blocking (one statement on the pool):
// run on the blocking pool. Failures throw RuleError with the French text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "repository/smart_playlist/compiler.hpp"
#include "entity/profile.hpp"

namespace tavrelo::helper::database {
class Connection;
class Pool;
}  // namespace tavrelo::helper::database

namespace tavrelo::repository::smart_playlist {

// Rows returned when the tree's own limit sets no count.
inline constexpr std::int64_t kDefaultRowCap = 5000;

// Registers kLowerFunction on a new connection (the pool's on_open hook).
void register_sql_functions(helper::database::Connection& connection);

// `source`: absent = every library, 0 = local libraries, else that server's.
std::vector<entity::PlaylistTrack> run_smart_playlist_query(helper::database::Pool& pool,
                                                            const entity::SmartRules& rules,
                                                            std::int64_t playlist_id,
                                                            std::optional<std::int64_t> source);
// The number of matching tracks; the tree's limit is not applied.
std::int64_t count_smart_playlist_tracks(helper::database::Pool& pool, const entity::SmartRules& rules,
                                         std::optional<std::int64_t> source);

// How long a count of a rule tree that reads the clock ("in the last N
// days") is kept.
inline constexpr std::int64_t kTimeRelativeCountSeconds = 60;

// The count of smart playlist `playlist_id` with its stored rules text, kept
// in smart_playlist_counts while the catalogue, the rules and the source stay
// as they were; counted (and kept) again otherwise. Throws RuleError.
std::int64_t kept_smart_playlist_count(helper::database::Pool& pool, std::int64_t playlist_id,
                                       const std::string& rules_text, std::optional<std::int64_t> source);

}  // namespace tavrelo::repository::smart_playlist
