#pragma once
// The Subsonic/OpenSubsonic API as the media-server features speak it:
// the typed address made a base URL, token credentials from a password,
// authenticated method URLs, GET requests whose replies become the
// envelope's content or one French message, and the small records read
// from replies. Network calls block: run them on the blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "core/remote/client.hpp"
#include "helper/http/form_encoding.hpp"

namespace tavrelo::helper::http {
class HttpClient;
}

namespace tavrelo::core::subsonic {

using remote::RemoteFolder;
using remote::ServerInfo;
using remote::SubsonicClient;
using QueryPairs = helper::http::FormPairs;

inline constexpr std::string_view kApiVersion = "1.16.1";
inline constexpr std::string_view kClientName = "Tavrelo";

// Trimmed, trailing "/" removed, then a final "/rest" and then "/app"
// (ASCII case ignored) cut once each, trailing "/" removed again.
std::string normalize_subsonic_base_url(std::string_view address);

// A fresh 12-hex salt and the hex MD5 of password + salt. The password is
// not kept. Throws std::runtime_error when the random source fails.
remote::SubsonicTokenAuth subsonic_token_auth(std::string username, std::string_view password);

// "enc:" and the password's bytes as lower-case hex, the form a password
// travels in when a server takes no token.
std::string subsonic_hex_password(std::string_view password);

// True for the answers of a server that cannot check a token: error 41,
// or error 10 ("a required parameter is missing") to a token request.
bool refuses_token_login(const remote::SubsonicServerError& error) noexcept;

// base_url + "/rest/" + method, with u/t/s (or u/p, or apiKey), v, c, f, then the
// caller's pairs, form-encoded. Throws RemoteFailure with the URL parser's
// description when it is no absolute URL.
std::string subsonic_request_url(const SubsonicClient& client, std::string_view method, const QueryPairs& pairs);

// One GET of `method` (30 s for the whole exchange); the envelope's content.
// Throws RemoteFailure with the message of the failure.
boost::json::object subsonic_get_json(const helper::http::HttpClient& http, const SubsonicClient& client,
                                      std::string_view method, const QueryPairs& pairs = {});
// The same on the shared client.
boost::json::object subsonic_get_json(const SubsonicClient& client, std::string_view method,
                                      const QueryPairs& pairs = {});

// The content of a "subsonic-response" envelope whose status is "ok";
// otherwise throws RemoteFailure with the message its error code maps to.
boost::json::object parse_subsonic_response(const boost::json::value& reply);
boost::json::object parse_subsonic_response(boost::json::value&& reply);

// The error object of an envelope whose status is not "ok": its integer
// "code" (0 when it has none) and its "message" string (empty when none).
struct EnvelopeError {
    std::int64_t code = 0;
    std::string message;
};
// Throws what such an envelope means: SubsonicServerError with the message
// its code maps to, or RemoteFailure when it holds no error object.
[[noreturn]] void throw_subsonic_envelope_failure(const std::optional<EnvelopeError>& error);

// kind, version and OpenSubsonic flag of a "ping" reply's content.
ServerInfo parse_subsonic_server_info(const boost::json::object& content);

// The names of "getOpenSubsonicExtensions" in the server's order; empty
// when the reply has no such list.
std::vector<std::string> parse_subsonic_extensions(const boost::json::object& content);

// The folders of a "getMusicFolders" reply's content, in the server's order.
std::vector<RemoteFolder> parse_subsonic_music_folders(const boost::json::object& content);
std::optional<RemoteFolder> parse_subsonic_music_folder(const boost::json::value& element);

}  // namespace tavrelo::core::subsonic
