/*
 * Gives the core client builder a callback that reads the account's credentials, so that a failed
 * read happens inside the builder and is reported its way. The lyrics clients come through the
 * pool overload, which holds a connection just while one client is built.
 */
#include "service/server/server_client.hpp"

#include "core/remote/lyrics_clients.hpp"
#include "helper/database/sqlite.hpp"
#include "repository/media_server_repository.hpp"

namespace tavrelo::service::server {

core::remote::RemoteClient load_server_client(helper::database::Connection& db, std::int64_t server_id) {
    return core::remote::load_server_client([&] { return repository::get_server_credentials(db, server_id); });
}

core::remote::RemoteClient load_server_client(helper::database::Pool& pool, std::int64_t server_id) {
    auto conn = pool.acquire();
    return load_server_client(*conn, server_id);
}

core::lyrics::ServerLyricsClients media_server_lyrics_clients() {
    return core::remote::media_server_lyrics_clients(
        [](helper::database::Pool& pool, std::int64_t server_id) { return load_server_client(pool, server_id); });
}

}  // namespace tavrelo::service::server
