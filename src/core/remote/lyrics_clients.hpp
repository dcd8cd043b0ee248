#pragma once
// The media-server calls the lyrics look-up makes, over the stored
// accounts' own clients.

#include <cstdint>
#include <functional>

#include "core/lyrics/server_lyrics.hpp"
#include "core/remote/client.hpp"

namespace tavrelo::core::remote {

// The client of stored account `server_id`, read through the pool; the
// store is the caller's (service::server::media_server_lyrics_clients).
using AccountClientLoader = std::function<RemoteClient(helper::database::Pool& pool, std::int64_t server_id)>;

// Subsonic and Jellyfin GETs for stored account ids: the account's client
// is loaded afresh through `load` for each call; a failure answers its text.
lyrics::ServerLyricsClients media_server_lyrics_clients(AccountClientLoader load);

}  // namespace tavrelo::core::remote
