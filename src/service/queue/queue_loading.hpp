#pragma once
// Loading a profile's play queue with its two repairs: entries stored under
// a library folder reached through a link are brought back to the folder's
// stored form, and missing titles, artists, durations and covers are filled
// from the library. Blocking: run it on the blocking pool.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "entity/queue.hpp"

namespace tavrelo::helper::database {
class Connection;
class Pool;
}  // namespace tavrelo::helper::database

namespace tavrelo::service::queue {

// What one load did, for tests and benchmarks.
struct LoadFigures {
    std::size_t lookups = 0;        // library look-up statements
    std::size_t cache_lookups = 0;  // file-cache look-up statements
    std::size_t repaired = 0;       // entries written back
    bool folders_resolved = false;
};

// The state row and the entries of the profile in position order, repaired.
// Only the entries that changed are written back, by queue id in one
// immediate transaction, so an edit made meanwhile is never undone; a
// failing write-back is printed ("[file] réparation non enregistrée : ")
// and the repaired list is still answered. Throws the database error of the
// state row or of the entry query.
entity::QueueState load_repaired_queue(helper::database::Pool& pool, std::int64_t profil_id,
                                       LoadFigures* figures = nullptr);

// The answer of `get_queue` as JSON text, byte for byte the record's own.
// It is written into one buffer of its exact size: a text that grows by
// doubling holds its old and its new buffer at once, which made the
// answer's peak memory twice its size.
std::string queue_answer_text(const entity::QueueState& state);

// The path that `path` takes when it lies under the resolved form
// `canonical` of a library folder stored as `stored`, compared by whole
// "/" components; empty when it does not lie there.
std::string rebase_onto_stored_folder(const std::string& path, const std::string& canonical,
                                      const std::string& stored);

}  // namespace tavrelo::service::queue
