#pragma once
// The kept lists a write of a few tracks keeps itself, at the cost of what
// it changed, instead of leaving them to be made again whole.
//
// Opened inside the writer's transaction (before its writes), a
// KeptListUpkeep notes, by temporary triggers of that connection alone,
// the keys of each list that the transaction's rows touch (for the
// artists' list: every artist whose tracks, credits, albums, library link,
// name, portrait or track covers changed; for the album grids: every album
// written, joined, left, or whose tracks' length or quality changed, and
// the albums of an artist renamed; for the track table's orders: every
// track written, and the tracks of a file, cache row, album or artist
// whose sorted columns changed). keep(), just before the commit, reads
// those keys' entries afresh, splices them into each list kept at the
// shape the transaction started from, and marks the list kept for the
// shape it ends at: the transaction held the write lock, so nothing else
// came between. The track table's kept orders have their touched tracks
// moved the same way (move_in_kept_orders). Lists it does not keep this
// way (the statistics, genres, composers, tag keys, home albums, decades)
// are left to be made again (the background refresher's pass). The
// triggers go with the upkeep.
// Blocking.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::library {

class KeptListUpkeep {
public:
    // `conn` is in its write transaction. A failure to set the triggers
    // leaves the upkeep idle (the lists are made again).
    explicit KeptListUpkeep(helper::database::Connection& conn) noexcept;
    ~KeptListUpkeep();
    KeptListUpkeep(const KeptListUpkeep&) = delete;
    KeptListUpkeep& operator=(const KeptListUpkeep&) = delete;

    // Splices the touched entries into the lists kept at the starting
    // shape; inside the transaction, before its commit. A list it cannot
    // keep is left behind, to be made again.
    void keep() noexcept;

private:
    helper::database::Connection& conn_;
    bool set_ = false;  // the capture was begun
    bool on_ = false;   // and made whole
    std::pair<std::int64_t, std::int64_t> counts_;  // n, shape at the start
};

// Turns the upkeep off (the lists are then all made again, as before it),
// for the benchmark's reference: true by default.
void set_kept_list_upkeep_enabled(bool enabled);

// The array `array` (a JSON array of objects, as the list writer writes
// it) without its elements whose `key_of` is in `gone`, with `entries`
// (elements in the list's order) merged in where `before(entry, element)`
// first holds, found by halving. The kept elements are never parsed but
// for the halving's few.
std::string splice_kept_array(std::string_view array,
                              const std::function<std::string(std::string_view element)>& key_of,
                              const std::unordered_set<std::string>& gone, const std::vector<std::string>& entries,
                              const std::function<bool(std::string_view entry, std::string_view element)>& before);

}  // namespace tavrelo::repository::library
