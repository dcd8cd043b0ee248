#pragma once
// The media-server calls the lyrics look-up makes, over the stored
// accounts' own clients.

#include "core/lyrics/server_lyrics.hpp"

namespace tavrelo::core::remote {

// Subsonic and Jellyfin GETs for stored account ids: the account's client
// is loaded afresh for each call; a failure answers its text.
lyrics::ServerLyricsClients media_server_lyrics_clients();

}  // namespace tavrelo::core::remote
