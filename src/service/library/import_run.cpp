#include "service/library/import_run.hpp"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "helper/files/app_dirs.hpp"
#include "helper/log/log.hpp"
#include "repository/catalogue_repository.hpp"
#include "repository/library/import_index_repository.hpp"
#include "repository/library/library_dirs_repository.hpp"
#include "repository/library/search_index_repository.hpp"
#include "service/cover_migration_service.hpp"
#include "service/library/import_support.hpp"
#include "service/library/import_readers.hpp"
#include "service/library/search_refresh_behind.hpp"

namespace tavrelo::service::library::import {

namespace db = helper::database;
namespace catalogue_repo = repository;
namespace repo_lib = repository::library;
namespace task = helper::task;

ImportRun::ImportRun(const IndexRun& run, std::vector<std::string> files)
    : run_(run),
      options_(run.state.import_options ? *run.state.import_options : default_import_options()),
      files_(std::move(files)),
      started_(task::monotonic_now()),
      pool_(*run.state.db),
      keep_tracks_(run.counts == nullptr),
      slots_(keep_tracks_ ? files_.size() : 0),
      sizes_(keep_tracks_ ? 0 : files_.size(), 0),
      filled_(files_.size(), 0) {}

std::vector<entity::TrackDetails> ImportRun::run() {
    prepare();
    tell_unchanged_files();
    if (!cancelled_) set_indexes_aside();
    write_batches();
    read_unchanged_tracks();
    return answer();
}

// The folder's row, the stored covers' paths, and the library's indexed
// files (when the caller did not read them for the run).
void ImportRun::prepare() {
    covers_dir_ = app_covers_dir(helper::files::app_data_dir(), run_.state.db).covers_dir;
    dir_ = get_or_create_library_dir(pool_, run_.library_id, run_.directory);
    for (std::string_view kind : {"covers", "artists"})
        if (auto error = service::migrate_cover_paths(run_.app, covers_dir_, pool_, kind)) throw IndexError(*error);

    LOG_INFO(kLogTarget, "📁 {} fichiers trouvés dans {}", files_.size(), run_.directory);
    if (!run_.indexed) {
        try {
            auto conn = pool_.acquire();
            read_here_ = repo_lib::list_indexed_files(*conn, run_.library_id);
        } catch (const db::DatabaseError&) {
            read_here_.clear();  // every file is analysed
        }
    }
    indexed_ = run_.indexed ? run_.indexed : &read_here_;
    writer_.emplace(pool_, dir_.id, run_.library_id);
}

// The unchanged files are told first, one metadata read and one look-up
// each (a re-import is nearly all of them), on the batch readers side by
// side; only the others are read, in batches of kBatchSize.
void ImportRun::tell_unchanged_files() {
    constexpr std::size_t kToldChunk = 1024;
    const auto& indexed = *indexed_;
    std::vector<const std::string*> told(indexed.empty() ? 0 : files_.size(), nullptr);
    if (!told.empty()) {
        try {
            run_on_readers((files_.size() + kToldChunk - 1) / kToldChunk, [&](std::size_t chunk) {
                if (run_.flags.cancel_requested.load()) return;
                for (std::size_t slot = chunk * kToldChunk; slot < std::min(files_.size(), (chunk + 1) * kToldChunk);
                     ++slot)
                    told[slot] = unchanged_file_id(files_[slot], indexed);
            });
        } catch (const std::exception&) {
            // The files not told are read.
        }
    }
    for (std::size_t slot = 0; slot < files_.size(); ++slot) {
        if (slot % kToldChunk == 0 && run_.flags.cancel_requested.load()) {
            cancelled_ = true;
            break;
        }
        if (!told.empty() && told[slot]) {
            count_file(slot);
            unchanged_slots_.push_back(slot);
            unchanged_ids_.push_back(*told[slot]);
        } else {
            to_read_.push_back(slot);
        }
    }
}

// A first import into an empty catalogue sets its browsing indexes aside;
// on a held connection it also does the triggers' work itself: turned off
// and on again for every batch, the connection would prepare its statements
// again each time. A folder whose paths have cache rows already (a library
// removed before) keeps them, since each such row's upsert would turn them
// on.
void ImportRun::set_indexes_aside() {
    aside_.emplace(pool_, to_read_.size(), options_.set_aside_from_files);
    if (!aside_->active() || !writer_->holds_connection()) return;
    bool cache_rows = true;
    try {
        auto reading = pool_.acquire();
        cache_rows = repo_lib::cache_rows_under(*reading, run_.directory);
    } catch (const db::DatabaseError&) {
        // The triggers do their work.
    }
    if (!cache_rows) writer_->do_trigger_work();
}

// The next files are analysed while the current batch is written. A cancel
// is looked at before a batch enters the analysis; every batch entered is
// written.
void ImportRun::write_batches() {
    const std::size_t stream_files = cancelled_ ? 0 : to_read_.size();
    std::optional<AnalysedFiles> stream;
    stream.emplace(
        stream_files, [this](std::size_t k) -> const std::string& { return files_[to_read_[k]]; }, covers_dir_,
        covers_, run_.flags.cancel_requested, options_.parallel_step);
    const auto batches_started = std::chrono::steady_clock::now();
    const double writer_cpu_at_start = thread_cpu_seconds();
    const std::uint64_t writer_preempted_at_start = thread_preemptions();
    double writer_wait = 0;
    std::uint64_t batches_taken = 0;
    for (std::size_t start = 0;; start += kBatchSize) {
        const auto waited_from = std::chrono::steady_clock::now();
        auto outcomes = stream->take();
        writer_wait += std::chrono::duration<double>(std::chrono::steady_clock::now() - waited_from).count();
        if (!outcomes) break;
        ++batches_taken;
        files_taken_ += outcomes->size();
        write_batch(start, *outcomes);
    }
    // Before the indexes are built again and the unchanged tracks read:
    // those take connections of their own.
    writer_->release();
    if (stream->cancelled()) cancelled_ = true;
    const double analysis_cpu = stream->analysis_cpu_seconds();
    stream.reset();  // its readers are the pool's threads, which the reads below take
    if (batches_taken > 0) {
        BatchPipelineFigures figures;
        figures.files = files_taken_;
        figures.batches = batches_taken;
        figures.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - batches_started).count();
        figures.writer_wait_seconds = writer_wait;
        figures.writer_cpu_seconds = thread_cpu_seconds() - writer_cpu_at_start;
        figures.writer_preemptions = thread_preemptions() - writer_preempted_at_start;
        figures.analysis_cpu_seconds = analysis_cpu;
        LOG_INFO(kLogTarget,
                 "Lots : {} fichiers en {} lots, {:.2f} s ; écriture {:.2f} s de processeur, écartée {} fois du "
                 "processeur, {:.2f} s d'attente des fichiers analysés ; analyse {:.2f} s de processeur",
                 figures.files, figures.batches, figures.wall_seconds, figures.writer_cpu_seconds,
                 figures.writer_preemptions, figures.writer_wait_seconds, figures.analysis_cpu_seconds);
        if (options_.batches_written) options_.batches_written(figures);
    }
    // When the search-index refresh follows the answer, the indexes are
    // built behind it too, first: a few seconds under the write lock at
    // 200,000 tracks that nothing of the answer needs (browsing meanwhile
    // reads without them, as during the batches). Until the refresh is
    // queued the guard still builds them should the run end early.
    indexes_behind_ = aside_ && aside_->active() && files_taken_ >= options_.refresh_behind_from_files;
    if (aside_ && !indexes_behind_) aside_->restore();
}

