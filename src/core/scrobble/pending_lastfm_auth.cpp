#include "core/scrobble/pending_lastfm_auth.hpp"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace tavrelo::core::scrobble {

namespace {

// One lock guards the map and its creation. std::mutex has no poisoned
// state: a holder that throws releases it through its guard, and the map
// stays usable.
struct PendingAuths {
    std::mutex mutex;
    std::unique_ptr<std::unordered_map<std::int64_t, PendingLastfmAuth>> map;  // none before the first entry
};

PendingAuths& pending_lastfm_auths() {
    static PendingAuths auths;
    return auths;
}

}  // namespace

void remember_pending_lastfm_auth(std::int64_t profil_id, PendingLastfmAuth auth) {
    PendingAuths& auths = pending_lastfm_auths();
    std::lock_guard lock(auths.mutex);
    if (!auths.map)
        auths.map = std::make_unique<std::unordered_map<std::int64_t, PendingLastfmAuth>>();
    // The replaced entry's texts go with the assignment.
    (*auths.map)[profil_id] = std::move(auth);
}

std::optional<PendingLastfmAuth> pending_lastfm_auth(std::int64_t profil_id) {
    PendingAuths& auths = pending_lastfm_auths();
    std::lock_guard lock(auths.mutex);
    if (!auths.map)
        return std::nullopt;
    const auto found = auths.map->find(profil_id);
    if (found == auths.map->end())
        return std::nullopt;
    return found->second;
}

void forget_pending_lastfm_auth(std::int64_t profil_id) noexcept {
    PendingAuths& auths = pending_lastfm_auths();
    std::unordered_map<std::int64_t, PendingLastfmAuth>::node_type removed;
    std::lock_guard lock(auths.mutex);
    if (auths.map)
        removed = auths.map->extract(profil_id);
}

}  // namespace tavrelo::core::scrobble
