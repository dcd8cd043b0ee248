#pragma once
// The statements on a profile's queue state row (current entry, shuffle,
// repeat mode) and the clearing of its queue. Blocking; errors are the
// database layer's DatabaseError.

#include <cstdint>
#include <string_view>

#include "entity/queue.hpp"

namespace tavrelo::helper::database {
class Connection;
class Pool;
}  // namespace tavrelo::helper::database

namespace tavrelo::repository::queue {

using helper::database::Connection;
using helper::database::Pool;

// The state row of the profile, `tracks` left empty. A profile without a
// row throws the access layer's not-found error (kRowNotFound).
entity::QueueState get_queue_state(Connection& db, std::int64_t profil_id);

// Each changes the row of the profile, if it has one; no row is a success.
void update_queue_state_shuffled(Pool& pool, std::int64_t profil_id, bool is_shuffled);
void update_queue_state_index(Pool& pool, std::int64_t profil_id, std::int32_t current_index);
void update_queue_state_repeat_mode(Pool& pool, std::int64_t profil_id, std::string_view repeat_mode);

// Makes the empty queue state row of the profile when it has none (a
// profile has a queue from its first use); an existing row is kept.
void create_queue_state(Connection& db, std::int64_t profil_id);

// The same for every profile without a row (profiles made by older
// versions); answers how many rows were made.
std::int64_t create_missing_queue_states(Pool& pool);

// One transaction: no current entry, then no entries. Shuffle and repeat
// mode keep their values.
void clear_queue(Pool& pool, std::int64_t profil_id);

}  // namespace tavrelo::repository::queue
