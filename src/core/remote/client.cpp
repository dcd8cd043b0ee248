/*
 * Turns a stored server row into the client value that remote calls take, and holds the small
 * conversions around it. Loading runs in one direction: the row is read, its kind parsed, its
 * credentials unprotected, then the client built, and a failed read or missing row comes out as
 * RemoteFailure. The other functions stand apart: kind names, server details as JSON, host
 * replacement in URLs, numbers out of XML and the sorting of error messages. No state is kept
 * between calls.
 */
#include "core/remote/client.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <charconv>

#include "helper/database/sqlite.hpp"
#include "helper/string/ascii.hpp"
#include "helper/xml/xml.hpp"
#include "helper/credentials/credential_protection.hpp"

namespace tavrelo::core::remote {

namespace {

using helper::string::ascii_lower;

// The URL Standard's default ports of the special schemes; none for others.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    // Schemes compare without regard to case, so "HTTP" also gives 80.
    const std::string s = ascii_lower(scheme);
    if (s == "http" || s == "ws") return 80;
    if (s == "https" || s == "wss") return 443;
    if (s == "ftp") return 21;
    return std::nullopt;
}

// A written port wins; a bare colon counts as no port. An unknown scheme without a port yields
// nullopt, and two such URLs compare as equal.
std::optional<std::uint32_t> effective_port(const boost::urls::url_view& url) {
    if (url.has_port()) {
        if (url.port().empty()) return default_port(url.scheme());
        return url.port_number();
    }
    return default_port(url.scheme());
}

// Makes two spellings of one host comparable: "NAS" and "nas" give the same text. The view is
// read-only, hence the copy.
std::string normalised_host(const boost::urls::url_view& url) {
    boost::urls::url copy(url);
    copy.normalize_authority();
    return ascii_lower(copy.encoded_host());
}

// Absent stays absent, since build_remote_client chooses the login by which values are present.
std::optional<std::string> unprotected(std::optional<std::string> stored) {
    if (!stored) return std::nullopt;
    return helper::credentials::unprotect_credential(*stored);
}

}  // namespace

ServerKind parse_server_kind(std::string_view text) noexcept {
    // Only lengths 8 and 4 can match a name below, so other text gets the default before any
    // string is built.
    if (text.size() != 8 && text.size() != 4) return ServerKind::Subsonic;
    std::string lowered;
    try {
        lowered = ascii_lower(text);
    } catch (...) {
        return ServerKind::Subsonic;  // no memory for eight bytes: the default kind, as for an unknown name
    }
    if (lowered == "jellyfin") return ServerKind::Jellyfin;
    if (lowered == "dlna") return ServerKind::Dlna;
    return ServerKind::Subsonic;
}

std::string_view server_kind_text(ServerKind kind) noexcept {
    switch (kind) {
        case ServerKind::Jellyfin: return "jellyfin";
        case ServerKind::Dlna: return "dlna";
        case ServerKind::Subsonic: break;
    }
    return "subsonic";
}

// Relies on the order of the alternatives in RemoteClient: reordering them still compiles but
// changes the answers here.
ServerKind kind_of(const RemoteClient& client) noexcept {
    switch (client.index()) {
        case 1: return ServerKind::Jellyfin;
        case 2: return ServerKind::Dlna;
        default: return ServerKind::Subsonic;
    }
}

// Presence decides, not content: an empty but present string counts as given. An API key wins over
// a token, and Jellyfin also needs a user id. A combination that fits no case leaves the switch
// and throws.
RemoteClient build_remote_client(ServerKind kind, std::string url, std::string username,
                                 std::optional<std::string> token, std::optional<std::string> salt,
                                 std::optional<std::string> api_key, std::optional<std::string> user_id) {
    switch (kind) {
        case ServerKind::Subsonic:
            if (api_key) return SubsonicClient{std::move(url), SubsonicApiKeyAuth{std::move(*api_key)}};
            if (token && salt)
                return SubsonicClient{std::move(url),
                                      SubsonicTokenAuth{std::move(username), std::move(*token), std::move(*salt)}};
            // A token without a salt is the password of a server that
            // refuses token login.
            if (token) return SubsonicClient{std::move(url), SubsonicPasswordAuth{std::move(username), std::move(*token)}};
            break;
        case ServerKind::Jellyfin:
            if (!user_id) break;
            if (api_key) return JellyfinClient{std::move(url), std::move(*api_key), std::move(*user_id), true};
            if (token) return JellyfinClient{std::move(url), std::move(*token), std::move(*user_id), false};
            break;
        case ServerKind::Dlna: return DlnaClient{std::move(url)};
    }
    throw RemoteFailure(std::string(kMissingCredentials));
}

