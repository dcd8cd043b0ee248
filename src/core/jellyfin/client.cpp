/*
 * Turns a Jellyfin account into request URLs, an authorization header and JSON replies. A network
 * call goes through jellyfin_send: it builds the URL and header, sends under a time limit and
 * passes the outcome to jellyfin_error_message, which hands back JSON or throws RemoteFailure.
 * Stream addresses and addresses with a key stop at the URL and send nothing. No state is kept
 * here: base URL and token come from the JellyfinClient of each call.
 */
#include "core/jellyfin/client.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/parse.hpp>

#include <chrono>
#include <cstdlib>

#include "helper/http/http_client.hpp"
#include "helper/http_server/http_server.hpp"
#include "helper/string/ascii.hpp"
#include "helper/string/md5.hpp"
#include "helper/string/percent.hpp"
#include "helper/string/unicode.hpp"
#include "platform/system_info.hpp"

namespace tavrelo::core::jellyfin {

namespace {

using remote::RemoteFailure;

std::optional<std::string> utf8_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // Copied at once, because a later change to the environment may invalidate the pointer getenv
    // returned.
    std::string text(value);
    // Bad encoding is answered like an unset variable, so jellyfin_device_name moves on to its
    // next source.
    if (!helper::string::is_valid_utf8(text)) return std::nullopt;
    return text;
}

helper::http::HttpClient with_timeout(const helper::http::HttpClient& http, std::chrono::seconds limit) {
    return helper::http::with_request_limit(http, limit);
}

}  // namespace

std::string normalize_jellyfin_base_url(std::string_view address) {
    std::string_view text = helper::string::trim_white_space(address);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    if (helper::string::ascii_iends_with(text, "/web")) text.remove_suffix(4);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

std::string jellyfin_device_name() {
    if (auto name = utf8_env("COMPUTERNAME")) return *name;
    if (auto name = utf8_env("HOSTNAME")) return *name;
    if (auto name = platform::computer_name()) return *name;
    return "ordinateur";
}

// Derived from the name alone, so the same computer name gives the same id at each start with
// nothing stored. Changing the prefix would change the id of every installation.
std::string jellyfin_device_id(std::string_view device_name) {
    std::string text = "tavrelo-";
    text += device_name;
    return helper::string::md5_hex(text);
}

std::string jellyfin_authorization_header(const std::optional<std::string>& token) {
    // Jellyfin decodes every value of this header as a URL component, so a
    // device name with a space, a quote or a comma must be percent-encoded
    // or the server cuts the header there and refuses the login.
    using helper::string::percent_encode;
    // Read once and used for both Device and DeviceId: the name is looked up afresh at each call,
    // and two reads could give a pair that does not match.
    const std::string device = jellyfin_device_name();
    std::string header = "MediaBrowser Client=\"Tavrelo\", Device=\"";
    header += percent_encode(device);
    header += "\", DeviceId=\"";
    header += percent_encode(jellyfin_device_id(device));
    header += "\", Version=\"";
    header += percent_encode(kClientVersion);
    header += '"';
    // Without a token the field is left out altogether, whereas an empty token would still write
    // Token="".
    if (token) {
        header += ", Token=\"";
        header += percent_encode(*token);
        header += '"';
    }
    return header;
}

std::string jellyfin_path_segment(std::string_view id) {
    std::string segment = helper::string::percent_encode(id);
    // A segment made of dots alone would be read as a step within the path, so each dot is written
    // out: ".." gives "%2E%2E", while "a.b" does not enter this branch.
    if (segment.find_first_not_of('.') == std::string::npos) {
        std::string dots;
        for (std::size_t i = 0; i < segment.size(); ++i) dots += "%2E";
        return dots;
    }
    return segment;
}

std::string jellyfin_request_url(std::string_view base_url, std::string_view path, const QueryPairs& pairs) {
    std::string text(base_url);
    text += path;
    // The parse is a check: the result is built from `text`, not from the parsed form. An absolute
    // URI needs a scheme and takes no fragment, so a base such as "host/music" throws here, before
    // any request exists. Base and path are joined as they are, so the path must bring its leading
    // "/".
    const auto parsed = boost::urls::parse_absolute_uri(text);
    if (!parsed) throw RemoteFailure(parsed.error().message());
    return helper::http::append_form_query(text, pairs);
}

boost::json::value jellyfin_send(const helper::http::HttpClient& http, const JellyfinClient& client,
                                 std::string_view method, std::string_view path, const QueryPairs& pairs,
                                 const std::optional<boost::json::value>& body) {
    helper::http::Request request;
    request.method = std::string(method);
    request.url = jellyfin_request_url(client.base_url, path, pairs);
    request.headers.emplace_back("Authorization", jellyfin_authorization_header(client.token));
    // Tests whether a body was given, not what it holds: a JSON null passed as body is still sent,
    // as the text "null".
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = boost::json::serialize(*body);
    }
    return jellyfin_error_message(with_timeout(http, std::chrono::seconds(30)).send(request));
}

