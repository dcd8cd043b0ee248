/*
 * Turns a typed address and its credentials into a client proved against the live server, together
 * with what that server tells about itself. login_media_server checks the input and picks the
 * protocol; the protocol's function expands the address into candidates, and first_working tries
 * them in turn. Failures travel as RemoteFailure: a candidate that raises one gives way to the
 * next, and the last text leaves when none works. Nothing is stored here between calls, so the
 * answer carries all that the caller has to keep.
 */
#include "core/remote/login.hpp"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <chrono>

#include "core/dlna_client/client.hpp"
#include "core/jellyfin/client.hpp"
#include "core/subsonic/client.hpp"
#include "helper/http/http_client.hpp"
#include "helper/string/ascii.hpp"
#include "helper/string/unicode.hpp"

namespace tavrelo::core::remote {

namespace {

constexpr std::string_view kEmptyAddress = "adresse du serveur vide";
constexpr std::string_view kInvalidAddress = "adresse du serveur invalide";

// A key of nothing but white space counts as no key, so a form field left blank falls through to
// the login by password.
std::optional<std::string> usable_api_key(const std::optional<std::string>& api_key) {
    if (!api_key) return std::nullopt;
    const auto trimmed = helper::string::trim_white_space(*api_key);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Tries each candidate in order; the first success answers, else the last
// failure's message.
template <class Attempt>
LoginAnswer first_working(const std::vector<std::string>& candidates, Attempt attempt) {
    // Stays empty when there are no candidates, and the final throw then carries an empty message.
    std::string last_failure;
    for (const auto& candidate : candidates) {
        try {
            return attempt(candidate);
        } catch (const RemoteFailure& failure) {
            // Only RemoteFailure moves on to the next candidate; any other exception leaves the
            // loop at once.
            last_failure = failure.what();
        }
    }
    throw RemoteFailure(last_failure);
}

// Starts from the options the given client already has, so that only the time limit differs; the
// caller's own client is const and keeps its limit.
helper::http::HttpClient with_timeout(const helper::http::HttpClient& http, std::chrono::seconds limit) {
    auto options = http.options();
    options.request_timeout = limit;
    return http.with(options);
}

}  // namespace

std::vector<std::string> base_url_candidates(std::string_view address) {
    if (address.find("://") != std::string_view::npos) return {std::string(address)};
    // The order matters to first_working: for "nas", plain HTTP is tried only after the HTTPS
    // attempt has failed. An address that names its scheme gets no second attempt with another
    // one.
    return {"https://" + std::string(address), "http://" + std::string(address)};
}

LoginAnswer login_media_server(const helper::http::HttpClient& http, const LoginInput& input) {
    // A fragment names a place inside a document and never reaches a server:
    // an address copied with one is used without it.
    const std::string url = helper::http::without_url_fragment(input.url);
    switch (input.kind) {
        case ServerKind::Subsonic: {
            // A usable key wins over a user name and password. No password is handed on with it,
            // so this login has no password form to fall back to.
            if (auto key = usable_api_key(input.api_key))
                return subsonic_login(http, url, SubsonicApiKeyAuth{std::move(*key)});
            const auto user = helper::string::trim_white_space(input.username);
            // The user name is judged and sent trimmed, while the password is taken exactly as
            // typed: spaces in it count.
            if (!input.password || input.password->empty() || user.empty())
                throw RemoteFailure("identifiant et mot de passe requis");
            // The password goes along beside the token made from it, because subsonic_login needs
            // it if the server refuses tokens.
            return subsonic_login(http, url, subsonic::subsonic_token_auth(std::string(user), *input.password),
                                  *input.password);
        }
        case ServerKind::Jellyfin:
            // Required even with an API key: the key does not say which user is meant, so
            // jellyfin_login_at looks the user up by name. The password may be absent.
            if (helper::string::trim_white_space(input.username).empty())
                throw RemoteFailure("nom d'utilisateur requis");
            return jellyfin_login(http, url, input.username, input.password, input.api_key);
        case ServerKind::Dlna:
            if (helper::string::trim_white_space(url).empty()) throw RemoteFailure(std::string(kEmptyAddress));
            return dlna_connect(http, url);
    }
    // Reached only when the kind holds a value outside the enumeration, since each case above
    // returns or throws.
    throw RemoteFailure(std::string(kInvalidAddress));
}

LoginAnswer subsonic_login(const helper::http::HttpClient& http, std::string_view url, const SubsonicAuth& auth,
                           const std::optional<std::string>& password) {
    const std::string base = subsonic::normalize_subsonic_base_url(url);
    // Checked before the candidates are built, as putting a scheme before an empty text would give
    // addresses without a host.
    if (base.empty()) throw RemoteFailure(std::string(kEmptyAddress));
    return first_working(base_url_candidates(base), [&](const std::string& candidate) {
        // Only http and https with a host are servers we speak to.
        if (!helper::http::is_http_url(candidate)) throw RemoteFailure(std::string(kInvalidAddress));
        // Each candidate starts with its own copy of the credentials given, so a switch to the
        // password form for one address does not carry over to the next.
        SubsonicClient client{candidate, auth};
        try {
            ServerInfo info = subsonic_fetch_server_info(http, client);
            return LoginAnswer{std::move(client), std::move(info)};
        } catch (const SubsonicServerError& e) {
            const auto* token = std::get_if<SubsonicTokenAuth>(&auth);
            // The second attempt needs all three: a password, a token login and an error that
            // means tokens are refused. Otherwise the bare throw passes the same error on to
            // first_working, which keeps its text.
            if (!password || token == nullptr || !subsonic::refuses_token_login(e)) throw;
            // Only now, for a server that cannot take a token, is the
            // password itself what the account keeps.
            client.auth = SubsonicPasswordAuth{token->username, *password};
        }
        // Same address, now with the password form. The client is moved into the answer only after
        // this request succeeds; a failure here counts as this candidate's failure.
        ServerInfo info = subsonic_fetch_server_info(http, client);
        return LoginAnswer{std::move(client), std::move(info)};
    });
}

ServerInfo subsonic_fetch_server_info(const helper::http::HttpClient& http, const SubsonicClient& client) {
    // The ping also proves the credentials: its failure is not caught here, so subsonic_login can
    // inspect a SubsonicServerError and decide on the password form.
    ServerInfo info = subsonic::parse_subsonic_server_info(subsonic::subsonic_get_json(http, client, "ping"));
    if (info.open_subsonic) {
        try {
            info.extensions =
                subsonic::parse_subsonic_extensions(subsonic::subsonic_get_json(http, client, "getOpenSubsonicExtensions"));
        } catch (const RemoteFailure&) {
            // A server that lists no extensions still logs in.
        }
    }
    return info;
}

LoginAnswer dlna_connect(const helper::http::HttpClient& http, std::string_view url) {
    return first_working(dlna_client::description_url_candidates(url), [&](const std::string& candidate) {
        // The description is fetched and read before an answer exists, so a candidate that raises
        // RemoteFailure here is passed over and never becomes the account's address.
        const auto description = dlna_client::fetch_media_server_description(http, candidate);
        return LoginAnswer{DlnaClient{candidate}, dlna_client::dlna_server_info(description)};
    });
}

LoginAnswer jellyfin_login(const helper::http::HttpClient& http, std::string_view url, std::string_view username,
                           const std::optional<std::string>& password, const std::optional<std::string>& api_key) {
    const std::string base = jellyfin::normalize_jellyfin_base_url(url);
    if (base.empty()) throw RemoteFailure(std::string(kEmptyAddress));
    return first_working(base_url_candidates(base), [&](const std::string& candidate) {
        if (!helper::http::is_http_url(candidate)) throw RemoteFailure(std::string(kInvalidAddress));
        return jellyfin_login_at(http, candidate, username, password, api_key);
    });
}

LoginAnswer jellyfin_login_at(const helper::http::HttpClient& http, const std::string& base_url,
                              std::string_view username, const std::optional<std::string>& password,
                              const std::optional<std::string>& api_key) {
    // Ten seconds for each of the short look-ups; the password login below gets its own limit of
    // fifteen.
    const auto quick = with_timeout(http, std::chrono::seconds(10));
    const boost::json::value public_info = jellyfin::jellyfin_error_message(quick.get(base_url + "/System/Info/Public"));
    const auto* info_object = public_info.if_object();
    // This first request carries no credentials, and neither key nor password is sent until the
    // reply has shown an "Id" member.
    if (!info_object || !info_object->contains("Id")) throw RemoteFailure("ce n'est pas un serveur Jellyfin");
    ServerInfo info = jellyfin::parse_server_version(public_info);
    const std::string user(helper::string::trim_white_space(username));

    // With a usable key the password is ignored: the user list is fetched with the key, and this
    // branch ends in an answer or a failure.
    if (auto key = usable_api_key(api_key)) {
        const boost::json::value users = jellyfin::jellyfin_error_message(
            quick.get(base_url + "/Users", {{"Authorization", jellyfin::jellyfin_authorization_header(*key)}}));
        const auto* list = users.if_array();
        if (!list) throw RemoteFailure("utilisateur introuvable sur ce serveur");
        for (const auto& element : *list) {
            const auto* o = element.if_object();
            if (!o) continue;
            const auto* name = o->if_contains("Name");
            // Entries without a text name are skipped, and letter case is ignored for ASCII, so
            // "Anna" finds "anna".
            if (!name || !name->is_string() || !helper::string::ascii_iequals(name->get_string(), user)) continue;
            const auto* id = o->if_contains("Id");
            // The first matching name decides: without a text id the login fails here instead of
            // searching further.
            if (!id || !id->is_string()) throw RemoteFailure("utilisateur sans identifiant");
            // The final true records that the token is an API key, which the password login below
            // marks false.
            return LoginAnswer{JellyfinClient{base_url, std::move(*key), std::string(id->get_string()), true},
                               std::move(info)};
        }
        throw RemoteFailure("utilisateur introuvable sur ce serveur");
    }

    boost::json::object body;
    body["Username"] = user;
    // An absent password is sent as an empty text, which lets an account without one log in.
    body["Pw"] = password.value_or(std::string());
    helper::http::Request request;
    request.method = "POST";
    request.url = base_url + "/Users/AuthenticateByName";
    // There is no token yet at this point, so the header is built without one.
    request.headers = {{"Authorization", jellyfin::jellyfin_authorization_header(std::nullopt)},
                       {"Content-Type", "application/json"}};
    request.body = boost::json::serialize(body);
    const boost::json::value reply =
        jellyfin::jellyfin_error_message(with_timeout(http, std::chrono::seconds(15)).send(request));
    // The request body held the password: it goes now.
    std::fill(request.body.begin(), request.body.end(), '\0');
    const auto* o = reply.if_object();
    const auto* token = o ? o->if_contains("AccessToken") : nullptr;
    if (!token || !token->is_string()) throw RemoteFailure("le serveur n'a pas rendu de jeton");
    boost::system::error_code ec;
    // The overload with an error code answers null for a missing path instead of throwing, so a
    // reply without a user gets the message below.
    const auto* user_id = reply.find_pointer("/User/Id", ec);
    if (!user_id || !user_id->is_string()) throw RemoteFailure("le serveur n'a pas rendu l'utilisateur");
    return LoginAnswer{
        JellyfinClient{base_url, std::string(token->get_string()), std::string(user_id->get_string()), false},
        std::move(info)};
}

}  // namespace tavrelo::core::remote