RemoteClient load_server_client(const ServerCredentialsRead& read) {
    std::optional<entity::ServerCredentials> row;
    try {
        row = read();
    } catch (const std::exception& e) {
        throw RemoteFailure(e.what());
    }
    if (!row) throw RemoteFailure(std::string(kUnknownServer));
    const ServerKind kind = parse_server_kind(row->kind);
    // Returns before any credential is unprotected, so unreadable ones cannot stop a DLNA server
    // from loading.
    if (kind == ServerKind::Dlna) return DlnaClient{std::move(row->url)};
    // All four values are unprotected whatever the kind, so a CredentialError from one the kind
    // would not use still fails the load. Each argument moves a different member, so their
    // evaluation order does not matter.
    try {
        return build_remote_client(kind, std::move(row->url), std::move(row->username),
                                   unprotected(std::move(row->token)), unprotected(std::move(row->salt)),
                                   unprotected(std::move(row->api_key)), unprotected(std::move(row->user_id)));
    } catch (const helper::credentials::CredentialError& e) {
        throw UnreadableCredentials(e.what());
    }
}

// Every key is written each time: an absent kind or version becomes null, and no extensions gives
// an empty array.
std::string server_info_json(const ServerInfo& info) {
    boost::json::object out;
    out["kind"] = info.kind ? boost::json::value(*info.kind) : boost::json::value(nullptr);
    out["version"] = info.version ? boost::json::value(*info.version) : boost::json::value(nullptr);
    out["open_subsonic"] = info.open_subsonic;
    boost::json::array extensions;
    for (const auto& e : info.extensions) extensions.emplace_back(e);
    out["extensions"] = std::move(extensions);
    return boost::json::serialize(out);
}

// Puts the reference's host into the candidate when both use the same port, keeping the
// candidate's scheme and path. With reference host "nas" and candidate host "box", both on port
// 8200, the result names "nas" on 8200. Whatever prevents this returns the candidate unchanged.
std::string rebase_url_host(std::string_view reference, std::string_view candidate) {
    // Absolute URLs, a fragment allowed.
    const auto ref = boost::urls::parse_uri(reference);
    const auto cand = boost::urls::parse_uri(candidate);
    if (!ref || !cand) return std::string(candidate);
    // Schemes are not compared, only ports: http without a port matches http with 80 written out.
    if (effective_port(*ref) != effective_port(*cand)) return std::string(candidate);
    if (!ref->has_authority() || ref->encoded_host().empty()) return std::string(candidate);
    // A candidate without an authority cannot take a host, and a special
    // scheme needs a non-empty one.
    if (!cand->has_authority()) return std::string(candidate);
    const std::string ref_host = normalised_host(*ref);
    if (ref_host == normalised_host(*cand)) return std::string(candidate);
    try {
        boost::urls::url out(*cand);
        out.set_encoded_host(ref_host);
        const auto def = default_port(out.scheme());
        // A rewritten address loses a port that its scheme implies, such as 80 for http.
        if (out.has_port() && def && out.port_number() == *def) out.remove_port();
        return std::string(out.buffer());
    } catch (const std::exception&) {
        return std::string(candidate);  // a host that does not fit the address: the address as it came
    }
}

// Zero stands for a missing element, a malformed number and an overflow alike, so callers cannot
// tell these from a real 0. "+12" gives 12, while "-1" and "4294967296" give 0.
std::uint32_t xml_first_u32(std::string_view xml, std::string_view name) {
    const auto text = helper::xml::xml_first_text(xml, name);
    if (!text) return 0;
    std::string_view digits = *text;
    // std::from_chars accepts no leading plus, so one is removed here; a second fails the digit
    // check.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return 0;
    for (char c : digits)
        if (c < '0' || c > '9') return 0;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return 0;
    return value;
}

// Works on the wording alone, case and accents included, so rewording these messages where they
// are produced changes the result. The HTTP form counts only at the start of the message, whatever
// the status.
bool is_server_unreachable_error(std::string_view message) noexcept {
    return message.starts_with("serveur injoignable") || message.starts_with("serveur : HTTP") ||
           message.find("injoignable") != std::string_view::npos ||
           message.find("t\u00e9l\u00e9chargement interrompu") != std::string_view::npos ||
           message.find("t\u00e9l\u00e9chargement fig\u00e9") != std::string_view::npos;
}

}  // namespace tavrelo::core::remote
