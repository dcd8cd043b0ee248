#pragma once
// Lyrics of a `remote://` track from its own media server: OpenSubsonic
// structured lyrics (getLyricsBySongId), Subsonic plain lyrics (getLyrics)
// or a Jellyfin item's lyrics, turned into the texts the lyrics cache holds.
// Never fails: every problem means "no lyrics here", some leave a warning.
// Blocking: run on the blocking pool.
// Log target: tavrelo_lib::service::external_server::track_service.

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "entity/media_server_row.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::core::lyrics {

// Exactly one of the two is present.
struct ServerLyrics {
    std::optional<std::string> plain;
    std::optional<std::string> synced;
};

// How a server is asked, given by the media-server clients: the JSON
// object of the Subsonic envelope, or the parsed Jellyfin body, or the
// client's error text ("élément introuvable sur le serveur" for a Jellyfin
// 404). An empty function means no client can be built for the server.
using JsonOrError = std::variant<boost::json::value, std::string>;
struct ServerLyricsClients {
    std::function<JsonOrError(helper::database::Pool&, std::int64_t server_id, const std::string& method,
                              const std::vector<std::pair<std::string, std::string>>& params)>
        subsonic_get_json;
    std::function<JsonOrError(helper::database::Pool&, std::int64_t server_id, const std::string& path)>
        jellyfin_get_json;
};
// Installs the clients (once at start, or by a test); thread-safe.
void set_server_lyrics_clients(ServerLyricsClients clients);

// The stored account of a server id, none when there is none; it may throw
// when the store cannot be read (counted as none).
using MediaServerLookup = std::function<std::optional<entity::MediaServerRow>(std::int64_t server_id)>;

// The track's server, when the path is `remote://` and the server (found by
// `find_server`) is enabled, Subsonic or Jellyfin; DLNA servers are not asked.
std::optional<ServerLyrics> fetch_server_lyrics(helper::database::Pool& pool, const std::string& path,
                                                const std::string& artist, const std::string& title,
                                                const MediaServerLookup& find_server);

// The converters of the server answers.
std::optional<ServerLyrics> parse_subsonic_structured_lyrics(const boost::json::value& reply);
std::optional<ServerLyrics> parse_subsonic_plain_lyrics(const boost::json::value& reply);
std::optional<ServerLyrics> parse_jellyfin_lyrics(const boost::json::value& reply);

// Whether the comma-separated OpenSubsonic extensions name "songLyrics".
bool offers_song_lyrics(const std::string& extensions);

}  // namespace tavrelo::core::lyrics
