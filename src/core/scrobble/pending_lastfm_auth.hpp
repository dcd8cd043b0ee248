#pragma once
// The Last.fm authorisations under way: between the request of a token and
// its exchange for a session, one entry per profile, in memory only.

#include <cstdint>
#include <optional>
#include <string>

namespace tavrelo::core::scrobble {

struct PendingLastfmAuth {
    std::string token;       // the request token Last.fm gave
    std::string api_key;     // the key pair the token was requested with
    std::string api_secret;
    bool own_key = false;    // the user's own pair rather than the application's
};

// Puts the profile's pending authorisation, replacing an earlier one. The
// first call creates the map.
void remember_pending_lastfm_auth(std::int64_t profil_id, PendingLastfmAuth auth);

// A copy of the profile's pending authorisation, or none.
std::optional<PendingLastfmAuth> pending_lastfm_auth(std::int64_t profil_id);

// Drops the profile's pending authorisation; a profile without one, or no
// map yet, is no error. Holds the map's lock only for the look-up and the
// removal; the entry's texts are released after it.
void forget_pending_lastfm_auth(std::int64_t profil_id) noexcept;

}  // namespace tavrelo::core::scrobble
