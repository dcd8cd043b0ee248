#pragma once
// How a folder import runs: its size thresholds and the hooks a test puts
// into its steps. Handed to the run through state::AppState's
// `import_options`; a run without them uses these defaults.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tavrelo::service::library {

// What the analysis and the writing of a run's batches cost. For the log
// and the benchmarks: the writer is the import's critical path, and any
// time it spends waiting for the next batch is analysis that did not keep
// up.
struct BatchPipelineFigures {
    std::uint64_t files = 0;      // handed to the writer
    std::uint64_t batches = 0;
    double wall_seconds = 0;      // from the first batch asked for to the last commit
    double writer_wait_seconds = 0;  // the writer waiting for analysed files
    double writer_cpu_seconds = 0;   // the writing thread's processor time meanwhile
    std::uint64_t writer_preemptions = 0;  // times it was put off its processor
    double analysis_cpu_seconds = 0;  // the analysing threads' processor time, all together
};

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
    // Told the figures of the run's batches once they are written (a run
    // that read no file tells nothing): the benchmarks' reading of them.
    std::function<void(const BatchPipelineFigures&)> batches_written;
};

// The options of runs given none.
const ImportOptions& default_import_options();

}  // namespace tavrelo::service::library