void ImportRun::write_batch(std::size_t start, std::vector<ScanOutcome>& outcomes) {
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const std::size_t slot = to_read_[start + i];
        count_file(slot);
        ScanOutcome& outcome = outcomes[i];
        if (auto* track = std::get_if<ScannedTrack>(&outcome)) {
            write_file(slot, std::move(*track));
        } else if (auto* failed = std::get_if<FailedFile>(&outcome)) {
            skip(slot, failed->error);
        }
    }
    writer_->commit();
}

void ImportRun::write_file(std::size_t slot, ScannedTrack track) {
    std::string failure;
    if (auto written = writer_->write(std::move(track), failure)) {
        place(slot, *written);
        return;
    }
    LOG_WARN(kLogTarget, "⚠️ DB ignoré {} : {}", progress_file_name(files_[slot]), failure);
    errors_.emplace_back(files_[slot], std::string("non enregistré dans la bibliothèque : ") + failure);
}

// The unchanged files' tracks, read several statements at once on their own
// connections (the readers of the batches are idle by now), each reader
// taking the next piece as it ends one. When they are most of the library's
// files (a rescan), the readers walk the library's tracks in the table's
// order, a range of rows each, and keep those of the run's unchanged files:
// a look-up by file id reads pages all over the catalogue for each track.
// Otherwise their tracks are looked up, 500 files a statement. A file whose
// track is gone meanwhile is read again and written.
void ImportRun::read_unchanged_tracks() {
    const std::size_t count = unchanged_ids_.size();
    std::optional<std::pair<std::int64_t, std::int64_t>> rows;
    if (count > 0 && count * 2 >= indexed_->size()) {
        try {
            auto conn_for_bounds = pool_.acquire();
            rows = catalogue_repo::track_row_bounds(*conn_for_bounds, run_.library_id);
        } catch (const db::DatabaseError&) {
            rows.reset();  // looked up by file instead
        }
    }
    if (rows) read_unchanged_in_rows(rows->first, rows->second);
    else read_unchanged_by_files();
    analyse_unfilled_again();
    writer_->release();
}

