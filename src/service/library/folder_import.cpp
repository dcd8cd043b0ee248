/*
 * Imports one library folder: finds or makes its row, lists its audio files while the library's
 * known rows are read beside, follows moved files, indexes the listing and removes what vanished.
 * The order matters: moves are followed before indexing, and removal comes last and only when no
 * cancel was asked for. Scanning one file answers with a ScanOutcome value instead of throwing,
 * and the scans of a run share one FolderCoverCache. The coroutines put their file and database
 * work on the blocking pool and await each job that borrows their locals, so `app`, `state` and
 * `flags` must outlive the returned awaitable.
 */
#include "service/library/folder_import.hpp"

#include <malloc.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <future>
#include <mutex>
#include <system_error>
#include <utility>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "core/audio_metadata/audio_probe.hpp"
#include "core/audio_metadata/folder_cover.hpp"
#include "core/audio_metadata/injector/injector.hpp"
#include "core/audio_metadata/metadata_error.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/ffmpeg/ffmpeg_error.hpp"
#include "helper/files/reader.hpp"
#include "helper/library/cover_store.hpp"
#include "helper/log/log.hpp"
#include "helper/string/unicode.hpp"
#include "helper/task/runtime.hpp"
#include "helper/task/throttle.hpp"
#include "helper/uuid/uuid_v4.hpp"
#include "platform/files/posix_file.hpp"
#include "repository/library/library_dirs_repository.hpp"
#include "service/library/import_readers.hpp"
#include "service/library/import_run.hpp"
#include "service/library/import_support.hpp"
#include "service/library/missing_files.hpp"

namespace tavrelo::service::library {

namespace db = helper::database;
namespace fs = std::filesystem;
namespace repo_lib = repository::library;
namespace str = helper::string;
namespace task = helper::task;
using import::emit_record;

namespace {

// Empty bytes and a failed store both answer none, so callers need no handling of their own and an
// album without a cover is never an error.
std::optional<std::string> store_cover_quietly(const fs::path& covers_dir, const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) return std::nullopt;
    try {
        return helper::library::store_album_cover(covers_dir, bytes);
    } catch (...) {
        // a cover that cannot be stored leaves the album without one; the import goes on
        return std::nullopt;
    }
}

// Finds, loads and stores the picture of one folder. A failure in loading or storing ends here as
// none; a throw from the search itself passes out and is absorbed by FolderCoverCache::cover_of,
// which runs this function.
std::optional<std::string> folder_cover(const std::string& folder, const fs::path& covers_dir) {
    const auto found = core::audio_metadata::find_folder_cover(folder);
    if (!found) return std::nullopt;
    try {
        auto image = core::audio_metadata::load_folder_cover(*found, false);
        return store_cover_quietly(covers_dir, image.data);
    } catch (...) {
        // an unreadable folder picture is the same as none
        return std::nullopt;
    }
}

// The part of scan_file that may fail; the caller turns a stray exception
// into a failed file.
ScanOutcome scan_guarded(const std::string& path, const fs::path& covers_dir, FolderCoverCache& covers) {
    // The status is read before the probe, so a missing path or a directory becomes a FailedFile
    // without any attempt to decode it.
    ScannedTrack scanned;
    scanned.path = path;
    scanned.filename = indexed_file_name(path);
    scanned.extension = indexed_extension(path);
    const auto status = platform::files::file_status(path.c_str());
    if (!status) return FailedFile{std::string("fichier illisible : ") + std::strerror(errno)};
    const struct stat& st = *status;
    // The listing saw a file; another program may have put something else
    // in its place since.
    if (!S_ISREG(st.st_mode))
        return FailedFile{S_ISDIR(st.st_mode) ? "pas un fichier ordinaire (un dossier a pris sa place)"
                                              : "pas un fichier ordinaire"};
    // Size and time come from the one status taken before the probe. If the file is rewritten in a
    // later second while it is being read, the recorded time is already out of date, so the next
    // unchanged test fails and the file is read again. unchanged_file_id uses the same
    // listed_modified_at conversion, which keeps the two times comparable.
    scanned.size = static_cast<std::int64_t>(st.st_size);
    scanned.modified_at = listed_modified_at(st.st_mtime);
    try {
        // The probe is told not to look for a folder picture, because that search goes through
        // `covers` below and so happens once per folder rather than once per file.
        scanned.probe = core::audio_metadata::probe_audio_file(path, {.light = true, .folder_cover = false});
    } catch (const core::audio_metadata::ProbeError& e) {
        // These four handlers turn the expected kinds of probe failure into a plain FailedFile.
        // Anything else leaves this function, and scan_file logs it as unexpected.
        return FailedFile{probe_failure_text(e)};
    } catch (const std::system_error& e) {
        return FailedFile{probe_failure_text(e)};
    } catch (const helper::ffmpeg::FfmpegError& e) {
        return FailedFile{probe_failure_text(e)};
    } catch (const core::audio_metadata::AudioMetadataError& e) {
        return FailedFile{probe_failure_text(e)};
    }
    auto& images = scanned.probe.tags.attached_images;
    if (!images.empty()) {
        // Only the first embedded picture counts. When it cannot be stored the track has no
        // thumbnail; the folder's picture is tried only for a file that embeds none.
        scanned.thumbnail_path = store_cover_quietly(covers_dir, images.front().data);
    } else {
        const auto slash = path.rfind('/');
        if (slash != std::string::npos) {
            // "/a/b.mp3" gives "/a". For "/b.mp3" the slash is at 0 and substr would give an empty
            // string, so the root is named explicitly. A path without any slash gets no folder
            // cover.
            const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
            scanned.thumbnail_path = covers.cover_of(folder, [&] { return folder_cover(folder, covers_dir); });
        }
    }
    // The pictures are stored; the catalogue keeps the tags without them.
    images.clear();
    // Written here, beside the other readers, rather than by the one writer.
    scanned.tags_document = track_tags_document(scanned.probe.tags);
    // The document was built after `images` was cleared, so it holds no picture bytes; swapping
    // those two steps would put them in reach of the catalogue.
    scanned.tags_document_made = true;
    return scanned;
}

}  // namespace

