#pragma once
// The statements on a profile's queue entries, and the two library look-ups
// that loading the queue makes to repair them. Blocking; errors are the
// database layer's DatabaseError.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entity/queue.hpp"

namespace tavrelo::helper::database {
class Connection;
class Pool;
}  // namespace tavrelo::helper::database

namespace tavrelo::repository::queue {

using helper::database::Connection;
using helper::database::Pool;

// The profile's entries as stored, by ascending position, one statement.
std::vector<entity::QueueTrack> get_queue_tracks(Connection& db, std::int64_t profil_id);

// Replaces the profile's whole list in one immediate transaction: every row
// of the profile deleted, each track inserted in list order under
// `profil_id` (the track's own profile is not used) with its own position.
// The first failing statement rolls everything back and is rethrown.
void save_queue_tracks(Pool& pool, std::int64_t profil_id, const std::vector<entity::QueueTrack>& tracks);

// One insert under `profil_id`, no transaction.
void insert_queue_track(Pool& pool, std::int64_t profil_id, const entity::QueueTrack& track);

// Deletes the entry when it belongs to the profile; nothing else is a success.
void remove_queue_track(Pool& pool, std::int64_t profil_id, std::string_view queue_id);

// An entry that loading repaired: its path too, or only its title, artist,
// duration and cover.
struct RepairedQueueTrack {
    const entity::QueueTrack* track = nullptr;
    bool path_repaired = false;
};

// Writes the title, artist, duration and cover of each given entry, and its
// path when that was repaired, onto the stored row of the same queue id and
// profile, in one immediate transaction. An unchanged path is left out of
// the statement, so its index is not rewritten. Entries removed meanwhile
// stay removed and the rows of entries added meanwhile are not touched, so
// no edit made since the load is lost. Answers the number of rows written.
std::size_t update_repaired_queue_tracks(Pool& pool, std::int64_t profil_id,
                                         const std::vector<RepairedQueueTrack>& tracks);

// The folder paths of every library, as stored.
std::vector<std::string> list_library_dir_paths(Connection& db);

// At most this many paths go into one look-up statement.
inline constexpr std::size_t kPathsPerLookup = 400;

// What the library knows of each path. The paths go in slices of
// kPathsPerLookup, one statement each, and the records of each slice (in
// row order; a path may give several, and a path given twice gives its
// records twice) go to `on_slice` before the next slice is read, so no
// more than one slice is held at a time. A failing
// slice is printed to standard error and skipped. Never throws a database
// error. `statements`, when given, counts the look-ups.
void select_track_records_by_paths(Connection& db, std::optional<std::int64_t> library_id,
                                   const std::vector<std::string_view>& paths,
                                   const std::function<void(std::vector<entity::TrackRecordByPath>&)>& on_slice,
                                   std::size_t* statements = nullptr);

// What the file cache holds for each path (title, artist, duration and
// thumbnail; no track id), at most one record for each path given, in the
// same slices and with the same failures as select_track_records_by_paths.
void select_cache_records_by_paths(Connection& db, const std::vector<std::string_view>& paths,
                                   const std::function<void(std::vector<entity::TrackRecordByPath>&)>& on_slice,
                                   std::size_t* statements = nullptr);

}  // namespace tavrelo::repository::queue
