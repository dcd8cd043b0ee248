#pragma once
// The Jellyfin REST API as the media-server features speak it: request
// URLs from the account's base URL, the "MediaBrowser" authorization header
// with this computer's identity, replies read into a JSON value or one
// French message, and the URLs fetched without the header (streams,
// images). Network calls block: run them on the blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "core/remote/client.hpp"
#include "helper/http/form_encoding.hpp"
#include "version.hpp"

namespace tavrelo::helper::http {
class HttpClient;
struct Result;
}  // namespace tavrelo::helper::http

namespace tavrelo::core::jellyfin {

using remote::JellyfinClient;
using remote::ServerInfo;
using QueryPairs = helper::http::FormPairs;

inline constexpr std::string_view kClientVersion = kAppVersion;

// Trimmed, trailing "/" removed, one final "/web" (ASCII case ignored) cut,
// trailing "/" removed again.
std::string normalize_jellyfin_base_url(std::string_view address);

// $COMPUTERNAME, else $HOSTNAME (each when valid UTF-8, used as read), else
// the computer's own name, else "ordinateur". Read again at every call.
std::string jellyfin_device_name();
// The hex MD5 of "tavrelo-" + the device name.
std::string jellyfin_device_id(std::string_view device_name);

// MediaBrowser Client="Tavrelo", Device="…", DeviceId="…", Version="<kClientVersion>"
// and, with a token, `, Token="…"`; each value percent-encoded.
std::string jellyfin_authorization_header(const std::optional<std::string>& token);

// One id as a path segment: percent-encoded, so that "/", "%", "?" or a
// lone "." never change which resource is asked for.
std::string jellyfin_path_segment(std::string_view id);

// base + path parsed as an absolute URL, the pairs form-encoded after any
// query already there. Throws RemoteFailure with the parser's description.
std::string jellyfin_request_url(std::string_view base_url, std::string_view path, const QueryPairs& pairs);

// GET `path` with the client's token (30 s). Throws RemoteFailure.
boost::json::value jellyfin_get_json(const helper::http::HttpClient& http, const JellyfinClient& client,
                                     std::string_view path, const QueryPairs& pairs = {});
// Any method, with an optional JSON body (30 s). Throws RemoteFailure.
boost::json::value jellyfin_send(const helper::http::HttpClient& http, const JellyfinClient& client,
                                 std::string_view method, std::string_view path, const QueryPairs& pairs,
                                 const std::optional<boost::json::value>& body);

// The value of a sent request's outcome (null for an empty body), or
// throws RemoteFailure with its message.
boost::json::value jellyfin_error_message(const helper::http::Result& outcome);

// base + path + the pairs and ("ApiKey", token) last: for fetchers that
// cannot set headers. Nothing is sent. Throws RemoteFailure.
std::string jellyfin_url_with_key(const JellyfinClient& client, std::string_view path, QueryPairs pairs);

struct Transcoding {
    std::string format;
    std::int64_t kbps = 0;
};
// "/Audio/<id>/stream" with static=true, or "/Audio/<id>/stream.<format>"
// with audioCodec, audioBitRate (bit/s), static=false; ApiKey last, for a
// fetcher that cannot send the authorization header. Without the key, the
// address of a request that carries jellyfin_authorization_header.
std::string jellyfin_stream_url(const JellyfinClient& client, std::string_view item_id,
                                const std::optional<Transcoding>& transcoding, bool with_key = true);

// POST "/Playlists/<id>" with {"Name"} and/or {"Ids"}. Throws RemoteFailure.
void jellyfin_add_playlist_items(const helper::http::HttpClient& http, const JellyfinClient& client,
                                 std::string_view playlist_id, const std::optional<std::string>& name,
                                 const std::optional<std::vector<std::string>>& item_ids);

// kind "jellyfin" and the reply's "Version" text of the system information.
ServerInfo parse_server_version(const boost::json::value& reply);

}  // namespace tavrelo::core::jellyfin
