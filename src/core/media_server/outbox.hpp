#pragma once
// The replay of a server's outbox at the start of its synchronisation: the
// actions that could not reach it are sent again, oldest first, with the
// executor that sent them the first time. Blocking.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/media_server/feedback.hpp"
#include "core/remote/client.hpp"
#include "entity/media_server_row.hpp"

namespace tavrelo::helper::http {
class HttpClient;
}

namespace tavrelo::core::media_server {

// The outbox of one server as the replay reads and empties it, handed in by
// its caller (service::server::stored_outbox makes it over the catalogue).
struct ServerOutbox {
    std::int64_t server_id = 0;
    // The server's rows, oldest first; throws the database's error.
    std::function<std::vector<entity::OutboxRow>()> rows;
    // Deletes one row; throws the database's error.
    std::function<void(std::int64_t row_id)> remove;
};

// Reads the server's rows once, then sends each in id order. A row that
// gives no action, a sent one and a refused one (logged) are deleted; the
// first failure that means the server is out of reach stops the replay,
// leaves that row and the later ones, and is thrown (RemoteFailure). A
// failed read throws the database's error. Answers the number sent.
std::size_t replay_server_outbox(const helper::http::HttpClient& http, const FeedbackCatalogue& catalogue,
                                 const ServerOutbox& outbox, const remote::RemoteClient& client);

}  // namespace tavrelo::core::media_server
