#pragma once
// The SQL of the playlists mirrored from a media server: one mirror written
// in its own transaction, the server's owner read, the mirrors the server no
// longer lists deleted. Blocking; failures throw the database's error.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::repository::server {

// One server playlist as its mirror is written: `paths[i]` is the local
// path of the server's song `song_ids[i]`, in the server's order.
struct ServerPlaylistMirror {
    std::string remote_id;
    std::string name;
    std::optional<std::string> description;
    std::vector<std::string> paths;
    std::vector<std::string> song_ids;
};

// Found by (server, remote id) or created after the profile's last
// playlist, pinned as the server says; items rewritten only when the ordered
// list of matched tracks changed; `remote_extra` (the songs without a local
// track, and repeated ones) and the totals written every time. On a failure
// nothing of this playlist is kept.
void store_server_playlist(helper::database::Pool& pool, std::int64_t profil_id, std::int64_t server_id,
                           const ServerPlaylistMirror& playlist);

// The profile that owns the server's mirrors and the account's user name.
struct ServerPlaylistOwner {
    std::int64_t profil_id = 0;
    std::string username;
};
ServerPlaylistOwner server_playlist_owner(helper::database::Pool& pool, std::int64_t server_id);

// Deletes the server's mirrors whose remote id is not in `kept`; a mirror
// that cannot be deleted stays for the next synchronisation.
void delete_unlisted_server_playlists(helper::database::Pool& pool, std::int64_t server_id,
                                      const std::unordered_set<std::string>& kept);

// What a local playlist says of its server: the server's id (none for a
// playlist of this library alone) and the songs without a local track it
// keeps (`remote_extra`, a JSON text). None when no playlist has that id.
struct RemotePlaylistHead {
    std::optional<std::int64_t> server_id;
    std::optional<std::string> remote_extra;
};
std::optional<RemotePlaylistHead> find_remote_playlist_head(helper::database::Pool& pool, std::int64_t playlist_id);

// The local paths of a playlist's items, in the playlist's order.
std::vector<std::string> list_playlist_item_paths(helper::database::Pool& pool, std::int64_t playlist_id);

}  // namespace tavrelo::repository::server
