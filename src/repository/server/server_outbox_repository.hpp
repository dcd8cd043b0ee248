#pragma once
// The SQL of `server_outbox`: the actions that could not reach their media
// server, kept in id order until the next synchronisation of that server.
// One statement per call, on the pool, outside any transaction; failures
// throw the database's error. Blocking.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entity/media_server_row.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::repository::server {

using entity::OutboxRow;

void delete_outbox_kind(helper::database::Pool& pool, std::int64_t server_id, std::string_view song_id,
                        std::string_view action);
void queue_outbox_action(helper::database::Pool& pool, std::int64_t server_id, std::string_view action,
                         std::string_view song_id, std::optional<std::int64_t> value);
// The server's rows, oldest first.
std::vector<OutboxRow> list_outbox(helper::database::Pool& pool, std::int64_t server_id);
void delete_outbox_row(helper::database::Pool& pool, std::int64_t id);

}  // namespace tavrelo::repository::server