namespace import {

// Answers "?" when the path has no last component or its name is not valid UTF-8, so the text
// handed on is never empty or malformed.
std::string progress_file_name(const std::string& path) {
    const auto name = helper::files::last_path_component(path);
    if (name.empty() || !str::is_valid_utf8(name)) return "?";
    return std::string(name);
}

// Answers a pointer into `indexed`, valid only while that map keeps the entry; callers that need
// the id longer must copy it. Null means "scan it": no row, a row without a time, a file whose
// status cannot be read, or a different time. Only the modification time is compared, and the file
// system is asked only once a row with a time was found.
const std::string* unchanged_file_id(const std::string& path, const repo_lib::IndexedFileMap& indexed) {
    if (indexed.empty()) return nullptr;
    const auto it = indexed.find(path);
    if (it == indexed.end() || !it->second.modified_at) return nullptr;
    const auto st = platform::files::file_status(path.c_str());
    if (!st) return nullptr;
    if (listed_modified_at(st->st_mtime) == it->second.modified_at) return &it->second.id;
    return nullptr;
}

}  // namespace import

// Built on the first call and shared by all callers for the rest of the run, so the reference may
// be kept.
const ImportOptions& default_import_options() {
    static const ImportOptions options;  // constant: the program's own figures
    return options;
}

namespace testing {
std::size_t analysed_window_files() { return import::kAnalysedWindowFiles; }
}  // namespace testing

// Looks the row up by the exact `path` and inserts one when there is none. Database and identifier
// errors are rethrown as IndexError, the one type callers here have to expect. The connection sits
// in an optional so that acquiring it falls inside the try while the insert further down can still
// use it.
entity::LibraryDir get_or_create_library_dir(db::Pool& pool, std::int64_t library_id, const std::string& path) {
    std::optional<db::PooledConnection> conn;
    try {
        conn.emplace(pool.acquire());
        if (auto found = repo_lib::find_library_dir(**conn, library_id, path)) return std::move(*found);
    } catch (const db::DatabaseError& e) {
        throw IndexError(std::string("Dossier introuvable : ") + e.what());
    }
    std::string name = std::string(helper::files::last_path_component(path));
    {
        // A trailing separator does not count; "." and ".." name nothing.
        std::string_view trimmed = path;
        while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
        // "/music/Jazz//" is trimmed to "/music/Jazz" and named "Jazz". The loop stops at one
        // character, so "/" stays "/" and becomes "Unknown". Only the display name is derived this
        // way; the row keeps `path` untouched.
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
        // The mutex covers only finding or making the cell. The slow work runs after it is
        // released, so a folder whose picture is being read does not hold up files of other
        // folders.
        std::lock_guard lock(mutex_);
        auto& slot = cells_[folder];
        if (!slot) slot = std::make_shared<Cell>();
        cell = slot;
    }
    // call_once would let the next caller try again if the callable threw. Catching inside makes a
    // failure final, so a broken picture is read once and not once per file.
    std::call_once(cell->once, [&] {
        try {
            cell->value = compute();
        } catch (...) {
            // a folder whose cover cannot be read has none for the rest of this import
            cell->value.reset();
        }
    });
    // Reading without the mutex is sound: call_once returns only after the value was set, and
    // nothing writes it afterwards.
    return cell->value;
}

