#include "service/library/folder_import.hpp"

#include <sys/stat.h>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app_handle.hpp"
#include "core/audio_metadata/audio_probe.hpp"
#include "core/audio_metadata/folder_cover.hpp"
#include "entity/record/record.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/database/transaction_state.hpp"
#include "helper/ffmpeg/ffmpeg_error.hpp"
#include "helper/files/app_dirs.hpp"
#include "helper/files/reader.hpp"
#include "helper/library/cover_store.hpp"
#include "helper/log/log.hpp"
#include "helper/string/unicode.hpp"
#include "helper/task/runtime.hpp"
#include "helper/task/sleep.hpp"
#include "helper/task/throttle.hpp"
#include "helper/uuid/uuid_v4.hpp"
#include "repository/catalogue_repository.hpp"
#include "repository/library/library_dirs_repository.hpp"
#include "repository/library/search_index_repository.hpp"
#include "service/cover_migration_service.hpp"
#include "service/library/missing_files.hpp"
#include "state.hpp"

namespace tavrelo::service::library {

namespace db = helper::database;
namespace fs = std::filesystem;
namespace catalogue_repo = repository;
namespace repo_lib = repository::library;
namespace str = helper::string;
namespace task = helper::task;

namespace {

constexpr std::size_t kBatchSize = 8;

// The page cache of the connection writing a batch, in KiB. A connection
// may keep 64 MB of pages, and an import touches every page of the
// catalogue's indexes, so its connection would hold that much for the run;
// the batches keep only the upper levels of the indexes warm, which this
// holds.
constexpr std::int64_t kImportPageCacheKib = 16'000;

// Limits the connection's page cache for one batch (the pages above the
// limit are freed at once) and gives it back its own size after, so that
// the next user of the pooled connection finds it as the pool made it.
class ImportPageCacheLimit {
public:
    explicit ImportPageCacheLimit(db::Connection& conn) : conn_(conn) {
        previous_ = conn.fetch_one("PRAGMA cache_size").get_int("cache_size");
        if (previous_ < 0 && previous_ < -kImportPageCacheKib)
            conn.execute_script(fmt::format("PRAGMA cache_size = {}", -kImportPageCacheKib));
        else
            previous_ = 0;  // already as small: nothing to give back
    }
    ~ImportPageCacheLimit() {
        if (previous_ == 0) return;
        try {
            conn_.execute_script(fmt::format("PRAGMA cache_size = {}", previous_));
        } catch (...) {
            // Only the connection's speed depends on it.
        }
    }
    ImportPageCacheLimit(const ImportPageCacheLimit&) = delete;
    ImportPageCacheLimit& operator=(const ImportPageCacheLimit&) = delete;

private:
    db::Connection& conn_;
    std::int64_t previous_ = 0;
};

std::function<void(const std::string&)>& parallel_step_hook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

void emit_quietly(const AppHandle& app, std::string_view event, const boost::json::value& payload) noexcept {
    try {
        app.emit(event, payload);
    } catch (...) {
        // Progress is informative: a lost event never stops the run.
    }
}

template <class Record>
void emit_record(const AppHandle& app, std::string_view event, const Record& record) noexcept {
    try {
        emit_quietly(app, event, entity::record::to_json(record));
    } catch (...) {
    }
}

// The file name shown in the progress: "?" for none or not UTF-8.
std::string progress_file_name(const std::string& path) {
    const auto name = helper::files::last_path_component(path);
    if (name.empty() || !str::is_valid_utf8(name)) return "?";
    return std::string(name);
}

std::optional<std::string> store_cover_quietly(const fs::path& covers_dir, const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) return std::nullopt;
    try {
        return helper::library::store_album_cover(covers_dir, bytes);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> folder_cover(const std::string& folder, const fs::path& covers_dir) {
    const auto found = core::audio_metadata::find_folder_cover(folder);
    if (!found) return std::nullopt;
    try {
        auto image = core::audio_metadata::load_folder_cover(*found, false);
        return store_cover_quietly(covers_dir, image.data);
    } catch (...) {
        return std::nullopt;
    }
}

// The part of scan_file that may fail; the caller turns a stray exception
// into a failed file.
ScanOutcome scan_guarded(const std::string& path, const fs::path& covers_dir, FolderCoverCache& covers) {
    ScannedTrack scanned;
    scanned.path = path;
    scanned.filename = indexed_file_name(path);
    scanned.extension = indexed_extension(path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return FailedFile{std::string("metadata: ") + std::strerror(errno)};
    scanned.size = static_cast<std::int64_t>(st.st_size);
    scanned.modified_at = listed_modified_at(st.st_mtime);
    try {
        scanned.probe = core::audio_metadata::probe_audio_file(path, {.light = true, .folder_cover = false});
    } catch (const core::audio_metadata::ProbeError& e) {
        return FailedFile{probe_failure_text(e)};
    } catch (const std::system_error& e) {
        return FailedFile{probe_failure_text(e)};
    } catch (const helper::ffmpeg::FfmpegError& e) {
        return FailedFile{probe_failure_text(e)};
    }
    auto& images = scanned.probe.tags.attached_images;
    if (!images.empty()) {
        scanned.thumbnail_path = store_cover_quietly(covers_dir, images.front().data);
    } else {
        const auto slash = path.rfind('/');
        if (slash != std::string::npos) {
            const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
            scanned.thumbnail_path = covers.cover_of(folder, [&] { return folder_cover(folder, covers_dir); });
        }
    }
    // The pictures are stored; the catalogue keeps the tags without them.
    images.clear();
    return scanned;
}

}  // namespace

namespace testing {
void set_parallel_step_hook(std::function<void(const std::string& path)> hook) {
    parallel_step_hook() = std::move(hook);
}
}  // namespace testing

entity::LibraryDir get_or_create_library_dir(db::Pool& pool, std::int64_t library_id, const std::string& path) {
    std::optional<db::PooledConnection> conn;
    try {
        conn.emplace(pool.acquire());
        if (auto found = repo_lib::find_library_dir(**conn, library_id, path)) return std::move(*found);
    } catch (const db::DatabaseError& e) {
        throw IndexError(std::string("Failed to find directory: ") + e.what());
    }
    std::string name = std::string(helper::files::last_path_component(path));
    {
        // A trailing separator does not count; "." and ".." name nothing.
        std::string_view trimmed = path;
        while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
        name = std::string(helper::files::last_path_component(trimmed));
        if (name.empty() || name == "." || name == ".." || name == "/" || !str::is_valid_utf8(name)) name = "Unknown";
    }
    std::string id;
    try {
        id = helper::uuid::new_uuid_v4();
    } catch (const std::exception& e) {
        throw IndexError(std::string("Identifiant du dossier : ") + e.what());
    }
    try {
        return repo_lib::insert_library_dir(**conn, id, library_id, path, name);
    } catch (const db::DatabaseError& e) {
        throw IndexError(e.what());
    }
}

std::optional<std::string> FolderCoverCache::cover_of(const std::string& folder,
                                                      const std::function<std::optional<std::string>()>& compute) {
    std::shared_ptr<Cell> cell;
    {
        std::lock_guard lock(mutex_);
        auto& slot = cells_[folder];
        if (!slot) slot = std::make_shared<Cell>();
        cell = slot;
    }
    std::call_once(cell->once, [&] {
        try {
            cell->value = compute();
        } catch (...) {
            cell->value.reset();
        }
    });
    return cell->value;
}

ScanOutcome scan_file(const std::string& path, const fs::path& covers_dir, FolderCoverCache& covers) {
    if (!str::is_valid_utf8(path)) return FailedFile{"Invalid UTF-8 path"};
    try {
        return scan_guarded(path, covers_dir, covers);
    } catch (...) {
        LOG_ERROR(kLogTarget, "⛔ PANIC attrapé lors de l'analyse de : {}", path);
        return FailedFile{"Panic during analysis of " + path};
    }
}

static std::optional<UnchangedFile> unchanged_file(const std::string& path, const repo_lib::IndexedFileMap& indexed) {
    if (indexed.empty()) return std::nullopt;
    const auto it = indexed.find(path);
    if (it == indexed.end() || !it->second.modified_at) return std::nullopt;
    const auto facts = listed_file_facts(path);
    if (facts && facts->modified_at == it->second.modified_at) return UnchangedFile{it->second.id};
    return std::nullopt;
}

ScanOutcome scan_file_unless_unchanged(const std::string& path, const repo_lib::IndexedFileMap& indexed,
                                       const fs::path& covers_dir, FolderCoverCache& covers) {
    if (auto unchanged = unchanged_file(path, indexed)) return std::move(*unchanged);
    return scan_file(path, covers_dir, covers);
}

boost::asio::awaitable<std::optional<ListedFiles>> list_import_files(const AppHandle& app, std::string directory,
                                                                     std::int64_t library_id,
                                                                     const task::BackgroundTaskFlags& flags) {
    auto job = [&app, directory, library_id, &flags]() -> std::optional<ListedFiles> {
        ListedFiles listed;
        task::ProgressThrottle throttle;
        auto progress = [&](std::size_t found) {
            if (throttle.admit())
                emit_record(app, "import-listing", entity::ImportListingEvent{library_id, directory, found});
            return !flags.cancel_requested.load();
        };
        const bool complete = helper::files::list_audio_files(directory, listed.files, listed.unreadable, progress);
        emit_record(app, "import-listing", entity::ImportListingEvent{library_id, directory, listed.files.size()});
        if (!complete) return std::nullopt;
        return listed;
    };
    try {
        auto work = task::on_blocking_pool(std::move(job));
        co_return co_await std::move(work);
    } catch (...) {
        co_return std::nullopt;
    }
}

namespace {

struct IndexRun {
    const AppHandle& app;
    const std::string& directory;
    const state::AppState& state;
    const task::BackgroundTaskFlags& flags;
    std::int64_t library_id;
    entity::RescanProgress* rescan;
};

// Rolls back what is left of a batch that cannot be committed.
void abandon_batch(db::Connection& conn) noexcept {
    if (!db::in_transaction(conn)) return;
    try {
        conn.execute_script("ROLLBACK");
    } catch (...) {
    }
}

std::vector<ScanOutcome> analyse_batch(const std::vector<std::string>& batch,
                                       const repo_lib::IndexedFileMap& indexed, const fs::path& covers_dir,
                                       FolderCoverCache& covers) {
    static tbb::task_arena arena;  // one worker per logical processor
    std::vector<std::optional<ScanOutcome>> slots(batch.size());
    // The unchanged files are told here, one stat each: a re-import is
    // nearly all of them, and waking the workers for a batch of stats cost
    // more than the stats (the idle workers spin while the batch is written).
    try {
        std::vector<std::size_t> to_scan;
        to_scan.reserve(batch.size());
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (auto unchanged = unchanged_file(batch[i], indexed)) slots[i] = std::move(*unchanged);
            else to_scan.push_back(i);
        }
        if (!to_scan.empty())
            arena.execute([&] {
                tbb::parallel_for(
                    tbb::blocked_range<std::size_t>(0, to_scan.size(), 1),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t k = range.begin(); k != range.end(); ++k) {
                            const std::size_t i = to_scan[k];
                            if (const auto& hook = parallel_step_hook()) hook(batch[i]);
                            slots[i] = scan_file(batch[i], covers_dir, covers);
                        }
                    },
                    tbb::simple_partitioner());
            });
        std::vector<ScanOutcome> out;
        out.reserve(batch.size());
        for (auto& slot : slots) out.push_back(std::move(*slot));
        return out;
    } catch (...) {
        if (log::enabled(log::Level::Error)) {
            std::string names;
            for (const auto& path : batch) {
                const auto name = helper::files::last_path_component(path);
                if (name.empty()) continue;
                if (!names.empty()) names += ", ";
                names += '"';
                for (char c : str::utf8_lossy(name)) {
                    if (c == '"' || c == '\\') names += '\\';
                    names += c;
                }
                names += '"';
            }
            LOG_ERROR(kLogTarget,
                      "⛔ PANIC batch : l'analyse parallèle a échoué, le lot est analysé fichier par fichier : [{}]",
                      names);
        }
    }
    std::vector<ScanOutcome> out;
    out.reserve(batch.size());
    for (const auto& path : batch) out.push_back(scan_file_unless_unchanged(path, indexed, covers_dir, covers));
    return out;
}

std::vector<entity::TrackDetails> run_indexing(const IndexRun& run, std::vector<std::string> files) {
    const auto started = task::monotonic_now();
    const auto covers_dir = app_covers_dir(helper::files::app_data_dir(), run.state.db).covers_dir;
    db::Pool& pool = *run.state.db;
    const auto dir = get_or_create_library_dir(pool, run.library_id, run.directory);
    for (std::string_view kind : {"covers", "artists"})
        if (auto error = service::migrate_cover_paths(run.app, covers_dir, pool, kind)) throw IndexError(*error);

    const std::uint64_t total = files.size();
    LOG_INFO(kLogTarget, "📁 {} fichiers trouvés dans {}", total, run.directory);
    repo_lib::IndexedFileMap indexed;
    try {
        auto conn = pool.acquire();
        indexed = repo_lib::list_indexed_files(*conn, run.library_id);
    } catch (const db::DatabaseError&) {
        indexed.clear();  // every file is analysed
    }

    FolderCoverCache covers;
    std::uint64_t current = 0, added = 0;
    task::ProgressThrottle throttle;
    std::vector<entity::TrackDetails> results;
    results.reserve(files.size());  // a re-import answers nearly every file
    std::vector<std::pair<std::string, std::string>> errors;
    bool cancelled = false;
    std::vector<std::string> batch;
    catalogue_repo::TrackDetailsByFilesReader stored_reader;

    for (std::size_t start = 0; start < files.size(); start += kBatchSize) {
        if (run.flags.cancel_requested.load()) {
            cancelled = true;
            break;
        }
        batch.assign(std::make_move_iterator(files.begin() + static_cast<std::ptrdiff_t>(start)),
                     std::make_move_iterator(files.begin() +
                                             static_cast<std::ptrdiff_t>(std::min(files.size(), start + kBatchSize))));
        auto outcomes = analyse_batch(batch, indexed, covers_dir, covers);

        std::optional<db::PooledConnection> conn;
        std::optional<ImportPageCacheLimit> cache_limit;
        try {
            conn.emplace(pool.acquire());
            cache_limit.emplace(**conn);
            (*conn)->execute_script("BEGIN IMMEDIATE");
        } catch (const db::DatabaseError& e) {
            throw IndexError(std::string("Failed to begin transaction: ") + e.what());
        }
        // The stored tracks of the batch's unchanged files, read in one
        // statement; a file missing from the answer is analysed now.
        std::vector<entity::TrackDetails> stored;
        {
            std::vector<std::string> unchanged_ids;
            for (const auto& outcome : outcomes)
                if (const auto* unchanged = std::get_if<UnchangedFile>(&outcome))
                    unchanged_ids.push_back(unchanged->file_id);
            if (!unchanged_ids.empty()) {
                try {
                    stored = stored_reader.read(**conn, unchanged_ids);
                } catch (const db::DatabaseError&) {
                    stored.clear();
                }
            }
        }
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const std::string& path = batch[i];
            ++current;
            std::string file_name = progress_file_name(path);
            if (throttle.admit(current == total))
                emit_record(run.app, "import-progress",
                            entity::ImportProgressEvent{run.library_id, run.directory, current, total,
                                                        entity::import_percent(current, total), file_name, added});
            if (run.rescan) {
                ++run.rescan->current;
                entity::emit_rescan_progress(*run.rescan, run.app);
            }
            ScanOutcome outcome = std::move(outcomes[i]);
            if (std::holds_alternative<UnchangedFile>(outcome)) {
                auto found = std::find_if(stored.begin(), stored.end(),
                                          [&](const entity::TrackDetails& track) { return track.path == path; });
                if (found != stored.end()) {
                    results.push_back(std::move(*found));
                    stored.erase(found);
                    continue;
                }
                outcome = scan_file(path, covers_dir, covers);
            }
            if (auto* scanned = std::get_if<ScannedTrack>(&outcome)) {
                try {
                    auto imported = import_files(**conn, std::move(*scanned), dir.id, run.library_id);
                    if (imported.added) ++added;
                    results.push_back(std::move(imported.track));
                } catch (const std::exception& e) {
                    // A full or read-only database fails every file alike, and
                    // after some failures SQLite has already rolled the batch
                    // back: going on would commit the next files one statement
                    // at a time. The batch is abandoned whole instead.
                    if (!db::in_transaction(**conn) || db::last_failure_is_database_wide(**conn)) {
                        abandon_batch(**conn);
                        throw IndexError(std::string("Failed to commit transaction: ") + e.what());
                    }
                    LOG_WARN(kLogTarget, "⚠️ DB ignoré {} : {}", file_name, e.what());
                    errors.emplace_back(path, e.what());
                }
            } else if (auto* failed = std::get_if<FailedFile>(&outcome)) {
                LOG_WARN(kLogTarget, "⚠️ Analyse ignorée {} : {}", file_name, failed->error);
                errors.emplace_back(path, failed->error);
            }
        }
        try {
            (*conn)->execute_script("COMMIT");
        } catch (const db::DatabaseError& e) {
            abandon_batch(**conn);
            throw IndexError(std::string("Failed to commit transaction: ") + e.what());
        }
    }

