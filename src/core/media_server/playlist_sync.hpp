#pragma once
// The playlists of a media server mirrored as local playlists of the
// server's profile after each synchronisation. The server is the
// reference: names, descriptions and items follow it; songs without a local
// track and repeated songs are kept in `remote_extra` so that a push back
// sends them unchanged; local copies of playlists gone from the server are
// deleted. Network and SQLite calls block: run on the blocking pool.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/remote/client.hpp"
#include "core/remote/remote_song.hpp"
#include "entity/media_server_row.hpp"

namespace tavrelo::helper::http {
class HttpClient;
}

namespace tavrelo::core::media_server {

struct RemotePlaylist {
    std::string remote_id;
    std::string name;  // never empty: the remote id when the server gave none
    std::optional<std::string> description;  // trimmed, not empty
    std::vector<remote::RemoteSong> songs;  // in the server's order
};

using entity::kServerPlaylistColor;
using entity::kServerPlaylistIcon;

// The user's own playlists (owner compared without ASCII case; none given
// keeps the playlist) with their songs. Throws RemoteFailure with the
// first failed request's message.
std::vector<RemotePlaylist> fetch_subsonic_playlists(const helper::http::HttpClient& http,
                                                     const remote::SubsonicClient& client,
                                                     const std::string& username);
// The user's audio playlists with their songs. Throws RemoteFailure.
std::vector<RemotePlaylist> fetch_jellyfin_playlists(const helper::http::HttpClient& http,
                                                     const remote::JellyfinClient& client);

// Where the mirrors are kept, handed in by the caller
// (service::server::stored_server_playlists makes it over the catalogue).
struct ServerPlaylistStore {
    struct Owner {
        std::int64_t profil_id = 0;
        std::string username;
    };
    // The profile that owns the mirrors and the account's user name.
    std::function<Owner()> owner;
    // One playlist in its own transaction: found by (server, remote id) or
    // created after the profile's last playlist, pinned as the server says;
    // items rewritten only when the ordered list of matched tracks changed;
    // `remote_extra` and the totals written every time. Throws the
    // database's error; then nothing of this playlist is kept.
    std::function<void(std::int64_t profil_id, const RemotePlaylist& playlist)> store;
    // Deletes the mirrors whose remote id is not among those listed.
    std::function<void(const std::unordered_set<std::string>& listed)> drop_unlisted;
};

// Reads every playlist of the server before the first write, stores each,
// then deletes the local copies the server no longer lists. Answers the
// number read (0 for a DLNA server, which has none). Throws the request's
// RemoteFailure (nothing written) or the database's error.
std::size_t import_server_playlists(const helper::http::HttpClient& http, const ServerPlaylistStore& store,
                                    const remote::RemoteClient& client);

// Creates an empty playlist named `name` (trimmed) on the server and
// answers the server's id for it: Subsonic "createPlaylist" (the id, a
// string or a number, of the reply's `playlist`), Jellyfin POST /Playlists
// (its `Id`, a string). Throws RemoteFailure: the client's messages,
// kDlnaHasNoPlaylists, kNoCreatedPlaylist for a reply without an id (the
// playlist may then exist on the server).
inline constexpr std::string_view kDlnaHasNoPlaylists = "un serveur DLNA n'a pas de playlists";
inline constexpr std::string_view kNoCreatedPlaylist = "le serveur n'a pas rendu la playlist créée";
std::string create_server_playlist(const helper::http::HttpClient& http, const remote::RemoteClient& client,
                                   std::string_view name);

}  // namespace tavrelo::core::media_server
