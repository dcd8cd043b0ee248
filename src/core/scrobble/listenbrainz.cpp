/*
 * Builds ListenBrainz submissions, sends them, and checks a user's token. listenbrainz_payload
 * makes the document that listenbrainz_call posts; the call answers none on success or a
 * ScrobbleFailure that tells whether the listens are kept or dropped. listenbrainz_validate_token
 * stands apart and sorts its outcome into a TokenCheck. Both requests go through
 * listenbrainz_client, which differs between them only in its time limit, and both test the token
 * for control characters before it enters a header.
 */
#include "core/scrobble/listenbrainz.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>

#include "helper/http/http_client.hpp"
#include "helper/log/log.hpp"
#include "helper/string/unicode.hpp"
#include "version.hpp"

namespace tavrelo::core::scrobble {

namespace {

namespace json = boost::json;
namespace http = helper::http;

constexpr std::string_view kTarget = "tavrelo_lib::core::scrobble::listenbrainz";
constexpr std::string_view kSubmissionClient = "Tavrelo";
constexpr std::string_view kSubmissionClientVersion = kAppVersion;
constexpr std::chrono::seconds kSubmitTimeout{30};
constexpr std::chrono::seconds kValidateTimeout{15};

// A header line cannot carry these; libcurl would send them as they are.
bool has_control_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char ch) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
        // character without this cast.
        const auto c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == 0x7f;
    });
}

http::HttpClient listenbrainz_client(std::chrono::seconds limit) {
    // Works on a copy of the shared options, so one request's limit does not reach the others.
    http::ClientOptions options = http::shared_http_client().options();
    options.request_timeout = limit;
    return http::shared_http_client().with(std::move(options));
}

std::string transport_text(const http::Failure& failure) {
    return failure.message.empty() ? std::string("requête impossible") : failure.message;
}

}  // namespace

json::value listenbrainz_payload(std::string_view listen_type, const std::vector<entity::ScrobbleTrack>& tracks) {
    // Only the exact text "playing_now" leaves the time out; any other type, a misspelt one
    // included, gets `listened_at`.
    const bool playing_now = listen_type == kListenPlayingNow;
    json::array payload;
    payload.reserve(tracks.size());
    for (const entity::ScrobbleTrack& track : tracks) {
        json::object info;
        info["submission_client"] = kSubmissionClient;
        info["submission_client_version"] = kSubmissionClientVersion;
        info["media_player"] = kSubmissionClient;
        // A missing duration or album leaves its member out rather than writing null.
        if (track.duration_ms) info["duration_ms"] = *track.duration_ms;
        json::object metadata;
        metadata["artist_name"] = track.artist;
        metadata["track_name"] = track.title;
        if (track.album) metadata["release_name"] = *track.album;
        // Moved in only once `info` is complete: members added to it afterwards would not reach
        // the document.
        metadata["additional_info"] = std::move(info);
        json::object listen;
        listen["track_metadata"] = std::move(metadata);
        if (!playing_now) listen["listened_at"] = track.listened_at;
        payload.push_back(std::move(listen));
    }
    json::object document;
    document["listen_type"] = listen_type;
    document["payload"] = std::move(payload);
    return document;
}

std::optional<ScrobbleFailure> listenbrainz_call(std::string_view api_root, std::string_view token,
                                                 const json::value& payload) {
    // Retry rather than Rejected: the fault lies in the token, so the listens wait until a usable
    // one is there.
    if (has_control_character(token)) return ScrobbleFailure::retry("jeton ListenBrainz illisible");
    http::Request request;
    request.method = "POST";
    request.url = std::string(api_root) + "/submit-listens";
    request.headers = {{"Authorization", "Token " + std::string(token)}, {"Content-Type", "application/json"}};
    request.body = json::serialize(payload);
    const http::Result result = listenbrainz_client(kSubmitTimeout).send(request);
    if (!result.ok()) return ScrobbleFailure::retry(transport_text(result.failure));
    // Past the transport test a response exists. Any 2xx is delivery and 400 blames the document
    // itself; the rest, 401 and 503 among them, keep the listens, with a text such as "HTTP 503
    // busy".
    if (result.success()) return std::nullopt;
    if (result.response->status == 400) return ScrobbleFailure::rejected(result.response->body);
    return ScrobbleFailure::retry("HTTP " + std::to_string(result.response->status) + " " + result.response->body);
}

TokenCheck listenbrainz_validate_token(std::string_view api_root, std::string_view token) {
    // The check uses the trimmed token, while listenbrainz_call sends its token as given: with a
    // newline left at the end, that call answers Retry without sending.
    const std::string trimmed(helper::string::trim_white_space(token));
    if (has_control_character(trimmed)) return {TokenCheck::Kind::TokenRefused, {}};
    const http::Result result = listenbrainz_client(kValidateTimeout)
                                    .get(std::string(api_root) + "/validate-token",
                                         {{"Authorization", "Token " + trimmed}});
    // No answer says nothing about the token, so this must not end as TokenRefused; the same holds
    // for a body that is not JSON.
    if (!result.ok()) {
        const std::string text = transport_text(result.failure);
        LOG_WARN(kTarget, "🎧 ListenBrainz injoignable : {}", text);
        return {TokenCheck::Kind::Unreachable, text};
    }
    boost::system::error_code ec;
    const json::value body = json::parse(result.response->body, ec);
    if (ec) {
        const std::string text = "réponse illisible (" + ec.message() + ")";
        LOG_WARN(kTarget, "🎧 ListenBrainz injoignable : {}", text);
        return {TokenCheck::Kind::Unreachable, text};
    }
    const json::object* object = body.if_object();
    if (object == nullptr) return {TokenCheck::Kind::TokenRefused, {}};
    const json::value* valid = object->if_contains("valid");
    // Only a JSON true passes: 1, "true" or a missing member all refuse the token.
    if (valid == nullptr || !valid->is_bool() || !valid->get_bool()) return {TokenCheck::Kind::TokenRefused, {}};
    const json::value* name = object->if_contains("user_name");
    if (name == nullptr || !name->is_string()) return {TokenCheck::Kind::TokenWithoutName, {}};
    return {TokenCheck::Kind::TokenValid, std::string(name->get_string())};
}

}  // namespace tavrelo::core::scrobble
