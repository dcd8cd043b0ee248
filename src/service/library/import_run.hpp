#pragma once
// One run of a folder import over its listed files, as its phases: the
// unchanged files told apart, the browsing indexes set aside, the batches
// analysed and written, the unchanged files' tracks read, and the answer.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "entity/catalogue_row.hpp"
#include "entity/library.hpp"
#include "entity/report_payload.hpp"
#include "helper/task/throttle.hpp"
#include "repository/library/library_files_repository.hpp"
#include "service/library/folder_import.hpp"
#include "service/library/import_options.hpp"
#include "service/library/import_writer.hpp"

namespace tavrelo::service::library::import {

// What a run is given.
struct IndexRun {
    const AppHandle& app;
    const std::string& directory;
    const state::AppState& state;
    const helper::task::BackgroundTaskFlags& flags;
    std::int64_t library_id;
    entity::RescanProgress* rescan;
    const repository::library::IndexedFileMap* indexed;
    RunCounts* counts;  // given: no track is kept, the figures go there
};

class ImportRun {
public:
    ImportRun(const IndexRun& run, std::vector<std::string> files);
    ImportRun(const ImportRun&) = delete;
    ImportRun& operator=(const ImportRun&) = delete;

    // The whole run, blocking; see index_new_files.
    std::vector<entity::TrackDetails> run();

private:
    // The phases, in their order.
    void prepare();
    void tell_unchanged_files();
    void set_indexes_aside();
    void write_batches();
    void read_unchanged_tracks();
    std::vector<entity::TrackDetails> answer();

    // Their steps.
    void write_batch(std::size_t start, std::vector<ScanOutcome>& outcomes);
    void write_file(std::size_t slot, ScannedTrack track);
    void read_side_by_side(std::size_t pieces,
                           const std::function<void(helper::database::Connection&, std::size_t)>& read);
    void read_unchanged_in_rows(std::int64_t first_row, std::int64_t last_row);
    void read_unchanged_by_files();
    void analyse_unfilled_again();
    std::vector<entity::TrackDetails> gather_answer();
    void store_folder_figures(std::int64_t elapsed_ns);
    void refresh_search_index();
    void tell_the_end(std::int64_t elapsed_ns);

    void place(std::size_t slot, entity::TrackDetails& track);
    void keep_unchanged(std::size_t k, entity::TrackDetails& track);
    void skip(std::size_t slot, const std::string& reason);
    void count_file(std::size_t slot);

    const IndexRun& run_;
    const ImportOptions& options_;
    std::vector<std::string> files_;
    const helper::task::MonotonicTime started_;
    helper::database::Pool& pool_;
    std::filesystem::path covers_dir_;
    entity::LibraryDir dir_;
    repository::library::IndexedFileMap read_here_;
    const repository::library::IndexedFileMap* indexed_ = nullptr;

    FolderCoverCache covers_;
    std::uint64_t current_ = 0;
    helper::task::ProgressThrottle throttle_;
    // One slot a listed file, in walk order: a written file's track at once,
    // an unchanged file's track read with the others after the batches; the
    // slots of skipped files stay empty (not filled). The answer is made of
    // this list itself, its filled slots moved to its front: a second list
    // beside it held a copy of every record's fixed part at the run's end.
    // A run asked for its counts keeps only each track's size.
    const bool keep_tracks_;
    std::vector<entity::TrackDetails> slots_;
    std::vector<std::int64_t> sizes_;
    std::vector<std::uint8_t> filled_;  // bytes: the readers fill slots side by side
    std::vector<std::size_t> unchanged_slots_;
    std::vector<std::string> unchanged_ids_;
    std::vector<std::size_t> to_read_;
    std::vector<std::pair<std::string, std::string>> errors_;
    bool cancelled_ = false;
    std::uint64_t files_taken_ = 0;
    bool indexes_behind_ = false;
    std::size_t kept_ = 0;         // tracks in the answer
    std::int64_t total_size_ = 0;  // their files' bytes

    std::optional<ImportIndexesAside> aside_;  // before the writer's connection: it goes after it
    std::optional<ImportBatchWriter> writer_;
};

}  // namespace tavrelo::service::library::import
