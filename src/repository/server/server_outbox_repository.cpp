/*
 * Holds a queue of actions per media server: rows are appended, listed in the order they were
 * added, and removed by id or by kind. Queueing merges nothing, so a caller that wants a single
 * pending action of a kind for a song has to call delete_outbox_kind first.
 */
#include "repository/server/server_outbox_repository.hpp"

#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::server {

namespace db = helper::database;

// Removes however many rows match all three values; other actions on the same song stay queued.
void delete_outbox_kind(db::Pool& pool, std::int64_t server_id, std::string_view song_id, std::string_view action) {
    pool.execute("DELETE FROM server_outbox WHERE server_id = ? AND song_id = ? AND action = ?",
                 db::params(server_id, song_id, action));
}

void queue_outbox_action(db::Pool& pool, std::int64_t server_id, std::string_view action, std::string_view song_id,
                         std::optional<std::int64_t> value) {
    // A missing value is bound as NULL, which list_outbox reads back as none, so it stays distinct
    // from a value of 0.
    pool.execute("INSERT INTO server_outbox (server_id, action, song_id, value) VALUES (?, ?, ?, ?)",
                 {db::Value{server_id}, db::to_value(action), db::to_value(song_id),
                  value ? db::Value{*value} : db::Value{nullptr}});
}

std::vector<OutboxRow> list_outbox(db::Pool& pool, std::int64_t server_id) {
    std::vector<OutboxRow> rows;
    for (const db::Row& row : pool.fetch_all(
             "SELECT id, action, song_id, value FROM server_outbox WHERE server_id = ? ORDER BY id",
             db::params(server_id))) {
        // A value of another storage class (text, real) counts as missing.
        std::optional<std::int64_t> value;
        if (const auto* c = row.find("value"); c && std::holds_alternative<std::int64_t>(c->value))
            value = std::get<std::int64_t>(c->value);
        rows.push_back({row.get_int("id"), row.get_text("action"), row.get_text("song_id"), value});
    }
    return rows;
}

void delete_outbox_row(db::Pool& pool, std::int64_t id) {
    pool.execute("DELETE FROM server_outbox WHERE id = ?", db::params(id));
}

}  // namespace tavrelo::repository::server