// Runs read(connection, piece) for pieces 0 … pieces - 1 on the readers,
// each on one connection of its own for all its pieces.
void ImportRun::read_side_by_side(std::size_t pieces,
                                  const std::function<void(db::Connection&, std::size_t)>& read) {
    std::atomic<std::size_t> next_piece{0};
    auto reader = [&](std::size_t) {
        std::optional<db::PooledConnection> reader_conn;
        std::optional<db::ScopedPageCache> small_cache;  // goes before its connection
        try {
            reader_conn.emplace(pool_.acquire());
        } catch (const db::DatabaseError&) {
            return;  // the other readers take the pieces; any file left is read again
        }
        small_cache.emplace(**reader_conn, kStoredReadCacheKib);
        for (std::size_t p = next_piece.fetch_add(1); p < pieces; p = next_piece.fetch_add(1)) {
            try {
                read(**reader_conn, p);
            } catch (const db::DatabaseError&) {
                // the piece's files are read again
            }
        }
    };
    try {
        run_on_readers(std::min(pieces, kReaders), reader);
    } catch (const std::exception&) {
        // A piece that was not read has its files read again.
    }
}

void ImportRun::read_unchanged_in_rows(std::int64_t first_row, std::int64_t last_row) {
    constexpr std::int64_t kRowsPerPiece = 2'048;
    const std::size_t count = unchanged_ids_.size();
    // Which unchanged file a track belongs to, by its path: a library holds
    // a path once, so no two readers fill the same slot.
    std::unordered_map<std::string_view, std::size_t> unchanged_of;
    unchanged_of.reserve(count);
    for (std::size_t k = 0; k < count; ++k) unchanged_of.emplace(files_[unchanged_slots_[k]], k);
    const auto pieces = static_cast<std::size_t>((last_row - first_row) / kRowsPerPiece + 1);
    read_side_by_side(pieces, [&](db::Connection& reader_conn, std::size_t p) {
        const std::int64_t from = first_row + static_cast<std::int64_t>(p) * kRowsPerPiece;
        const std::int64_t to = std::min(last_row, from + kRowsPerPiece - 1);
        auto stored = keep_tracks_ ? catalogue_repo::get_track_details_in_rows(reader_conn, run_.library_id, from, to)
                                   : catalogue_repo::get_track_sizes_in_rows(reader_conn, run_.library_id, from, to);
        for (auto& track : stored) {
            const auto it = unchanged_of.find(track.path);
            if (it != unchanged_of.end()) keep_unchanged(it->second, track);
        }
    });
}

