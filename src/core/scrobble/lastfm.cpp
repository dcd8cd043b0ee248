/*
 * Signs, sends and reads Last.fm calls, and turns their failures into a queue verdict or a text
 * for the account commands. Callers choose a pair with lastfm_credentials, build the parameters
 * and hand both to lastfm_call, which answers with either a JSON value or a LastfmError. That
 * error then goes to lastfm_scrobble_failure for deliveries or to report_lastfm_error for account
 * commands. Nothing is kept between calls here; the HTTP client is the shared one with another
 * time limit.
 */
#include "core/scrobble/lastfm.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <limits>

#include "helper/http/http_client.hpp"
#include "helper/log/log.hpp"
#include "helper/string/md5.hpp"
#include "helper/string/percent.hpp"

namespace tavrelo::core::scrobble {

namespace {

namespace json = boost::json;
namespace http = helper::http;

// The account commands' warning belongs to the scrobbling service's log.
constexpr std::string_view kLastfmServiceTarget = "tavrelo_lib::service::scrobble::scrobble_service";
constexpr std::chrono::seconds kLastfmTimeout{30};

std::string service_error_text(const LastfmError& error) {
    return "Last.fm " + std::to_string(error.code) + " : " + error.message;
}

// An integer `error` member within the signed 64-bit range marks a failure;
// a string, a fraction or a larger number does not.
std::optional<std::int64_t> lastfm_error_code(const json::value& reply) {
    const json::object* object = reply.if_object();
    if (object == nullptr) return std::nullopt;
    const json::value* error = object->if_contains("error");
    if (error == nullptr) return std::nullopt;
    if (error->is_int64()) return error->get_int64();
    // Boost.JSON can hold an integer as unsigned; the bound keeps the cast from turning a huge
    // value into a negative code.
    if (error->is_uint64() && error->get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(error->get_uint64());
    return std::nullopt;
}

}  // namespace

std::optional<LastfmKeyPair> lastfm_credentials(const entity::ScrobbleAccount& account,
                                                const helper::settings::SettingLookup& settings) {
    // The halves are never mixed: an account with a key but no secret gets the application's pair.
    // Only presence is tested, so a present but empty text counts as set.
    if (account.api_key && account.api_secret) return LastfmKeyPair{*account.api_key, *account.api_secret};
    return builtin_lastfm_credentials(settings);
}

LastfmParams lastfm_track_params(const entity::ScrobbleTrack& track, std::optional<std::size_t> index) {
    // Index 0 is an index too and gives "artist[0]"; without one the name stays "artist".
    const std::string suffix = index ? "[" + std::to_string(*index) + "]" : std::string();
    LastfmParams params;
    params.emplace_back("artist" + suffix, track.artist);
    params.emplace_back("track" + suffix, track.title);
    if (track.album) params.emplace_back("album" + suffix, *track.album);
    // The division drops the remainder: 215999 ms is sent as "215".
    if (track.duration_ms) params.emplace_back("duration" + suffix, std::to_string(*track.duration_ms / 1000));
    if (index) params.emplace_back("timestamp" + suffix, std::to_string(track.listened_at));
    return params;
}

std::string sign_lastfm_params(const LastfmParams& params, std::string_view secret) {
    // Pointers into `params`, so sorting copies no texts; they hold because the list is not
    // changed while they are in use.
    std::vector<const std::pair<std::string, std::string>*> signed_params;
    signed_params.reserve(params.size());
    for (const auto& param : params)
        if (param.first != "format" && param.first != "callback") signed_params.push_back(&param);
    // std::string compares as unsigned bytes through char_traits<char>::compare.
    std::stable_sort(signed_params.begin(), signed_params.end(),
                     [](const auto* a, const auto* b) { return a->first < b->first; });
    // Names and raw values are joined with no separator and no percent-encoding: artist=A and
    // track=B with the secret s give "artistAtrackBs". In byte order "artist[10]" comes before
    // "artist[2]", so a numeric sort of the indexes would give another signature.
    std::string text;
    for (const auto* param : signed_params) {
        text += param->first;
        text += param->second;
    }
    text += secret;
    return helper::string::md5_hex(text);
}

LastfmReply lastfm_call(std::string_view endpoint, LastfmParams params, const LastfmKeyPair& pair) {
    // The order matters: api_key has to be in the list before signing because the signature covers
    // it, and api_sig can only follow. format is left out of the signature wherever it stands.
    params.emplace_back("api_key", pair.api_key);
    std::string signature = sign_lastfm_params(params, pair.api_secret);
    params.emplace_back("api_sig", std::move(signature));
    params.emplace_back("format", "json");
    std::string body;
    for (const auto& [name, value] : params) {
        if (!body.empty()) body += '&';
        body += helper::string::percent_encode(name);
        body += '=';
        body += helper::string::percent_encode(value);
    }

    // The limit is set on a copy of the options, so other users of the shared client keep theirs.
    http::ClientOptions options = http::shared_http_client().options();
    options.request_timeout = kLastfmTimeout;
    const http::Result result = http::shared_http_client().with(std::move(options)).post(
        std::string(endpoint), std::move(body), {{"Content-Type", "application/x-www-form-urlencoded"}});
    // result.response is read without a further check below, so this test has to come first.
    if (!result.ok())
        return {std::nullopt,
                LastfmError::unreachable(result.failure.message.empty() ? "requête impossible" : result.failure.message)};

    boost::system::error_code ec;
    json::value reply = json::parse(result.response->body, ec);
    if (ec) return {std::nullopt, LastfmError::unreachable("réponse illisible (" + ec.message() + ")")};
    // A code is found only in an object, which is why as_object() below cannot throw.
    if (const auto code = lastfm_error_code(reply)) {
        std::string message;
        if (const json::value* m = reply.as_object().if_contains("message"); m && m->is_string())
            message = std::string(m->get_string());
        return {std::nullopt, LastfmError::service(*code, std::move(message))};
    }
    // Any JSON without an integer `error` counts as success, even an array or null; the caller
    // checks the shape it needs.
    return {std::move(reply), std::nullopt};
}

std::string lastfm_auth_page_url(std::string_view page, std::string_view api_key, std::string_view token) {
    // The "?" is added as it is, so `page` must not carry a query already.
    return std::string(page) + "?api_key=" + helper::string::percent_encode(api_key) + "&token=" + helper::string::percent_encode(token);
}

ScrobbleFailure lastfm_scrobble_failure(const LastfmError& error) {
    if (error.kind == LastfmError::Kind::Unreachable) return ScrobbleFailure::retry(error.text);
    // A rejection carries the service's bare message; a service error that waits carries its code
    // as well, as in "Last.fm 9 : text".
    if (error.code == 6 || error.code == 7) return ScrobbleFailure::rejected(error.message);
    return ScrobbleFailure::retry(service_error_text(error));
}

std::string report_lastfm_error(const LastfmError& error) {
    if (error.kind == LastfmError::Kind::Unreachable) {
        LOG_WARN(kLastfmServiceTarget, "🎧 Last.fm injoignable : {}", error.text);
        return "unreachable";
    }
    if (error.code == 10 || error.code == 13 || error.code == 26) return "bad_key";
    return service_error_text(error);
}

}  // namespace tavrelo::core::scrobble
