#pragma once
// The kinds of media server and the client of one account: what every
// operation on a stored server starts from. A client owns its texts, holds
// no password and is built afresh for each operation.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "entity/device.hpp"
#include "entity/media_server_row.hpp"

namespace tavrelo::helper::database {
class Connection;
}

namespace tavrelo::core::remote {

// A media-server call that did not succeed: its text is the French message
// that callers pass on unchanged.
class RemoteFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A stored credential that the protection cannot read back (another key, a
// changed byte): the account must be added again.
class UnreadableCredentials : public RemoteFailure {
public:
    using RemoteFailure::RemoteFailure;
};

// A Subsonic envelope's error: its French message and the server's code.
class SubsonicServerError : public RemoteFailure {
public:
    SubsonicServerError(const std::string& message, std::int64_t code) : RemoteFailure(message), code_(code) {}
    std::int64_t code() const noexcept { return code_; }

private:
    std::int64_t code_;
};

enum class ServerKind : std::uint8_t { Subsonic, Jellyfin, Dlna };

// "jellyfin" and "dlna" after lower-casing ASCII letters; anything else
// (nothing trimmed) is Subsonic.
ServerKind parse_server_kind(std::string_view text) noexcept;
// "subsonic", "jellyfin" or "dlna": the `kind` column's text.
std::string_view server_kind_text(ServerKind kind) noexcept;

struct SubsonicTokenAuth {
    std::string username;
    std::string token;  // hex MD5 of the password followed by the salt
    std::string salt;
};
struct SubsonicApiKeyAuth {
    std::string api_key;
};
// For servers that refuse token login (supysonic, LDAP-backed servers):
// the password itself, sent hex-encoded as "p=enc:…". Kept only for such a
// server, and sealed like the other credentials.
struct SubsonicPasswordAuth {
    std::string username;
    std::string password;
};
using SubsonicAuth = std::variant<SubsonicTokenAuth, SubsonicApiKeyAuth, SubsonicPasswordAuth>;

struct SubsonicClient {
    std::string base_url;
    SubsonicAuth auth;
};
struct JellyfinClient {
    std::string base_url;
    std::string token;  // the access token of a password login, or an API key
    std::string user_id;
    bool token_is_api_key = false;
};
struct DlnaClient {
    std::string description_url;
};
using RemoteClient = std::variant<SubsonicClient, JellyfinClient, DlnaClient>;

ServerKind kind_of(const RemoteClient& client) noexcept;

inline constexpr std::string_view kMissingCredentials = "identifiants du serveur manquants";
inline constexpr std::string_view kUnknownServer = "serveur inconnu";

// The client of an account from its stored columns (credentials already in
// clear). Subsonic: the API key, else token and salt; Jellyfin: a user id
// and the API key, else the token; DLNA: the URL alone. Throws
// RemoteFailure(kMissingCredentials) when the kind's credentials are absent.
RemoteClient build_remote_client(ServerKind kind, std::string url, std::string username,
                                 std::optional<std::string> token, std::optional<std::string> salt,
                                 std::optional<std::string> api_key, std::optional<std::string> user_id);

// Reads a stored account's row (none: no such server); the store is the
// caller's (service::server::load_server_client reads the catalogue).
using ServerCredentialsRead = std::function<std::optional<entity::ServerCredentials>()>;

// The client of the stored account `read` answers: its credentials are read
// back through the credential protection (clear values written before it
// pass). Throws RemoteFailure: kUnknownServer, kMissingCredentials, the
// read's failure text, or UnreadableCredentials with the protection's text
// when a stored value cannot be read back (never an empty credential).
RemoteClient load_server_client(const ServerCredentialsRead& read);

// What a login learns about a server.
struct ServerInfo {
    std::optional<std::string> kind;  // the server's own product word
    std::optional<std::string> version;
    bool open_subsonic = false;
    std::vector<std::string> extensions;
    std::optional<std::string> name;
    std::optional<std::string> device_id;

    bool operator==(const ServerInfo&) const = default;
};
// {"kind","version","open_subsonic","extensions"} in that order, absent texts
// as null; name and device id are never sent.
std::string server_info_json(const ServerInfo& info);

// One top-level music collection of a server (a Subsonic music folder, a
// Jellyfin music view, a DLNA root container): {"id","name"} for the page.
using RemoteFolder = entity::IdName;

// `candidate` (an address a server handed out) with the host of
// `reference` (the account's own address) when both have the same effective
// port; otherwise, or when either is no absolute URL, `candidate` byte for
// byte.
std::string rebase_url_host(std::string_view reference, std::string_view candidate);

// The first element `name` of `xml` (any namespace prefix), unescaped and
// trimmed, read as an unsigned 32-bit decimal (one optional "+"); 0 for
// anything else.
std::uint32_t xml_first_u32(std::string_view xml, std::string_view name);

// Whether a failure's text means the server could not be reached (changes
// for it wait for a later attempt).
bool is_server_unreachable_error(std::string_view message) noexcept;

}  // namespace tavrelo::core::remote