void ImportRun::read_unchanged_by_files() {
    constexpr std::size_t kStoredChunk = 500;
    const std::size_t count = unchanged_ids_.size();
    read_side_by_side((count + kStoredChunk - 1) / kStoredChunk, [&](db::Connection& reader_conn, std::size_t c) {
        const std::size_t first = c * kStoredChunk;
        const std::size_t last = std::min(count, first + kStoredChunk);
        const std::vector<std::string> ids(unchanged_ids_.begin() + static_cast<std::ptrdiff_t>(first),
                                           unchanged_ids_.begin() + static_cast<std::ptrdiff_t>(last));
        auto stored = keep_tracks_ ? catalogue_repo::get_track_details_by_files(reader_conn, ids)
                                   : catalogue_repo::get_track_sizes_by_files(reader_conn, ids);
        // Only the chunk's own slots: no two readers fill the same one.
        std::unordered_map<std::string_view, std::size_t> of_chunk;
        of_chunk.reserve(last - first);
        for (std::size_t k = first; k < last; ++k) of_chunk.emplace(files_[unchanged_slots_[k]], k);
        for (auto& track : stored) {
            const auto it = of_chunk.find(track.path);
            if (it != of_chunk.end()) keep_unchanged(it->second, track);
        }
    });
}

// The unchanged files whose track was not found (gone meanwhile) are read
// again and written, in batches of kBatchSize.
void ImportRun::analyse_unfilled_again() {
    std::vector<std::pair<std::size_t, ScannedTrack>> again;
    auto write_again = [&] {
        for (auto& [slot, track] : again) write_file(slot, std::move(track));
        writer_->commit();
        again.clear();
    };
    for (const std::size_t slot : unchanged_slots_) {
        if (filled_[slot]) continue;
        auto outcome = scan_file(files_[slot], covers_dir_, covers_);
        if (auto* track = std::get_if<ScannedTrack>(&outcome)) again.emplace_back(slot, std::move(*track));
        else if (auto* failed = std::get_if<FailedFile>(&outcome)) skip(slot, failed->error);
        if (again.size() == kBatchSize) write_again();
    }
    if (!again.empty()) write_again();
}

std::vector<entity::TrackDetails> ImportRun::answer() {
    std::vector<entity::TrackDetails> results = gather_answer();
    if (writer_->regrouped()) tidy_after_retagging(pool_, run_.library_id, writer_->regrouped_albums());
    // The readers' decoders and tag parsers freed their buffers in the
    // allocator's arena of each thread, which keeps them: given back here,
    // before the answer is built beside the tracks.
    ::malloc_trim(0);

    const auto now = task::monotonic_now();
    const auto elapsed = now > started_ ? now - started_ : task::MonotonicTime::duration::zero();
    const auto elapsed_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    store_folder_figures(elapsed_ns);
    refresh_search_index();
    tell_the_end(elapsed_ns);
    return results;
}

// The filled slots moved to the list's front, in walk order; the run's
// other lists freed.
std::vector<entity::TrackDetails> ImportRun::gather_answer() {
    for (std::size_t slot = 0; slot < filled_.size(); ++slot) {
        if (!filled_[slot]) continue;
        if (keep_tracks_) {
            total_size_ += slots_[slot].size;
            if (kept_ != slot) slots_[kept_] = std::move(slots_[slot]);
        } else {
            total_size_ += sizes_[slot];
        }
        ++kept_;
    }
    if (keep_tracks_) slots_.resize(kept_);
    filled_.clear();
    filled_.shrink_to_fit();
    sizes_.clear();
    sizes_.shrink_to_fit();
    return std::move(slots_);
}

