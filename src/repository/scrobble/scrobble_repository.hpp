#pragma once
// The SQL of the scrobbling accounts and of the listen queue. Every call
// blocks (SQLite, and the credential protection of tokens and secrets): run
// it on the blocking pool. Failures are the database layer's errors,
// unchanged; nothing here logs.
//
// Tokens (ListenBrainz user tokens, Last.fm session keys) and a user's own
// Last.fm secret are stored protected; values stored in clear by an older
// build still read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "entity/online.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::repository {

using helper::database::Pool;

// The two services, by the key that names them in every row.
inline constexpr std::string_view kListenbrainz = "listenbrainz";
inline constexpr std::string_view kLastfm = "lastfm";

// A user's own Last.fm API key and shared secret.
using OwnKeyPair = std::pair<std::string, std::string>;

std::optional<entity::ScrobbleAccount> get_scrobble_account(Pool& pool, std::int64_t profil_id,
                                                            std::string_view service);
std::vector<entity::ScrobbleAccount> list_scrobble_accounts(Pool& pool, std::int64_t profil_id);

// Creates the account or replaces its token, user name and key pair; a new
// account announces tracks, an existing one keeps its switch.
void save_scrobble_account(Pool& pool, std::int64_t profil_id, std::string_view service, std::string_view token,
                           std::string_view user_name, const std::optional<OwnKeyPair>& own_pair);

// No account: nothing changes.
void set_scrobble_now_playing(Pool& pool, std::int64_t profil_id, std::string_view service, bool now_playing);

// None without an account, even when listens of the service are queued.
std::optional<entity::ScrobbleStatus> get_scrobble_status(Pool& pool, std::int64_t profil_id,
                                                          std::string_view service);

void queue_listen(Pool& pool, std::int64_t profil_id, std::string_view service, const entity::ScrobbleTrack& track);

// At most `limit` listens, oldest `listened_at` first.
std::vector<entity::QueuedListen> next_queued_listens(Pool& pool, std::int64_t profil_id, std::string_view service,
                                                      std::int64_t limit);

void delete_queued_listen(Pool& pool, std::int64_t id);

std::vector<std::int64_t> profiles_with_queued_listens(Pool& pool);

// The account and its queued listens, in one transaction: both go or
// neither does.
void forget_scrobble_account(Pool& pool, std::int64_t profil_id, std::string_view service);

}  // namespace tavrelo::repository