boost::json::value jellyfin_get_json(const helper::http::HttpClient& http, const JellyfinClient& client,
                                     std::string_view path, const QueryPairs& pairs) {
    return jellyfin_send(http, client, "GET", path, pairs, std::nullopt);
}

// Despite the name, the return value is the reply's JSON; the messages leave as exceptions.
boost::json::value jellyfin_error_message(const helper::http::Result& outcome) {
    // Must come first: the response is dereferenced just below.
    if (!outcome.ok()) throw RemoteFailure("serveur injoignable : " + outcome.failure.message);
    const auto& response = *outcome.response;
    // 404 and 401 get their own wording and so must precede the general test, which reports other
    // failures by number, such as "serveur : HTTP 500".
    if (response.status == 404) throw RemoteFailure("\u00e9l\u00e9ment introuvable sur le serveur");
    if (response.status == 401) throw RemoteFailure("identifiant, mot de passe ou jeton refus\u00e9");
    if (!response.success()) throw RemoteFailure("serveur : HTTP " + std::to_string(response.status));
    // An empty text is not valid JSON, so a successful reply without content would otherwise be
    // reported as a failure by the parse below.
    if (helper::string::trim_white_space(response.body).empty()) return nullptr;
    boost::system::error_code ec;
    // The error_code overload reports bad syntax instead of throwing its own exception type, so
    // callers get a RemoteFailure. A web page answered with status 200 ends up here.
    boost::json::value value = boost::json::parse(response.body, ec);
    if (ec) throw RemoteFailure("ce n'est pas un serveur Jellyfin");
    return value;
}

// `pairs` is taken by value so the key can be appended to this function's own list. The returned
// text contains the token, unlike a jellyfin_send URL, where it travels in the header.
std::string jellyfin_url_with_key(const JellyfinClient& client, std::string_view path, QueryPairs pairs) {
    // Jellyfin 12 accepts no "api_key" parameter any more; "ApiKey" is the
    // form every server since 10.8 takes.
    pairs.emplace_back("ApiKey", client.token);
    return jellyfin_request_url(client.base_url, path, pairs);
}

std::string jellyfin_stream_url(const JellyfinClient& client, std::string_view item_id,
                                const std::optional<Transcoding>& transcoding, bool with_key) {
    std::string path = "/Audio/" + jellyfin_path_segment(item_id);
    QueryPairs pairs;
    if (transcoding) {
        path += "/stream.";
        path += jellyfin_path_segment(transcoding->format);
        // The format serves as both path extension and codec, and kbit/s become bit/s: "mp3" at
        // 320 gives "/stream.mp3" with audioCodec=mp3 and audioBitRate=320000.
        pairs = {{"audioCodec", transcoding->format},
                 {"audioBitRate", std::to_string(transcoding->kbps * 1000)},
                 {"static", "false"}};
    } else {
        path += "/stream";
        pairs = {{"static", "true"}};
    }
    if (with_key) return jellyfin_url_with_key(client, path, std::move(pairs));
    return jellyfin_request_url(client.base_url, path, pairs);
}

void jellyfin_add_playlist_items(const helper::http::HttpClient& http, const JellyfinClient& client,
                                 std::string_view playlist_id, const std::optional<std::string>& name,
                                 const std::optional<std::vector<std::string>>& item_ids) {
    boost::json::object body;
    if (name) body["Name"] = *name;
    // An absent list leaves "Ids" out of the body, while a present but empty one sends "Ids": [].
    if (item_ids) {
        boost::json::array ids;
        for (const auto& id : *item_ids) ids.emplace_back(id);
        body["Ids"] = std::move(ids);
    }
    // The reply is dropped, but a refusal or an unreachable server still throws from this call.
    jellyfin_send(http, client, "POST", "/Playlists/" + jellyfin_path_segment(playlist_id), {},
                  boost::json::value(std::move(body)));
}

ServerInfo parse_server_version(const boost::json::value& reply) {
    ServerInfo info;
    info.kind = "jellyfin";
    // A reply that is no object, including the null of an empty body, leaves `version` at its
    // default; `kind` is set regardless.
    if (const auto* o = reply.if_object())
        if (const auto* v = o->if_contains("Version"); v && v->is_string()) info.version = std::string(v->get_string());
    return info;
}

}  // namespace tavrelo::core::jellyfin
