#pragma once
// The ListenBrainz client: the JSON document of a listen submission, its
// submission with the user's token, and the check of a token when an
// account is linked. Blocking (the HTTP client): run on the blocking pool.
// It keeps no state; tokens are never written to the log.

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/scrobble/scrobble_failure.hpp"
#include "entity/online.hpp"

namespace tavrelo::core::scrobble {

inline constexpr std::string_view kListenSingle = "single";
inline constexpr std::string_view kListenImport = "import";
inline constexpr std::string_view kListenPlayingNow = "playing_now";

// {"listen_type", "payload": [{"track_metadata", "listened_at"}]}; no
// `listened_at` for "playing_now".
boost::json::value listenbrainz_payload(std::string_view listen_type, const std::vector<entity::ScrobbleTrack>& tracks);

// One POST of `payload` to "<api_root>/submit-listens" (30 s). None on a
// 2xx answer; Rejected with the body for 400; Retry otherwise. A token that
// a header cannot carry (control characters) is not sent.
std::optional<ScrobbleFailure> listenbrainz_call(std::string_view api_root, std::string_view token,
                                                 const boost::json::value& payload);

struct TokenCheck {
    enum class Kind { TokenValid, TokenRefused, TokenWithoutName, Unreachable };
    Kind kind = Kind::Unreachable;
    std::string text;  // the user name of a valid token, the error of an unreachable service
};

// GET "<api_root>/validate-token" (15 s) with the trimmed token; only the
// JSON body counts, whatever the status. A token with control characters
// left after trimming is refused without a request.
TokenCheck listenbrainz_validate_token(std::string_view api_root, std::string_view token);

}  // namespace tavrelo::core::scrobble
