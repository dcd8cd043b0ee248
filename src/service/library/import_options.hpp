#pragma once
// How a folder import runs: its size thresholds and the hooks a test puts
// into its steps. Handed to the run through state::AppState's
// `import_options`; a run without them uses these defaults.

#include <cstddef>
#include <functional>
#include <string>

namespace tavrelo::service::library {

struct ImportOptions {
    // From how many files to write a first import into an empty catalogue
    // sets the browsing indexes aside (import_index_repository.hpp): below
    // it, building them again costs about what their upkeep would.
    std::size_t set_aside_from_files = 1'000;
    // From how many files written the search-index refresh of the run
    // follows its answer (search_refresh_behind.hpp): below it the refresh
    // takes a few milliseconds and ends before the answer, as the callers of
    // small imports expect.
    std::size_t refresh_behind_from_files = 1'000;
    // Called for each file inside the parallel step of a batch, outside the
    // per-file guard; an exception it throws escapes the parallel step.
    std::function<void(const std::string& path)> parallel_step;
    // Called by a search-index refresh that follows the answer, as it
    // starts (before it builds the indexes set aside).
    std::function<void()> refresh_behind_started;
};

// The options of runs given none.
const ImportOptions& default_import_options();

}  // namespace tavrelo::service::library
