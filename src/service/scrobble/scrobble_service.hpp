#pragma once
// Scrobbling: the track record of a file, the queue of finished listens and
// the passes that deliver it to ListenBrainz and Last.fm, and the
// announcement of a starting track. Every listen goes through the queue, so
// that one made while a service cannot be reached is sent by a later pass:
// the next listen, the next link of an account, or the next start.
//
// The functions without `spawn` in their name block (SQLite, HTTP): run
// them on the blocking pool. None of them throws for a scrobbling reason.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "entity/online.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::service::scrobble {

using helper::database::Pool;

// Listens per request: Last.fm takes at most 50, ListenBrainz 1000.
inline constexpr std::int64_t kLastfmBatch = 50;
inline constexpr std::int64_t kListenbrainzBatch = 1000;

// True while a pass, of any profile, sends to that service: a second pass
// skips the service instead of waiting.
extern std::atomic<bool> listenbrainz_flush_busy;
extern std::atomic<bool> lastfm_flush_busy;

// The listen of the file-tag cache row of exactly `path`: trimmed tags, the
// album artist when the artist is blank, none without artist or title (or
// without a row, or when the read fails).
std::optional<entity::ScrobbleTrack> scrobble_track_for_path(Pool& pool, std::string_view path,
                                                             std::int64_t listened_at);

// One pass for the profile over "listenbrainz", then "lastfm": batches
// oldest first until the queue is empty, a batch is put off, or a deletion
// fails. Answers the number of listens the services accepted.
std::int64_t flush_scrobble_queue(Pool& pool, std::int64_t profil_id);

// The same pass for every profile that has queued listens, one after the
// other (the start-up pass).
void flush_all_scrobble_queues(Pool& pool);

// Starts `flush_scrobble_queue` as a background task and returns at once.
void spawn_scrobble_flush(std::shared_ptr<Pool> pool, std::int64_t profil_id);

// Queues the listen of `path` for every account of the profile (none for a
// podcast episode, a profile without account, or a file without artist or
// title). Answers whether anything was queued; the caller starts the pass.
bool queue_listen_for_path(Pool& pool, std::int64_t profil_id, std::string_view path, std::int64_t listened_at);

// Announces `path` to every account of the profile that allows it, one
// request after the other; failures are only logged.
void announce_now_playing(Pool& pool, std::int64_t profil_id, std::string_view path);

}  // namespace tavrelo::service::scrobble
