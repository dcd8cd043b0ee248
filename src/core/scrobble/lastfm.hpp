#pragma once
// The Last.fm client (Web Services 2.0): the key pair of a request, the
// signature, the form POST and the reading of its JSON reply, the track
// parameters, the authorisation page address and the texts of failures.
// Requests block (the HTTP client): run them on the blocking pool. Keys,
// secrets, session keys and signatures are never written to the log.

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/scrobble/scrobble_config.hpp"
#include "core/scrobble/scrobble_failure.hpp"
#include "entity/online.hpp"

namespace tavrelo::core::scrobble {

// Ordered (name, value) pairs; the order counts only for the body.
using LastfmParams = std::vector<std::pair<std::string, std::string>>;

struct LastfmError {
    enum class Kind {
        Unreachable,  // not sent, no reply in time, or a reply that is not JSON
        Service,      // the reply's integer `error` member
    };
    Kind kind = Kind::Unreachable;
    std::string text;  // Unreachable: what went wrong
    std::int64_t code = 0;
    std::string message;  // Service: the reply's `message`, empty when it has none

    static LastfmError unreachable(std::string text) { return {Kind::Unreachable, std::move(text), 0, {}}; }
    static LastfmError service(std::int64_t code, std::string message) {
        return {Kind::Service, {}, code, std::move(message)};
    }
};

// The reply of one call: its JSON value, or why there is none.
struct LastfmReply {
    std::optional<boost::json::value> value;
    std::optional<LastfmError> error;
    bool ok() const noexcept { return !error.has_value(); }
};

// The account's own pair when both halves are set, else the application's.
std::optional<LastfmKeyPair> lastfm_credentials(const entity::ScrobbleAccount& account,
                                                const helper::settings::SettingLookup& settings);

// artist, track, album?, duration? (whole seconds), and with an index
// timestamp; with an index every name gets the suffix "[i]".
LastfmParams lastfm_track_params(const entity::ScrobbleTrack& track, std::optional<std::size_t> index);

// MD5 over the names and values sorted by name (byte order, stable),
// without "format" and "callback", followed by the secret.
std::string sign_lastfm_params(const LastfmParams& params, std::string_view secret);

// Appends api_key, api_sig and format=json, then POSTs the form to
// `endpoint` (30 s). The reply's status is not looked at.
LastfmReply lastfm_call(std::string_view endpoint, LastfmParams params, const LastfmKeyPair& pair);

// "<page>?api_key=<key>&token=<token>", both percent-encoded.
std::string lastfm_auth_page_url(std::string_view page, std::string_view api_key, std::string_view token);

// The verdict of the queue pass and of an announcement: codes 6 and 7
// reject, everything else waits.
ScrobbleFailure lastfm_scrobble_failure(const LastfmError& error);

// The text the account commands fail with: "unreachable" (after a warning
// line), "bad_key" for 10, 13 and 26, else "Last.fm <code> : <message>".
std::string report_lastfm_error(const LastfmError& error);

}  // namespace tavrelo::core::scrobble