    const auto now = task::monotonic_now();
    const auto elapsed = now > started ? now - started : task::MonotonicTime::duration::zero();
    const auto elapsed_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    if (log::enabled(log::Level::Info)) {
        const double seconds = static_cast<double>(elapsed_ns) / 1e9;
        std::string line = fmt::format("✅ Import terminé : {} fichiers en {:.2f}s ({:.0f} fichiers/sec)",
                                       results.size(), seconds,
                                       static_cast<double>(results.size()) / std::max(seconds, 0.001));
        if (!errors.empty()) line += fmt::format(" — {} fichier(s) ignoré(s)", errors.size());
        LOG_INFO(kLogTarget, "{}", line);
    }
    std::int64_t total_size = 0;
    for (const auto& track : results) total_size += track.size;
    try {
        auto conn = pool.acquire();
        repo_lib::update_dir_scan_stats(*conn, dir.id, static_cast<std::int64_t>(results.size()), total_size,
                                        cancelled ? "cancelled" : "completed", std::nullopt);
    } catch (const db::DatabaseError&) {
    }
    // The imported names reach the search index here, in the import's own
    // time, rather than in the first search after it.
    try {
        repository::library::refresh_search_index(pool);
    } catch (const std::exception& e) {
        LOG_WARN(kLogTarget, "Index de recherche non rafraîchi : {}", e.what());
    }
    emit_record(run.app, "import-complete",
                entity::ImportCompleteEvent{run.library_id, run.directory, results.size(), cancelled,
                                            static_cast<std::uint64_t>(elapsed_ns / 1'000'000), errors.size()});
    return results;
}

}  // namespace