// The outer barrier around scan_guarded: one bad file must cost only itself, not the run. What
// arrives here was not foreseen there, hence the error log beside the FailedFile.
ScanOutcome scan_file(const std::string& path, const fs::path& covers_dir, FolderCoverCache& covers) {
    try {
        return scan_guarded(path, covers_dir, covers);
    } catch (const std::exception& e) {
        LOG_ERROR(kLogTarget, "⛔ PANIC attrapé lors de l'analyse de : {} ({})", path, e.what());
        return FailedFile{std::string("erreur inattendue pendant l'analyse du fichier (") + e.what() + ")"};
    } catch (...) {
        LOG_ERROR(kLogTarget, "⛔ PANIC attrapé lors de l'analyse de : {}", path);
        return FailedFile{"erreur inattendue pendant l'analyse du fichier"};
    }
}

// Copies the id out of the map, so the outcome does not depend on how long `indexed` lives.
static std::optional<UnchangedFile> unchanged_file(const std::string& path, const repo_lib::IndexedFileMap& indexed) {
    if (const std::string* id = import::unchanged_file_id(path, indexed)) return UnchangedFile{*id};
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
    // The job owns copies of `directory` and `library_id` but refers to `app` and `flags`, which
    // must stay alive until the await below ends.
    auto job = [&app, directory, library_id, &flags]() -> std::optional<ListedFiles> {
        ListedFiles listed;
        task::ProgressThrottle throttle;
        auto progress = [&](std::size_t found) {
            if (throttle.admit())
                emit_record(app, "import-listing", entity::ImportListingEvent{library_id, directory, found});
            // The cancel flag is looked at on each call, including those for which the throttle
            // lets no event through. Answering false stops the walk.
            return !flags.cancel_requested.load();
        };
        std::vector<std::string> leftovers;
        const bool complete =
            helper::files::list_audio_files(directory, listed.files, listed.unreadable, progress, &leftovers);
        // What a tag rewrite killed midway left beside its file.
        for (const auto& temp : leftovers) core::audio_metadata::injector::remove_stale_temp(temp);
        // Sent past the throttle, so the last count shown is the real one even when the previous
        // event was held back. A cancelled walk sends it too.
        emit_record(app, "import-listing", entity::ImportListingEvent{library_id, directory, listed.files.size()});
        // A partial listing is dropped whole: taken as complete, it would make the files not yet
        // walked look vanished.
        if (!complete) return std::nullopt;
        return listed;
    };
    try {
        auto work = task::on_blocking_pool(std::move(job));
        co_return co_await std::move(work);
    } catch (...) {
        // none: the caller takes the folder as not listed and marks its scan cancelled
        co_return std::nullopt;
    }
}

void run_on_import_readers(std::size_t n, const std::function<void(std::size_t)>& job) {
    import::run_on_readers(n, job);
}

std::future<std::optional<repo_lib::KnownFiles>> read_known_files_beside(std::shared_ptr<db::Pool> pool,
                                                                       std::int64_t library_id) {
    // The promise is held by a shared pointer so that the lambda stays copyable, and the lambda
    // holds its own share of the pool. The read can therefore finish even if the caller has
    // already given up the future.
    auto promise = std::make_shared<std::promise<std::optional<repo_lib::KnownFiles>>>();
    auto read = promise->get_future();
    auto work = [promise, pool = std::move(pool), library_id] {
        try {
            auto conn = pool->acquire();
            promise->set_value(repo_lib::list_known_files(*conn, library_id));
        } catch (const db::DatabaseError&) {
            promise->set_value(std::nullopt);  // each step reads them itself
        } catch (...) {
            // Failures other than database errors travel through the future and are rethrown by
            // its get().
            promise->set_exception(std::current_exception());
        }
    };
    // Without a runtime the read is done on the spot, and the future is ready when it is returned.
    if (auto* runtime = task::current_runtime()) runtime->post_blocking(std::move(work));
    else work();
    return read;
}

boost::asio::awaitable<std::vector<entity::TrackDetails>> index_new_files(
    const AppHandle& app, std::string directory, std::vector<std::string> files, const state::AppState& state,
    const task::BackgroundTaskFlags& flags, std::int64_t library_id, entity::RescanProgress* rescan,
    const repo_lib::IndexedFileMap* indexed, RunCounts* counts) {
    import::IndexRun run{app, directory, state, flags, library_id, rescan, indexed, counts};
    auto work = task::on_blocking_pool([&run, files = std::move(files)]() mutable {
        return import::ImportRun(run, std::move(files)).run();
    });
    co_return co_await std::move(work);
}

