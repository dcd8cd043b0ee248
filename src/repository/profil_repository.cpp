#include "repository/profil_repository.hpp"

#include "helper/database/sqlite.hpp"
#include "repository/queue/queue_state_repository.hpp"

namespace tavrelo::repository {

namespace db = helper::database;

namespace {

constexpr std::string_view kFindProfil =
    "SELECT id, name, avatar, color, bio, role, is_active, created_at, updated_at FROM profil WHERE id = ? LIMIT 1";
constexpr std::string_view kListProfils =
    "SELECT id, name, avatar, color, bio, role, is_active, created_at, updated_at FROM profil WHERE is_active = 1 "
    "ORDER BY id ASC";

}  // namespace

entity::Profil find_profil(Pool& pool, std::int64_t id) {
    return entity::record::from_row<entity::Profil>(pool.fetch_one(kFindProfil, db::params(id)));
}

std::vector<entity::Profil> list_profils(Pool& pool) {
    return entity::record::from_rows<entity::Profil>(pool.fetch_all(kListProfils));
}

entity::Profil insert_profil(Pool& pool, const std::string& name, const std::optional<std::string>& avatar,
                             const std::string& color) {
    // The profile and its queue state in one transaction: its first
    // get_queue must find a queue, not a missing row.
    auto conn = pool.acquire();
    std::int64_t id = conn->transaction([&](db::Connection& tx) {
        std::int64_t made = tx.fetch_one(
                                    "INSERT INTO profil (name, avatar, color, role, is_active) VALUES (?, ?, ?, 'user', "
                                    "1) RETURNING id",
                                    db::params(name, avatar, color))
                                .get_int("id");
        queue::create_queue_state(tx, made);
        return made;
    });
    return find_profil(pool, id);
}

entity::Profil save_profil(Pool& pool, const entity::UpdateProfilPayload& payload) {
    pool.execute("UPDATE profil SET name = ?, avatar = ?, color = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?",
                 db::params(payload.name, payload.avatar, payload.color, payload.id));
    return find_profil(pool, payload.id);
}

void delete_profil(Pool& pool, std::int64_t id) { pool.execute("DELETE FROM profil WHERE id = ?", db::params(id)); }

}  // namespace tavrelo::repository
