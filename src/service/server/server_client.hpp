#pragma once
// The client of a stored media-server account, read from the catalogue: the
// engines build a client from a row they are handed
// (core::remote::load_server_client); this is that row read from
// `media_servers`. Blocking.

#include <cstdint>

#include "core/lyrics/server_lyrics.hpp"
#include "core/remote/client.hpp"

namespace tavrelo::helper::database {
class Connection;
class Pool;
}

namespace tavrelo::service::server {

// The client of account `server_id`, with the failures of
// core::remote::load_server_client (a failed read: RemoteFailure with the
// database's text).
core::remote::RemoteClient load_server_client(helper::database::Connection& db, std::int64_t server_id);
core::remote::RemoteClient load_server_client(helper::database::Pool& pool, std::int64_t server_id);

// The server lyrics' Subsonic and Jellyfin GETs, each with the account's
// client read afresh from the catalogue.
core::lyrics::ServerLyricsClients media_server_lyrics_clients();

}  // namespace tavrelo::service::server