boost::asio::awaitable<std::vector<entity::TrackDetails>> index_new_files(
    const AppHandle& app, std::string directory, std::vector<std::string> files, const state::AppState& state,
    const task::BackgroundTaskFlags& flags, std::int64_t library_id, entity::RescanProgress* rescan) {
    IndexRun run{app, directory, state, flags, library_id, rescan};
    auto work = task::on_blocking_pool([&run, files = std::move(files)]() mutable {
        return run_indexing(run, std::move(files));
    });
    co_return co_await std::move(work);
}

boost::asio::awaitable<std::vector<entity::TrackDetails>> import_directory(const AppHandle& app,
                                                                           const state::AppState& state,
                                                                           std::int64_t library_id,
                                                                           std::string directory,
                                                                           const task::BackgroundTaskFlags& flags) {
    db::Pool& pool = *state.db;
    auto record_job = task::on_blocking_pool([&] { return get_or_create_library_dir(pool, library_id, directory); });
    const entity::LibraryDir dir = co_await std::move(record_job);
    emit_record(app, "import-start", entity::ImportStartEvent{library_id, directory});

    auto listing_job = list_import_files(app, directory, library_id, flags);
    std::optional<ListedFiles> listed = co_await std::move(listing_job);
    if (!listed) {
        auto stats_job = task::on_blocking_pool([&] {
            try {
                auto conn = pool.acquire();
                repo_lib::update_dir_scan_stats(*conn, dir.id, 0, 0, "cancelled", std::nullopt);
            } catch (const db::DatabaseError&) {
            }
        });
        co_await std::move(stats_job);
        emit_record(app, "import-complete", entity::ImportCompleteEvent{library_id, directory, 0, true, 0, 0});
        co_return std::vector<entity::TrackDetails>{};
    }

    {
        auto diff_job = task::on_blocking_pool([&] {
            try {
                diff_library_files(pool, library_id, {directory}, listed->files, listed->unreadable);
            } catch (const IndexError& e) {
                LOG_WARN(kLogTarget, "📁 Renommages de {} non suivis : {}", directory, e.what());
            }
        });
        co_await std::move(diff_job);
    }

    std::vector<std::string> found = listed->files;
    auto index_job = index_new_files(app, directory, std::move(listed->files), state, flags, library_id, nullptr);
    std::vector<entity::TrackDetails> tracks = co_await std::move(index_job);
    if (flags.cancel_requested.load()) co_return tracks;

    auto missing_job = task::on_blocking_pool([&] {
        try {
            validate_missing_files(directory, found, listed->unreadable, library_id, pool);
        } catch (const IndexError& e) {
            LOG_WARN(kLogTarget, "📁 Fichiers disparus de {} non retirés : {}", directory, e.what());
        }
    });
    co_await std::move(missing_job);
    co_return tracks;
}

}  // namespace tavrelo::service::library
