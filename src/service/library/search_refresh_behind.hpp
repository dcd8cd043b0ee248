#pragma once
// The search-index refresh that follows a large import, after the import's
// answer. Folding the names of tens of thousands of new rows takes seconds
// (about a fifth of a 200,000-file import), and nothing needs it done
// before the answer: a search folds the rows still queued before it reads,
// so its hits are complete while this runs.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "helper/database/sqlite.hpp"

namespace tavrelo {
class AppHandle;
}

namespace tavrelo::service::library {

// Folds the search queue of `pool` on the runtime's blocking pool and
// answers at once. With `build_set_aside_indexes`, the indexes a first
// import set aside (import_index_repository.hpp) are built first, one
// transaction each, since nothing of the import's answer needs them.
// Emits "import-search-index" with "active" true when the folding starts
// and false, with the rows folded, when the queue is empty.
// A pool already waiting for its refresh is not queued twice; a refresh
// under way takes in the rows queued meanwhile (it folds until the queue is
// empty), and a pool asked for again while its refresh ends is folded once
// more. `app` (whose runtime runs the job) must outlive the job, as the
// program's handle does. A failure is logged; the start-up refresh and the next search fold
// what was left. `on_start`, when set, is called as this refresh starts
// (a test's hook: ImportOptions::refresh_behind_started).
void refresh_search_index_behind(const AppHandle& app, std::shared_ptr<helper::database::Pool> pool,
                                 std::int64_t library_id, std::string directory,
                                 bool build_set_aside_indexes = false, std::function<void()> on_start = {});

// While one of these lives, the refreshes asked for above wait in the
// queue: a command holds one until its answer is written, so that the
// refresh does not grow the process beside an answer of tens of megabytes
// nor take the processor from it. The last one to go starts the queue.
class SearchRefreshBehindHold {
public:
    SearchRefreshBehindHold();
    ~SearchRefreshBehindHold();
    SearchRefreshBehindHold(const SearchRefreshBehindHold&) = delete;
    SearchRefreshBehindHold& operator=(const SearchRefreshBehindHold&) = delete;
};

struct SearchRefreshBehindFigures {
    double seconds = 0;     // the last refresh's time, from its start to its end
    std::int64_t rows = 0;  // rows it folded
    double index_seconds = 0;      // of it, the set-aside indexes' builds
    std::size_t indexes_built = 0;  // how many it built
    std::uint64_t runs = 0;  // refreshes ended so far in the process
};

// Waits until no refresh asked for above is queued or under way (never
// while a hold lives); answers the figures of the last one that ended.
SearchRefreshBehindFigures wait_for_search_refresh_behind();

// Whether a refresh asked for above is queued or under way.
bool search_refresh_behind_running();

}  // namespace tavrelo::service::library