boost::asio::awaitable<std::vector<entity::TrackDetails>> import_directory(const AppHandle& app,
                                                                           const state::AppState& state,
                                                                           std::int64_t library_id,
                                                                           std::string directory,
                                                                           const task::BackgroundTaskFlags& flags,
                                                                           RunCounts* counts) {
    db::Pool& pool = *state.db;
    // A failure to get the row ends the import here, before "import-start" is sent, so no start
    // goes out without a row behind it.
    auto record_job = task::on_blocking_pool([&] { return get_or_create_library_dir(pool, library_id, directory); });
    const entity::LibraryDir dir = co_await std::move(record_job);
    emit_record(app, "import-start", entity::ImportStartEvent{library_id, directory});

    // The library's file rows are read once for the run, while the folder
    // is listed: the moves, the unchanged test and the removal of vanished
    // files all start from them (read again only after moves were followed).
    auto known_read = read_known_files_beside(state.db, library_id);
    // The listing and the read of the known rows overlap; the result of the read is not collected
    // until the listing is done.
    auto listing_job = list_import_files(app, directory, library_id, flags);
    std::optional<ListedFiles> listed = co_await std::move(listing_job);
    if (!listed) {
        auto stats_job = task::on_blocking_pool([&] {
            known_read.wait();  // nothing of the run reads the pool after it
            try {
                auto conn = pool.acquire();
                // The folder's row is marked cancelled with zero figures. A failed write is only
                // logged, since the run is ending anyway.
                repo_lib::update_dir_scan_stats(*conn, dir.id, 0, 0, "cancelled", std::nullopt);
            } catch (const db::DatabaseError& e) {
                LOG_WARN(kLogTarget, "Statistiques d'analyse du dossier non enregistrées : {}", e.what());
            }
        });
        co_await std::move(stats_job);
        // "import-start" has already gone out, so the early end still sends its matching
        // "import-complete".
        emit_record(app, "import-complete", entity::ImportCompleteEvent{library_id, directory, 0, true, 0, 0});
        co_return std::vector<entity::TrackDetails>{};
    }

    std::optional<repo_lib::KnownFiles> known;
    {
        auto diff_job = task::on_blocking_pool([&] {
            auto read_known = [&] {
                try {
                    auto conn = pool.acquire();
                    known = repo_lib::list_known_files(*conn, library_id);
                } catch (const db::DatabaseError&) {
                    known.reset();  // each step reads them itself
                }
            };
            // May wait for the read to end, which is why it sits inside a blocking job. None is a
            // valid answer here: the later steps then receive a null pointer.
            known = known_read.get();
            std::uint64_t followed = 0;
            try {
                // Runs before indexing so that a file that moved is tied to its existing row
                // first, rather than met as a new path.
                followed = diff_library_files(pool, library_id, {directory}, listed->files, listed->unreadable,
                                              known ? &*known : nullptr);
            } catch (const IndexError& e) {
                LOG_WARN(kLogTarget, "📁 Renommages de {} non suivis : {}", directory, e.what());
            }
            // Followed moves changed stored paths, so the rows read earlier no longer match. With
            // no move the first read still holds and a second query is spared.
            if (followed > 0) read_known();
        });
        co_await std::move(diff_job);
    }

    // The copy is needed because the list itself is moved into the indexing, while the removal
    // step later compares against it. `listed->unreadable` is not moved and stays usable.
    std::vector<std::string> found = listed->files;
    auto index_job = index_new_files(app, directory, std::move(listed->files), state, flags, library_id, nullptr,
                                     known ? &known->indexed : nullptr, counts);
    std::vector<entity::TrackDetails> tracks = co_await std::move(index_job);
    // After a cancel the tracks gathered so far are answered and nothing is removed.
    if (flags.cancel_requested.load()) co_return tracks;

    auto missing_job = task::on_blocking_pool([&] {
        try {
            // The unreadable folders go along because `found` may lack files that still exist in
            // them. A failure is only logged, as the tracks are already indexed.
            validate_missing_files(directory, found, listed->unreadable, library_id, pool, known ? &*known : nullptr);
        } catch (const IndexError& e) {
            LOG_WARN(kLogTarget, "📁 Fichiers disparus de {} non retirés : {}", directory, e.what());
        }
    });
    co_await std::move(missing_job);
    // The pages the run's connections cached and what its threads freed go
    // back before the caller writes the answer beside the tracks.
    pool.release_idle_memory();
    ::malloc_trim(0);
    co_return tracks;
}

}  // namespace tavrelo::service::library
