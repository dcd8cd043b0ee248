/*
 * Reads and writes the single queue_state row of a profile, and empties its queue together with
 * that row's index. What takes a Connection works inside whatever transaction the caller has open,
 * as when a new profile and its row are made together; what takes a Pool stands alone. The updates
 * insert nothing, so a profile's row has to be created before a change to it can stick.
 */
#include "repository/queue/queue_state_repository.hpp"

#include "entity/record/record.hpp"
#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::queue {

namespace db = helper::database;

namespace {

constexpr std::string_view kGetState = R"(
            SELECT qs.profil_id, qs.current_index, qs.is_shuffled, qs.repeat_mode
            FROM queue_state qs
            WHERE qs.profil_id = ?
            LIMIT 1
            )";

constexpr std::string_view kSetShuffled = R"(
            UPDATE queue_state
            SET is_shuffled = ?
            WHERE profil_id = ?
            )";

constexpr std::string_view kSetIndex = R"(
            UPDATE queue_state
            SET current_index = ?
            WHERE profil_id = ?
            )";

constexpr std::string_view kSetRepeatMode = R"(
            UPDATE queue_state
            SET repeat_mode = ?
            WHERE profil_id = ?
            )";

// Names profil_id alone, so the other columns start from the table's defaults.
constexpr std::string_view kCreateState = "INSERT OR IGNORE INTO queue_state (profil_id) VALUES (?)";
// NOT IN matches nothing once its subquery yields a NULL, so this relies on queue_state holding no
// NULL profil_id.
constexpr std::string_view kCreateMissingStates =
    "INSERT OR IGNORE INTO queue_state (profil_id) SELECT id FROM profil WHERE id NOT IN (SELECT profil_id FROM "
    "queue_state)";

// -1 leaves no entry current, so the index cannot point at rows that are about to be deleted.
constexpr std::string_view kResetIndex = "UPDATE queue_state SET current_index = -1 WHERE profil_id = ?";
constexpr std::string_view kDeleteTracks = "DELETE FROM queue_tracks WHERE profil_id = ?";

}  // namespace

entity::QueueState get_queue_state(Connection& conn, std::int64_t profil_id) {
    return entity::record::from_row<entity::QueueState>(conn.fetch_one(kGetState, db::params(profil_id)));
}

void create_queue_state(Connection& conn, std::int64_t profil_id) { conn.execute(kCreateState, db::params(profil_id)); }

std::int64_t create_missing_queue_states(Pool& pool) { return pool.execute(kCreateMissingStates); }

void update_queue_state_shuffled(Pool& pool, std::int64_t profil_id, bool is_shuffled) {
    pool.execute(kSetShuffled, db::params(is_shuffled, profil_id));
}

void update_queue_state_index(Pool& pool, std::int64_t profil_id, std::int32_t current_index) {
    // Values follow the order of the placeholders, the new one before the profile. Both are
    // integers: swapped, they would still compile and change another profile's row.
    pool.execute(kSetIndex, db::params(current_index, profil_id));
}

void update_queue_state_repeat_mode(Pool& pool, std::int64_t profil_id, std::string_view repeat_mode) {
    pool.execute(kSetRepeatMode, db::params(repeat_mode, profil_id));
}

void clear_queue(Pool& pool, std::int64_t profil_id) {
    auto conn = pool.acquire();
    conn->transaction(
        [profil_id](db::Connection& c) {
            // Both statements go through c, the connection that holds the transaction; run on the
            // pool, they would not be covered by its rollback.
            c.execute(kResetIndex, db::params(profil_id));
            c.execute(kDeleteTracks, db::params(profil_id));
        },
        true);
}

}  // namespace tavrelo::repository::queue
