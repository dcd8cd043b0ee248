#pragma once
// The threads that analyse an import's files, and the stream of analysed
// batches they hand to the run's writer (import_run.hpp).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/library/folder_import.hpp"

namespace tavrelo::service::library::import {

// The files written in one transaction: eight, as the import's progress and
// its cancel points have always counted them. A batch holds the write lock a
// few milliseconds.
inline constexpr std::size_t kBatchSize = 8;

// The threads that analyse a run's files: the pool's seven and one of the
// run's own.
inline constexpr std::size_t kReaders = 8;

// How many files past the oldest one not yet handed to the writer may be in
// analysis or analysed (besides the batch being written): a run holds a
// hundred or so analysed files whatever the listing's size.
inline constexpr std::size_t kAnalysedWindowFiles = 16 * kReaders;

// Calls job(0) … job(n - 1) on the readers and the calling thread; rethrows
// the first exception a call threw once every call ended.
void run_on_readers(std::size_t n, const std::function<void(std::size_t)>& job);

// The calling thread's processor time so far.
double thread_cpu_seconds() noexcept;
// How often the calling thread was put off its processor so far.
std::uint64_t thread_preemptions() noexcept;

// The files of a run analysed as one stream on the readers, within
// kAnalysedWindowFiles of the oldest file the writer has not taken, and
// taken by the writer in batches of kBatchSize in the listing's order.
// `step_hook`, when set, is called for each file inside the parallel step.
// Ended and joined with the object.
class AnalysedFiles {
public:
    using Path = std::function<const std::string&(std::size_t file)>;
    using StepHook = std::function<void(const std::string& path)>;
    AnalysedFiles(std::size_t count, Path path_of, const std::filesystem::path& covers_dir, FolderCoverCache& covers,
                  const std::atomic<bool>& cancel, StepHook step_hook);
    ~AnalysedFiles();
    AnalysedFiles(const AnalysedFiles&) = delete;
    AnalysedFiles& operator=(const AnalysedFiles&) = delete;

    // The next batch in the listing's order; none once all are taken or a
    // cancel ended the entries. Rethrows what reading a batch threw, in its
    // turn.
    std::optional<std::vector<ScanOutcome>> take();
    // True when a cancel left batches unread.
    bool cancelled() const;
    // The readers' processor time over the files analysed.
    double analysis_cpu_seconds() const;

    class Stream;

private:
    std::unique_ptr<Stream> stream_;
};

}  // namespace tavrelo::service::library::import
