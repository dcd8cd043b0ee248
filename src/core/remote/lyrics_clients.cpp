/*
 * Gives the lyrics look-up two functions that fetch JSON from a stored account, one for Subsonic
 * and one for Jellyfin. Each call loads the client, checks its kind and sends the request;
 * exceptions derived from std::exception become the error text of the result.
 */
#include "core/remote/lyrics_clients.hpp"

#include <exception>
#include <variant>

#include "core/jellyfin/client.hpp"
#include "core/remote/client.hpp"
#include "core/subsonic/client.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/http/http_client.hpp"

namespace tavrelo::core::remote {

namespace {

template <class Client>
Client account_client(const AccountClientLoader& load, helper::database::Pool& pool, std::int64_t server_id) {
    RemoteClient client = load(pool, server_id);
    // An account of another kind fails just like an unknown one, so a Jellyfin id given to the
    // Subsonic function never sends a request.
    if (auto* wanted = std::get_if<Client>(&client)) return std::move(*wanted);
    throw RemoteFailure(std::string(kUnknownServer));
}

}  // namespace

lyrics::ServerLyricsClients media_server_lyrics_clients(AccountClientLoader load) {
    lyrics::ServerLyricsClients clients;
    // Each closure holds its own copy of the loader, since it outlives this function's parameter.
    clients.subsonic_get_json = [load](helper::database::Pool& pool, std::int64_t server_id, const std::string& method,
                                   const std::vector<std::pair<std::string, std::string>>& params)
        -> lyrics::JsonOrError {
        try {
            const auto client = account_client<SubsonicClient>(load, pool, server_id);
            // Wrapped as a JSON value to stay distinct from the plain string that reports a
            // failure.
            return boost::json::value(subsonic::subsonic_get_json(client, method, params));
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    };
    clients.jellyfin_get_json = [load](helper::database::Pool& pool, std::int64_t server_id,
                                   const std::string& path) -> lyrics::JsonOrError {
        try {
            const auto client = account_client<JellyfinClient>(load, pool, server_id);
            return jellyfin::jellyfin_get_json(helper::http::shared_http_client(), client, path);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    };
    return clients;
}

}  // namespace tavrelo::core::remote
