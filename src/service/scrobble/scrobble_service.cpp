/*
 * Queues finished listens per scrobbling account and sends them in batches, and announces the
 * track being played. A listen is built from the library cache, stored once for each account of
 * the profile, and later taken out by a flush pass. A pass claims its service's flag, then
 * repeatedly reads the head of the queue, sends it and deletes it, until the queue is empty or a
 * step fails. Announcements bypass the queue and the flags entirely.
 */
#include "service/scrobble/scrobble_service.hpp"

#include <boost/json/value.hpp>

#include <cmath>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "core/podcast/podcast_files.hpp"
#include "core/scrobble/lastfm.hpp"
#include "core/scrobble/listenbrainz.hpp"
#include "core/scrobble/scrobble_config.hpp"
#include "helper/log/log.hpp"
#include "helper/string/optional_text.hpp"
#include "helper/string/unicode.hpp"
#include "helper/task/runtime.hpp"
#include "repository/library/library_cache_repository.hpp"
#include "repository/scrobble/scrobble_repository.hpp"
#include "repository/settings_repository.hpp"

namespace tavrelo::service::scrobble {

// One flag per service, shared by all profiles: while one profile's listens are going to a
// service, a pass for another profile skips that service and its rows wait for a later pass.
std::atomic<bool> listenbrainz_flush_busy{false};
std::atomic<bool> lastfm_flush_busy{false};

namespace {

namespace cs = core::scrobble;
using repository::kLastfm;
using repository::kListenbrainz;

constexpr std::string_view kTarget = "tavrelo_lib::service::scrobble::scrobble_service";

// Holds a service's busy flag for one pass and clears it on every way out.
class ServiceClaim {
public:
    // The exchange sets the flag and returns its former value in one step, so of two threads
    // arriving together exactly one sees false and holds the claim.
    explicit ServiceClaim(std::atomic<bool>& flag) noexcept
        : flag_(flag), held_(!flag.exchange(true, std::memory_order_acq_rel)) {}
    ~ServiceClaim() {
        // A claim that was refused must leave the flag alone, or it would release the pass that is
        // still running.
        if (held_) flag_.store(false, std::memory_order_release);
    }
    ServiceClaim(const ServiceClaim&) = delete;
    ServiceClaim& operator=(const ServiceClaim&) = delete;
    bool held() const noexcept { return held_; }

private:
    std::atomic<bool>& flag_;
    bool held_;
};

// None when the title is missing, or when both the artist and the album artist are; a missing
// album or duration is accepted.
std::optional<entity::ScrobbleTrack> track_from_cache(const entity::LibraryCacheEntry& entry, std::int64_t listened_at) {
    using helper::string::trim_optional_text;
    auto artist = trim_optional_text(entry.artist);
    if (!artist) artist = trim_optional_text(entry.album_artist);
    if (!artist) return std::nullopt;
    auto title = trim_optional_text(entry.title);
    if (!title) return std::nullopt;
    entity::ScrobbleTrack track{.artist = std::move(*artist), .title = std::move(*title),
                                .album = trim_optional_text(entry.album), .duration_ms = std::nullopt,
                                .listened_at = listened_at};
    // An absent, zero, negative or NaN duration stays unset. Otherwise fractions of a millisecond
    // are dropped: 215.4567 seconds become 215456.
    if (entry.duration && *entry.duration > 0) {
        const double millis = std::trunc(*entry.duration * 1000.0);
        // 2^63 is exactly representable; anything at or past it saturates.
        constexpr double kLimit = 9223372036854775808.0;
        // The comparison comes before the cast because converting a double outside the integer's
        // range is undefined; an infinite duration also ends at the maximum.
        track.duration_ms = millis >= kLimit ? std::numeric_limits<std::int64_t>::max()
                                             : static_cast<std::int64_t>(millis);
    }
    return track;
}

entity::ScrobbleTrack track_of(const entity::QueuedListen& listen) {
    return {.artist = listen.artist, .title = listen.title, .album = listen.album,
            .duration_ms = listen.duration_ms, .listened_at = listen.listened_at};
}

// What a pass needs to send one service's batches.
struct ServiceSender {
    std::string_view service;
    std::int64_t batch_size;
    std::string token;
    std::optional<cs::LastfmKeyPair> pair;  // Last.fm only
    const cs::ScrobbleEndpoints* endpoints;

