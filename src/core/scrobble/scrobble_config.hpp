#pragma once
// Where the scrobbling services answer and the application's Last.fm key
// pair, read from the settings (the public addresses when a setting holds
// no http(s) address), through the caller's lookup of the stored settings;
// over the database it blocks: run on the blocking pool.

#include <optional>
#include <string>
#include <string_view>

#include "helper/settings/setting_lookup.hpp"

namespace tavrelo::core::scrobble {

inline constexpr std::string_view kLastfmDefaultApiUrl = "https://ws.audioscrobbler.com/2.0/";
inline constexpr std::string_view kLastfmDefaultAuthUrl = "https://www.last.fm/api/auth/";
inline constexpr std::string_view kListenbrainzDefaultApiUrl = "https://api.listenbrainz.org/1";

// An API key and its shared secret.
struct LastfmKeyPair {
    std::string api_key;
    std::string api_secret;
};

struct ScrobbleEndpoints {
    std::string lastfm_api{kLastfmDefaultApiUrl};     // the web-service endpoint, path "/2.0/"
    std::string lastfm_auth{kLastfmDefaultAuthUrl};   // the authorisation page, path "/api/auth/"
    std::string listenbrainz_api{kListenbrainzDefaultApiUrl};  // the API root, path "/1", no trailing "/"
};

// A failed settings read gives the public addresses.
ScrobbleEndpoints scrobble_endpoints(const helper::settings::SettingLookup& settings) noexcept;

// The application pair, trimmed, when both of its settings hold a text that
// is not blank; none otherwise (a failed read included).
std::optional<LastfmKeyPair> builtin_lastfm_credentials(const helper::settings::SettingLookup& settings) noexcept;

}  // namespace tavrelo::core::scrobble
