#pragma once
// The SQL of media-server accounts as the server commands change them: the
// account row written by a login, its settings, the libraries made from its
// folders and its removal with everything that names it; and the rows other
// tables keep by path for files that left a media-server library. Blocking.
// Errors are DatabaseError.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "entity/device.hpp"

namespace tavrelo::helper::database {
class Connection;
class Pool;
}

namespace tavrelo::repository::server {

// For each path in order, deletes its rows from `queue_tracks`,
// `track_liked`, `offline_tracks` and `library_cache`, in that order. Stops
// at the first failing statement and throws its DatabaseError; statements
// already run are not undone here.
void purge_server_paths(helper::database::Connection& db, const std::vector<std::string>& paths);

// The profile that owns server `server_id`; none when no such server
// exists. Throws DatabaseError.
std::optional<std::int64_t> get_server_profil_id(helper::database::Pool& pool, std::int64_t server_id);

// Stores the time of the server's last catalogue synchronisation. Throws
// DatabaseError.
void stamp_server_sync(helper::database::Pool& pool, std::int64_t server_id);

// Stores whether the server's imported playlists are pinned and pins or
// unpins every one of them, in one transaction: both change or neither.
// Throws DatabaseError.
void set_server_pin_playlists(helper::database::Pool& pool, std::int64_t server_id, bool pin);

// What a successful login writes. The credential columns arrive already
// protected; the password is never among them.
struct MediaServerLogin {
    std::int64_t profil_id = 0;
    std::string name;
    std::string url;
    std::string username;
    std::optional<std::string> token;
    std::optional<std::string> salt;
    std::optional<std::string> api_key;
    std::optional<std::string> user_id;
    std::string kind;
    std::optional<std::string> server_type;
    std::optional<std::string> server_version;
    bool open_subsonic = false;
    std::string extensions;
    std::optional<std::string> device_id;
};

// Inserts the account, or revives the one with the same profile, URL,
// user name and kind: credentials and facts refreshed, enabled again; its
// id, name, transcoding, pin, last sync and creation kept. Answers the id,
// or none (nothing changed) when that account is of another kind: a server
// never turns into another.
std::optional<std::int64_t> upsert_media_server(helper::database::Pool& pool, const MediaServerLogin& login);

// Single updates; an unknown id changes nothing.
void rename_media_server(helper::database::Pool& pool, std::int64_t server_id, std::string_view name);
void set_media_server_enabled(helper::database::Pool& pool, std::int64_t server_id, bool enabled);
void set_media_server_transcode(helper::database::Pool& pool, std::int64_t server_id,
                                const std::optional<std::string>& format, std::optional<std::int64_t> bitrate);
void store_server_device_id(helper::database::Pool& pool, std::int64_t server_id, std::string_view device_id);
void store_server_url(helper::database::Pool& pool, std::int64_t server_id, std::string_view url);

// One library per folder that no library of the server mirrors yet, named
// after the folder and made unique in the profile (compared lower-cased):
// "Music", "Music (Home)", "Music (Home) 3", ...; then the profile gets a
// default library if it has none. Libraries made before a failure stay.
void create_server_libraries(helper::database::Pool& pool, std::int64_t profil_id, std::int64_t server_id,
                             std::string_view server_name, const std::vector<entity::IdName>& folders);

// The first path of server `server_id` ("remote://<id>/") and the first
// text after all of them ("remote://<id>0"): the half-open range of its
// paths, built from the decimal id alone.
std::pair<std::string, std::string> server_path_range(std::int64_t server_id);

// Removes the account and what names it, in one transaction: its libraries
// (their playlists detached and kept) with their cascades, the liked
// tracks, history and playlists whose source it is, the queue, offline and
// cache rows under its path prefix. `server_id` must be positive.
void delete_server(helper::database::Pool& pool, std::int64_t server_id);

}  // namespace tavrelo::repository::server
