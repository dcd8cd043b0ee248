#pragma once
// Logging in to a media server from what the user typed in the form for
// adding one: the input checked, the address completed, the credentials
// proved and the server's facts learnt. The only place a password is seen:
// a Subsonic password becomes a token and salt, a Jellyfin password is
// exchanged for an access token, and neither outlives the call. Blocking:
// run it on the blocking pool.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/remote/client.hpp"

namespace tavrelo::helper::http {
class HttpClient;
}

namespace tavrelo::core::remote {

struct LoginAnswer {
    RemoteClient client;  // its base (or description) URL is the candidate that succeeded
    ServerInfo info;
};

struct LoginInput {
    ServerKind kind = ServerKind::Subsonic;
    std::string url;
    std::string username;
    std::optional<std::string> password;
    std::optional<std::string> api_key;
};

// Throws RemoteFailure with the message of the last candidate tried, or of
// the input check (no request is sent then).
LoginAnswer login_media_server(const helper::http::HttpClient& http, const LoginInput& input);

// The address alone when it has "://"; else https:// then http:// before it.
std::vector<std::string> base_url_candidates(std::string_view address);

// A login with `auth`; with a token and the `password` it came from, a
// server that refuses token login is asked again with the password form.
LoginAnswer subsonic_login(const helper::http::HttpClient& http, std::string_view url, const SubsonicAuth& auth,
                           const std::optional<std::string>& password = std::nullopt);
// "ping", then the OpenSubsonic extensions when the server says it speaks it.
ServerInfo subsonic_fetch_server_info(const helper::http::HttpClient& http, const SubsonicClient& client);

// The first description address that answers as a media server.
LoginAnswer dlna_connect(const helper::http::HttpClient& http, std::string_view url);

LoginAnswer jellyfin_login(const helper::http::HttpClient& http, std::string_view url, std::string_view username,
                           const std::optional<std::string>& password, const std::optional<std::string>& api_key);
LoginAnswer jellyfin_login_at(const helper::http::HttpClient& http, const std::string& base_url,
                              std::string_view username, const std::optional<std::string>& password,
                              const std::optional<std::string>& api_key);

}  // namespace tavrelo::core::remote
