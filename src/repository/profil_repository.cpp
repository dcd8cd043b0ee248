#include "repository/profil_repository.hpp"

#include "helper/database/sqlite.hpp"
#include "helper/string/artist_credit.hpp"
#include "repository/queue/queue_state_repository.hpp"

namespace tavrelo::repository {

namespace db = helper::database;

namespace {

constexpr std::string_view kFindProfil =
    "SELECT id, name, avatar, color, bio, role, is_active, created_at, updated_at FROM profil WHERE id = ? LIMIT 1";
constexpr std::string_view kListProfils =
    "SELECT id, name, avatar, color, bio, role, is_active, created_at, updated_at FROM profil WHERE is_active = 1 "
    "ORDER BY id ASC";

// The first of `rows` (id, name) whose name is `name` trimmed and ignoring
// case. The names are few, so they are compared here with the full Unicode
// lower-casing rather than SQLite's ASCII-only lower().
std::optional<std::int64_t> profil_named_among(const std::vector<db::Row>& rows, std::string_view name) {
    const std::string wanted = helper::string::rule_name_key(name);
    for (const db::Row& row : rows)
        if (helper::string::rule_name_key(row.get_text("name")) == wanted) return row.get_int("id");
    return std::nullopt;
}

// Refuses `name` when a profile other than `own_id` carries it.
void refuse_taken_profil_name(db::Connection& conn, std::string_view name, std::int64_t own_id) {
    if (profil_named_among(conn.fetch_all("SELECT id, name FROM profil WHERE id <> ?", db::params(own_id)), name))
        throw ProfilNameTaken();
}

}  // namespace

entity::Profil find_profil(Pool& pool, std::int64_t id) {
    return entity::record::from_row<entity::Profil>(pool.fetch_one(kFindProfil, db::params(id)));
}

std::optional<std::int64_t> find_profil_id_named(Pool& pool, std::string_view name) {
    return profil_named_among(pool.fetch_all("SELECT id, name FROM profil ORDER BY id"), name);
}

std::vector<entity::Profil> list_profils(Pool& pool) {
    return entity::record::from_rows<entity::Profil>(pool.fetch_all(kListProfils));
}

entity::Profil insert_profil(Pool& pool, const std::string& name, const std::optional<std::string>& avatar,
                             const std::string& color) {
    // The profile and its queue state in one transaction: its first
    // get_queue must find a queue, not a missing row.
    const std::int64_t id = pool.acquire()->transaction(
        [&](db::Connection& c) {
            refuse_taken_profil_name(c, name, 0);
            const std::int64_t made =
                c.fetch_one("INSERT INTO profil (name, avatar, color, role, is_active) VALUES (?, ?, ?, 'user', 1) "
                            "RETURNING id",
                            db::params(name, avatar, color))
                    .get_int("id");
            queue::create_queue_state(c, made);
            return made;
        },
        true);
    return find_profil(pool, id);
}

entity::Profil save_profil(Pool& pool, const entity::UpdateProfilPayload& payload) {
    pool.acquire()->transaction(
        [&](db::Connection& c) {
            refuse_taken_profil_name(c, payload.name, payload.id);
            c.execute("UPDATE profil SET name = ?, avatar = ?, color = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?",
                      db::params(payload.name, payload.avatar, payload.color, payload.id));
        },
        true);
    return find_profil(pool, payload.id);
}

void delete_profil(Pool& pool, std::int64_t id) { pool.execute("DELETE FROM profil WHERE id = ?", db::params(id)); }

}  // namespace tavrelo::repository