void ImportRun::store_folder_figures(std::int64_t elapsed_ns) {
    if (log::enabled(log::Level::Info)) {
        const double seconds = static_cast<double>(elapsed_ns) / 1e9;
        std::string line = fmt::format("✅ Import terminé : {} fichiers en {:.2f}s ({:.0f} fichiers/sec)", kept_,
                                       seconds, static_cast<double>(kept_) / std::max(seconds, 0.001));
        if (!errors_.empty()) line += fmt::format(" — {} fichier(s) ignoré(s)", errors_.size());
        LOG_INFO(kLogTarget, "{}", line);
    }
    try {
        auto conn = pool_.acquire();
        repo_lib::update_dir_scan_stats(*conn, dir_.id, static_cast<std::int64_t>(kept_), total_size_,
                                        cancelled_ ? "cancelled" : "completed", std::nullopt);
    } catch (const db::DatabaseError& e) {
        LOG_WARN(kLogTarget, "Statistiques d'analyse du dossier non enregistrées : {}", e.what());
    }
}

// The imported names reach the search index in the import's own time,
// rather than in the first search after it: here for a few files, after the
// answer for many (a search meanwhile folds what is still queued before it
// reads, so its hits are complete).
void ImportRun::refresh_search_index() {
    if (files_taken_ >= options_.refresh_behind_from_files) {
        refresh_search_index_behind(run_.app, run_.state.db, run_.library_id, run_.directory, indexes_behind_,
                                    options_.refresh_behind_started);
        if (indexes_behind_) aside_->hand_over();
        return;
    }
    try {
        repository::library::refresh_search_index(pool_);
    } catch (const std::exception& e) {
        LOG_WARN(kLogTarget, "Index de recherche non rafraîchi : {}", e.what());
    }
}

void ImportRun::tell_the_end(std::int64_t elapsed_ns) {
    entity::ImportCompleteEvent complete{run_.library_id, run_.directory, kept_, cancelled_,
                                         static_cast<std::uint64_t>(elapsed_ns / 1'000'000), errors_.size()};
    for (std::size_t i = 0; i < errors_.size() && i < entity::kSkippedFilesShown; ++i)
        complete.skipped_files.push_back({errors_[i].first, errors_[i].second});
    emit_record(run_.app, "import-complete", complete);
    if (run_.counts) {
        run_.counts->tracks += kept_;
        run_.counts->added += writer_->added();
        run_.counts->skipped += errors_.size();
    }
}

void ImportRun::place(std::size_t slot, entity::TrackDetails& track) {
    if (keep_tracks_) slots_[slot] = std::move(track);
    else sizes_[slot] = track.size;
    filled_[slot] = 1;
}

void ImportRun::keep_unchanged(std::size_t k, entity::TrackDetails& track) {
    const std::size_t at = unchanged_slots_[k];
    if (filled_[at]) return;
    place(at, track);
}

void ImportRun::skip(std::size_t slot, const std::string& reason) {
    LOG_WARN(kLogTarget, "⚠️ Analyse ignorée {} : {}", progress_file_name(files_[slot]), reason);
    errors_.emplace_back(files_[slot], reason);
}

void ImportRun::count_file(std::size_t slot) {
    ++current_;
    const std::uint64_t total = files_.size();
    if (throttle_.admit(current_ == total))
        emit_record(run_.app, "import-progress",
                    entity::ImportProgressEvent{run_.library_id, run_.directory, current_, total,
                                                entity::import_percent(current_, total),
                                                progress_file_name(files_[slot]), writer_->added()});
    if (run_.rescan) {
        ++run_.rescan->current;
        entity::emit_rescan_progress(*run_.rescan, run_.app);
    }
}

}  // namespace tavrelo::service::library::import
