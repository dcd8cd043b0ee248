#pragma once
// The media-server accounts of a profile (`media_servers`): what the page
// and the synchronisation know of an account, and apart from it the few
// columns a client is built from. Keeping the credentials in a record of
// their own, which has no JSON writer at all, means no answer can carry
// them. Time stamps stay the text the database holds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entity/device.hpp"
#include "entity/record/record.hpp"
#include "helper/database/sqlite.hpp"

namespace tavrelo::entity {

struct MediaServerRow {
    std::int64_t id = 0;  // also the server id of its libraries and remote:// paths
    // "subsonic" (the column default, also for accounts older than the
    // column), "jellyfin" or "dlna"; read after ASCII lower-casing, any other
    // text meaning a Subsonic server.
    std::string kind;
    std::string name;
    std::string url;
    std::string username;
    bool enabled = true;  // a disabled account's libraries leave the selector, nothing is lost
    std::optional<std::string> server_type;
    std::optional<std::string> server_version;
    bool open_subsonic = false;
    std::string extensions;  // announced OpenSubsonic extensions, comma-separated, "" for none
    std::optional<std::string> transcode_format;  // absent: the file as the server stores it
    std::optional<std::int64_t> transcode_bitrate;
    bool pin_playlists = false;  // off by default: some servers make one playlist per album
    std::optional<std::string> device_id;  // a DLNA server's UDN, stable across address changes
    std::optional<std::string> last_sync_at;
    std::string created_at;
    // Not a column: the account's remote libraries, filled by the command
    // that answers the record.
    std::vector<ServerLibrary> libraries;
};
BOOST_DESCRIBE_STRUCT(MediaServerRow, (),
                      (id, kind, name, url, username, enabled, server_type, server_version, open_subsonic,
                       extensions, transcode_format, transcode_bitrate, pin_playlists, device_id, last_sync_at,
                       created_at, libraries))
TAVRELO_RECORD(MediaServerRow, .forms = kRow | kJsonOut, .nulls = kPermissive, .not_columns = "libraries")

// The columns a server client is built from. The credential columns are
// stored protected; they are handed on as read.
struct ServerCredentials {
    std::string kind;
    std::string url;
    std::string username;
    std::optional<std::string> token;  // for Subsonic: hex MD5 of the password and the salt
    std::optional<std::string> salt;
    std::optional<std::string> api_key;
    std::optional<std::string> user_id;  // a Jellyfin account's requests go through it
};
BOOST_DESCRIBE_STRUCT(ServerCredentials, (), (kind, url, username, token, salt, api_key, user_id))
TAVRELO_RECORD(ServerCredentials, .forms = kRow, .nulls = kPermissive)

// The colour and icon of a playlist mirrored from a media server.
inline constexpr std::string_view kServerPlaylistColor = "#0ea5e9";
inline constexpr std::string_view kServerPlaylistIcon = "material-symbols:cloud-outline-rounded";

// One action of `server_outbox` that waits for its server.
struct OutboxRow {
    std::int64_t id = 0;
    std::string action;
    std::string song_id;  // the server's id of the track or playlist
    std::optional<std::int64_t> value;
};

MediaServerRow decode_media_server_row(const helper::database::Row& row);
ServerCredentials decode_server_credentials_row(const helper::database::Row& row);

}  // namespace tavrelo::entity