    // Sends one non-empty batch in a single call; none means the service accepted it. For Last.fm,
    // `pair` must be set beforehand, as it is dereferenced without a check.
    std::optional<cs::ScrobbleFailure> send(const std::vector<entity::QueuedListen>& batch) const {
        if (service == kListenbrainz) {
            std::vector<entity::ScrobbleTrack> tracks;
            tracks.reserve(batch.size());
            for (const auto& listen : batch) tracks.push_back(track_of(listen));
            // The listen type depends on the count: a batch of one is sent as a single listen, a
            // larger one as an import.
            const auto type = tracks.size() == 1 ? cs::kListenSingle : cs::kListenImport;
            return cs::listenbrainz_call(endpoints->listenbrainz_api, token, cs::listenbrainz_payload(type, tracks));
        }
        cs::LastfmParams params{{"method", "track.scrobble"}, {"sk", token}};
        // Every listen's parameters carry its position in the batch, which keeps the tracks apart
        // within the one request.
        for (std::size_t i = 0; i < batch.size(); ++i)
            for (auto& param : cs::lastfm_track_params(track_of(batch[i]), i)) params.push_back(std::move(param));
        const cs::LastfmReply reply = cs::lastfm_call(endpoints->lastfm_api, std::move(params), *pair);
        if (reply.ok()) return std::nullopt;
        return cs::lastfm_scrobble_failure(*reply.error);
    }
};

// Deletes the batch's rows in batch order; false at the first that fails,
// which ends the service's pass: its row would come back in the next batch
// and be sent again.
bool delete_batch(Pool& pool, const std::vector<entity::QueuedListen>& batch) noexcept {
    // If the second of three deletions fails, the first row is gone and the other two stay queued.
    for (const auto& listen : batch) {
        try {
            repository::delete_queued_listen(pool, listen.id);
        } catch (...) {
            return false;  // as said above: the pass ends here
        }
    }
    return true;
}

// Returns how many listens the service accepted, with rejected ones left out. A busy service, an
// unreadable or absent account and a missing key pair all give 0 and leave the queue untouched.
std::int64_t flush_service(Pool& pool, std::int64_t profil_id, std::string_view service,
                           const cs::ScrobbleEndpoints& endpoints) {
    ServiceClaim claim(service == kListenbrainz ? listenbrainz_flush_busy : lastfm_flush_busy);
    if (!claim.held()) return 0;

    std::optional<entity::ScrobbleAccount> account;
    try {
        account = repository::get_scrobble_account(pool, profil_id, service);
    } catch (const std::exception& e) {
        LOG_WARN(kTarget, "Compte de scrobbling non lu, file gardée : {}", e.what());
        return 0;
    }
    if (!account) return 0;

    ServiceSender sender{service, service == kListenbrainz ? kListenbrainzBatch : kLastfmBatch,
                         std::move(account->token), std::nullopt, &endpoints};
    if (service == kLastfm) {
        // Without a key pair no request can be made, so the pass stops before reading the queue
        // and the listens are kept.
        sender.pair = cs::lastfm_credentials(*account, repository::stored_setting_lookup(pool));
        if (!sender.pair) {
            LOG_WARN(kTarget, "🎧 Last.fm : aucune clé d'API, les écoutes attendent");
            return 0;
        }
    }

    std::int64_t accepted = 0;
    // The query takes the same arguments each turn, so deleting the rows is what moves the loop
    // forward. With three batches of which the second is rejected, all three leave the queue and
    // the result counts the first and third.
    for (;;) {
        std::vector<entity::QueuedListen> batch;
        try {
            batch = repository::next_queued_listens(pool, profil_id, service, sender.batch_size);
        } catch (...) {
            break;  // the queue stays as it is for the next pass
        }
        if (batch.empty()) break;
        const std::optional<cs::ScrobbleFailure> failure = sender.send(batch);
        if (!failure) {
            // Counted before the deletion, so the total still includes a batch whose rows could
            // not all be deleted.
            accepted += static_cast<std::int64_t>(batch.size());
        } else if (failure->kind == cs::ScrobbleFailure::Kind::Rejected) {
            LOG_WARN(kTarget, "🎧 {} a refusé {} écoute(s), écartées : {}", service, batch.size(), failure->text);
        } else {
            // Other failures may pass, so the batch keeps its rows and the pass ends instead of
            // calling again at once.
            LOG_INFO(kTarget, "🎧 {} : envoi remis à plus tard ({})", service, failure->text);
            break;
        }
        if (!delete_batch(pool, batch)) break;
    }
    return accepted;
}

}  // namespace

// None covers three cases: a failed read, which is logged here, a path absent from the cache, and
// an entry without artist or title.
std::optional<entity::ScrobbleTrack> scrobble_track_for_path(Pool& pool, std::string_view path,
                                                             std::int64_t listened_at) {
    std::optional<entity::LibraryCacheEntry> entry;
    try {
        entry = repository::library::get_cache_by_path(pool, path);
    } catch (const std::exception& e) {
        LOG_WARN(kTarget, "Piste écoutée non lue, écoute non envoyée : {}", e.what());
        return std::nullopt;
    }
    if (!entry) return std::nullopt;
    return track_from_cache(*entry, listened_at);
}

// Runs the services one after the other on the calling thread and returns the sum of what both
// accepted; it blocks on database and network work.
std::int64_t flush_scrobble_queue(Pool& pool, std::int64_t profil_id) {
    const cs::ScrobbleEndpoints endpoints = cs::scrobble_endpoints(repository::stored_setting_lookup(pool));
    std::int64_t accepted = 0;
    for (std::string_view service : {kListenbrainz, kLastfm}) {
        try {
            accepted += flush_service(pool, profil_id, service, endpoints);
        } catch (...) {
            // A pass runs unattended: whatever went wrong ends this service only.
        }
    }
    return accepted;
}

void flush_all_scrobble_queues(Pool& pool) {
    std::vector<std::int64_t> profiles;
    try {
        profiles = repository::profiles_with_queued_listens(pool);
    } catch (const std::exception& e) {
        LOG_WARN(kTarget, "Profils à envoyer non lus, files gardées : {}", e.what());
        return;
    }
    // Profiles are sent in turn, so the passes of this loop never compete with each other for a
    // service's flag.
    for (std::int64_t id : profiles) flush_scrobble_queue(pool, id);
}

// Returns without waiting for the pass. The shared pointer is handed on to the thread or
// coroutine, which keeps the pool alive after the caller has let go of it.
void spawn_scrobble_flush(std::shared_ptr<Pool> pool, std::int64_t profil_id) {
    helper::task::Runtime* rt = helper::task::current_runtime();
    if (rt == nullptr) {
        std::thread([pool = std::move(pool), profil_id] { flush_scrobble_queue(*pool, profil_id); }).detach();
        return;
    }
    // The pool and profile are parameters, not captures: a coroutine copies its parameters into
    // its frame, whereas captures live in the lambda object, which is destroyed when this function
    // returns.
    auto pass = [](std::shared_ptr<Pool> pool, std::int64_t profil_id) -> boost::asio::awaitable<void> {
        auto sending = helper::task::on_blocking_pool([pool, profil_id] { flush_scrobble_queue(*pool, profil_id); });
        co_await std::move(sending);
    };
    helper::task::spawn_detached(*rt, pass(std::move(pool), profil_id));
}

// Only stores the listen; sending it takes a later flush. True means at least one account got its
// row, so with two accounts and one failed insertion the answer is still true.
bool queue_listen_for_path(Pool& pool, std::int64_t profil_id, std::string_view path, std::int64_t listened_at) {
    if (core::podcast::is_in_podcasts_dir(path)) return false;
    std::vector<entity::ScrobbleAccount> accounts;
    try {
        accounts = repository::list_scrobble_accounts(pool, profil_id);
    } catch (const std::exception& e) {
        LOG_WARN(kTarget, "Comptes de scrobbling non lus, écoute non gardée : {}", e.what());
        return false;
    }
    // Checked before the library look-up, which a profile without accounts therefore never pays
    // for.
    if (accounts.empty()) return false;
    const auto track = scrobble_track_for_path(pool, path, listened_at);
    if (!track) {
        LOG_INFO(kTarget, "🎧 Écoute non envoyée (artiste ou titre manquant) : {}", path);
        return false;
    }
    bool queued = false;
    for (const auto& account : accounts) {
        // Each insertion has its own try block, so a failure for one service does not cost the
        // others their row.
        try {
            repository::queue_listen(pool, profil_id, account.service, *track);
            queued = true;
        } catch (...) {
            LOG_WARN(kTarget, "🎧 Écoute non mise en attente pour {} : {}", account.service, path);
        }
    }
    return queued;
}

// Blocking, and tried once per account: nothing is stored, so an announcement that fails is logged
// at debug level and dropped.
void announce_now_playing(Pool& pool, std::int64_t profil_id, std::string_view path) {
    if (core::podcast::is_in_podcasts_dir(path)) return;
    std::vector<entity::ScrobbleAccount> accounts;
    try {
        accounts = repository::list_scrobble_accounts(pool, profil_id);
    } catch (const std::exception& e) {
        LOG_WARN(kTarget, "Comptes de scrobbling non lus, lecture en cours non annoncée : {}", e.what());
        return;
    }
    // Accounts with announcements turned off are removed first, so that neither the track nor the
    // endpoints are read when none remain.
    std::erase_if(accounts, [](const entity::ScrobbleAccount& a) { return !a.now_playing; });
    if (accounts.empty()) return;
    // The track has not been listened to yet, so 0 is passed in place of a listening time.
    const auto track = scrobble_track_for_path(pool, path, 0);
    if (!track) return;

    const cs::ScrobbleEndpoints endpoints = cs::scrobble_endpoints(repository::stored_setting_lookup(pool));
    for (const auto& account : accounts) {
        std::optional<cs::ScrobbleFailure> failure;
        if (account.service == kLastfm) {
            const auto pair = cs::lastfm_credentials(account, repository::stored_setting_lookup(pool));
            if (!pair) {
                // No queue exists here, so this failure only supplies the text of the log line
                // below; the loop goes on to the next account.
                failure = cs::ScrobbleFailure::retry("pas de clé d'API");
            } else {
                cs::LastfmParams params{{"method", "track.updateNowPlaying"}, {"sk", account.token}};
                // A single track is announced, hence no batch position is given, unlike in a
                // scrobble batch.
                for (auto& param : cs::lastfm_track_params(*track, std::nullopt)) params.push_back(std::move(param));
                const cs::LastfmReply reply = cs::lastfm_call(endpoints.lastfm_api, std::move(params), *pair);
                if (!reply.ok()) failure = cs::lastfm_scrobble_failure(*reply.error);
            }
        } else if (account.service == kListenbrainz) {
            failure = cs::listenbrainz_call(endpoints.listenbrainz_api, account.token,
                                            cs::listenbrainz_payload(cs::kListenPlayingNow, {*track}));
        } else {
            // An account of another service is passed over without a log line.
            continue;
        }
        if (failure)
            LOG_DEBUG(kTarget, "🎧 « En cours » non envoyé à {} : {}", account.service, cs::debug_text(*failure));
    }
}

}  // namespace tavrelo::service::scrobble
