/*
 * Stores scrobbling accounts per profile and service, and the listens waiting to be sent for them.
 * Credentials pass through the protection helper on their way into the table and are made readable
 * by account_from_row on their way out, so callers of the account reads handle clear values. A
 * queued listen goes through three separate calls: it is inserted, read in a batch, then deleted
 * by the id that came with it, and until that delete the next read returns it again. Forgetting an
 * account is the one write that needs two statements, hence the one with a transaction.
 */
#include "repository/scrobble/scrobble_repository.hpp"

#include <variant>

#include "helper/database/sqlite.hpp"
#include "helper/credentials/credential_protection.hpp"

namespace tavrelo::repository {

namespace db = helper::database;

namespace {

// Selects the same columns as kListAccounts, because rows of both are mapped by account_from_row;
// a column added to one is needed in the other.
constexpr std::string_view kGetAccount =
    "SELECT service, token, user_name, now_playing, api_key, api_secret FROM scrobble_accounts "
    "WHERE profil_id = ? AND service = ?";

constexpr std::string_view kListAccounts =
    "SELECT service, token, user_name, now_playing, api_key, api_secret FROM scrobble_accounts WHERE profil_id = ?";

// now_playing is absent from both the insert and the update: a new row takes the column's default
// and an existing row keeps its value. The conflict target needs a unique index on (profil_id,
// service).
constexpr std::string_view kSaveAccount =
    "INSERT INTO scrobble_accounts (profil_id, service, token, user_name, api_key, api_secret) "
    "VALUES (?, ?, ?, ?, ?, ?)\n"
    "ON CONFLICT(profil_id, service) DO UPDATE SET token = excluded.token, user_name = excluded.user_name, "
    "api_key = excluded.api_key, api_secret = excluded.api_secret";

constexpr std::string_view kSetNowPlaying =
    "UPDATE scrobble_accounts SET now_playing = ? WHERE profil_id = ? AND service = ?";

constexpr std::string_view kCountQueued = "SELECT COUNT(*) FROM scrobble_queue WHERE profil_id = ? AND service = ?";

constexpr std::string_view kQueueListen =
    "INSERT INTO scrobble_queue (profil_id, service, listened_at, artist, title, album, duration_ms) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)";

// The id is selected so that the caller can delete each listen once it is dealt with. SQLite reads
// a negative LIMIT as no limit.
constexpr std::string_view kNextQueued =
    "SELECT id, listened_at, artist, title, album, duration_ms FROM scrobble_queue\n"
    "WHERE profil_id = ? AND service = ? ORDER BY listened_at LIMIT ?";

constexpr std::string_view kDeleteQueued = "DELETE FROM scrobble_queue WHERE id = ?";

// DISTINCT gives a profile once, even with many listens queued or listens for both services.
constexpr std::string_view kQueuedProfiles = "SELECT DISTINCT profil_id FROM scrobble_queue";

constexpr std::string_view kDeleteAccount = "DELETE FROM scrobble_accounts WHERE profil_id = ? AND service = ?";
constexpr std::string_view kDeleteQueue = "DELETE FROM scrobble_queue WHERE profil_id = ? AND service = ?";

// The row as stored, with its credentials made readable.
entity::ScrobbleAccount account_from_row(const db::Row& row) {
    // The mapping copies the columns as stored, so token and secret are still in their protected
    // form until the next two steps.
    auto account = entity::record::from_row<entity::ScrobbleAccount>(row);
    account.token = helper::credentials::unprotect_credential(account.token);
    // An account without its own key pair has no secret to unprotect. The API key is stored as
    // given, so it needs no such step.
    if (account.api_secret) account.api_secret = helper::credentials::unprotect_credential(*account.api_secret);
    return account;
}

}  // namespace

std::optional<entity::ScrobbleAccount> get_scrobble_account(Pool& pool, std::int64_t profil_id,
                                                            std::string_view service) {
    auto row = pool.fetch_optional(kGetAccount, db::params(profil_id, service));
    if (!row) return std::nullopt;
    return account_from_row(*row);
}

std::vector<entity::ScrobbleAccount> list_scrobble_accounts(Pool& pool, std::int64_t profil_id) {
    std::vector<entity::ScrobbleAccount> accounts;
    for (const db::Row& row : pool.fetch_all(kListAccounts, db::params(profil_id)))
        accounts.push_back(account_from_row(row));
    return accounts;
}

void save_scrobble_account(Pool& pool, std::int64_t profil_id, std::string_view service, std::string_view token,
                           std::string_view user_name, const std::optional<OwnKeyPair>& own_pair) {
    // Without a pair both stay empty and are bound as NULL, and the upsert then clears a pair
    // saved earlier: leaving out own_pair means removing it, not keeping it.
    std::optional<std::string> api_key;
    std::optional<std::string> api_secret;
    if (own_pair) {
        api_key = own_pair->first;
        api_secret = helper::credentials::protect_credential(own_pair->second);
    }
    pool.execute(kSaveAccount, db::params(profil_id, service, helper::credentials::protect_credential(token), user_name,
                                          api_key, api_secret));
}

void set_scrobble_now_playing(Pool& pool, std::int64_t profil_id, std::string_view service, bool now_playing) {
    pool.execute(kSetNowPlaying, db::params(now_playing, profil_id, service));
}

std::optional<entity::ScrobbleStatus> get_scrobble_status(Pool& pool, std::int64_t profil_id,
                                                          std::string_view service) {
    // The status shows no credential: the row is read without unprotecting it.
    auto row = pool.fetch_optional(kGetAccount, db::params(profil_id, service));
    if (!row) return std::nullopt;
    const auto account = entity::record::from_row<entity::ScrobbleAccount>(*row);
    // COUNT(*) without GROUP BY yields exactly one row, 0 for an empty queue, so fetch_one has a
    // row to return. The column has no alias and is read by position below.
    const db::Row count = pool.fetch_one(kCountQueued, db::params(profil_id, service));
    return entity::ScrobbleStatus{
        .user_name = account.user_name,
        .now_playing = account.now_playing,
        .pending = std::get<std::int64_t>(count.columns().front().value),
        .own_key = account.api_key.has_value(),
    };
}

// The account is not looked up first, and the insert has no conflict clause that would merge a
// repeated listen.
void queue_listen(Pool& pool, std::int64_t profil_id, std::string_view service, const entity::ScrobbleTrack& track) {
    pool.execute(kQueueListen, db::params(profil_id, service, track.listened_at, track.artist, track.title,
                                          track.album, track.duration_ms));
}

std::vector<entity::QueuedListen> next_queued_listens(Pool& pool, std::int64_t profil_id, std::string_view service,
                                                      std::int64_t limit) {
    return entity::record::from_rows<entity::QueuedListen>(
        pool.fetch_all(kNextQueued, db::params(profil_id, service, limit)));
}

// An id that is no longer in the queue matches no row and changes nothing.
void delete_queued_listen(Pool& pool, std::int64_t id) { pool.execute(kDeleteQueued, db::params(id)); }

std::vector<std::int64_t> profiles_with_queued_listens(Pool& pool) {
    std::vector<std::int64_t> ids;
    for (const db::Row& row : pool.fetch_all(kQueuedProfiles)) ids.push_back(row.get_int("profil_id"));
    return ids;
}

void forget_scrobble_account(Pool& pool, std::int64_t profil_id, std::string_view service) {
    auto conn = pool.acquire();
    // The queue is matched by profile and service, not through the account row, so listens go even
    // if the account was already absent. The profile's other service keeps its account and its
    // queue.
    conn->transaction([&](db::Connection& c) {
        c.execute(kDeleteAccount, db::params(profil_id, service));
        c.execute(kDeleteQueue, db::params(profil_id, service));
    });
}

}  // namespace tavrelo::repository
