#include "service/external_server/sync_service.hpp"

#include <boost/unordered/unordered_flat_set.hpp>

#include <algorithm>
#include <cmath>
#include <future>
#include <mutex>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "app/app_handle.hpp"
#include "core/jellyfin/client.hpp"
#include "core/media_server/outbox.hpp"
#include "core/media_server/playlist_sync.hpp"
#include "core/media_server/server_helpers.hpp"
#include "core/remote/catalogue.hpp"
#include "core/subsonic/client.hpp"
#include "entity/library.hpp"
#include "entity/record/record.hpp"
#include "entity/report_payload.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/files/app_dirs.hpp"
#include "helper/library/cover_store.hpp"
#include "helper/log/log.hpp"
#include "helper/task/background_tasks.hpp"
#include "helper/task/runtime.hpp"
#include "helper/task/throttle.hpp"
#include "repository/library/library_album_repository.hpp"
#include "repository/library/library_files_repository.hpp"
#include "repository/library/library_repository.hpp"
#include "repository/server/server_repository.hpp"
#include "repository/server/server_sync_repository.hpp"
#include "service/external_server/offline_service.hpp"
#include "service/external_server/remote_track.hpp"
#include "service/library/library_service.hpp"
#include "service/server/album_regroup.hpp"
#include "service/server/remote_feedback.hpp"
#include "service/server/server_client.hpp"

namespace tavrelo::service::external_server {

namespace {

namespace db = helper::database;
namespace remote = core::remote;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "tavrelo_lib::service::external_server::sync_service";
constexpr std::string_view kRemoteScheme = "remote://";

// A Subsonic cover answer must name a picture type: servers answer their
// errors with 200 and a JSON or XML body.
bool is_image_content_type(std::string_view value) {
    if (value.size() < 6 || !value.starts_with("image/")) return false;
    return std::all_of(value.begin(), value.end(),
                       [](char c) { return c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f); }) &&
           std::all_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::optional<std::string> cover_address(const RemoteClient& client, const std::string& cover_art) {
    try {
        if (const auto* s = std::get_if<remote::SubsonicClient>(&client))
            return core::subsonic::subsonic_request_url(*s, "getCoverArt", {{"id", cover_art}, {"size", "600"}});
        // Jellyfin's login goes in the header (cover_headers), not here.
        if (const auto* j = std::get_if<remote::JellyfinClient>(&client))
            return core::jellyfin::jellyfin_request_url(
                j->base_url, "/Items/" + core::jellyfin::jellyfin_path_segment(cover_art) + "/Images/Primary",
                {{"maxWidth", "600"}, {"quality", "90"}});
        const auto& dlna = std::get<remote::DlnaClient>(client);
        // An address the server handed out: only web addresses are fetched.
        std::string address = remote::rebase_url_host(dlna.description_url, cover_art);
        if (!helper::http::is_http_url(address)) return std::nullopt;
        return address;
    } catch (const std::exception&) {
        return std::nullopt;  // no address can be made of it: the track goes without a cover
    }
}

std::optional<std::string> fetch_cover_uncached(const helper::http::HttpClient& http, const RemoteClient& client,
                                                const RemoteSong& song, const std::filesystem::path& covers_dir) {
    if (!song.cover_art) return std::nullopt;
    const auto address = cover_address(client, *song.cover_art);
    if (!address) return std::nullopt;
    auto options = http.options();
    options.request_timeout = kCoverTimeout;
    options.body_cap = kMaxCoverBytes;
    std::vector<helper::http::Header> headers;
    if (const auto* j = std::get_if<remote::JellyfinClient>(&client))
        headers.emplace_back("Authorization", core::jellyfin::jellyfin_authorization_header(j->token));
    const auto result = http.with(std::move(options)).get(*address, std::move(headers));
    if (!result.success() || result.response->body.empty()) return std::nullopt;
    if (std::holds_alternative<remote::SubsonicClient>(client)) {
        const auto type = result.response->header("Content-Type");
        if (!type || !is_image_content_type(*type)) return std::nullopt;
    }
    try {
        const auto& body = result.response->body;
        return helper::library::store_album_cover(
            covers_dir, std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    } catch (const std::exception& e) {
        LOG_WARN(kTarget, "☁️  pochette non enregistrée : {}", e.what());
        return std::nullopt;
    }
}

void emit_record_quietly(const AppHandle* app, std::string_view event, const boost::json::value& payload) noexcept {
    if (!app) return;
    try {
        app->emit(event, payload);
    } catch (...) {
        // Progress for the page only: a pass never stops for it.
    }
}

using PassLibrary = repository::server::SyncLibrary;

PassLibrary pass_library(db::Pool& pool, std::int64_t library_id) {
    return repository::server::read_sync_library(pool, library_id);
}

// The files the library holds: the size of the server's last listing, 0
// when it cannot be read.
// The file rows a library holds, or why they could not be read.
using KnownOrError = std::variant<repository::library::KnownFiles, std::string>;

// The files the server lists in a pass against the rows known at its
// start: a known 'indexed' row listed again is marked by its entry's
// address in a flat set (the rows stay where they were read: moving each
// node from one map to another, and freeing both, took a tenth of an
// unchanged pass on its last, unshared stretch); the paths of the other
// listed files are kept in `new_paths`. An unchanged pass then builds no
// set of all the paths it saw.
struct ListedFiles {
    using Entry = repository::library::IndexedFileMap::value_type;
    repository::library::IndexedFileMap known;
    boost::unordered_flat_set<const Entry*> listed;
    std::unordered_set<std::string> new_paths;

    explicit ListedFiles(repository::library::IndexedFileMap rows) : known(std::move(rows)) {
        listed.reserve(known.size());
    }

    // The stored row of `path`, if one was known (answered again when the
    // server lists it twice); none for a new file, whose path is kept.
    const repository::library::IndexedFile* take(const std::string& path) {
        if (const auto it = known.find(path); it != known.end()) {
            listed.insert(&*it);
            return &it->second;
        }
        new_paths.insert(path);
        return nullptr;
    }
    bool contains(const std::string& path) const {
        if (const auto it = known.find(path); it != known.end()) return listed.contains(&*it);
        return new_paths.contains(path);
    }
    // Calls `f(path)` for each known row not listed, until it answers true;
    // answers whether one did.
    template <class F>
    bool any_unlisted(F&& f) const {
        if (listed.size() == known.size()) return false;
        for (const auto& entry : known)
            if (!listed.contains(&entry) && f(entry.first)) return true;
        return false;
    }
    std::unordered_set<std::string> all_paths() const {
        std::unordered_set<std::string> out(new_paths);
        for (const Entry* entry : listed) out.insert(entry->first);
        return out;
    }
};

// True unless every remote file row known at the start of the pass was
// listed again: only then are the rows read once more and a transaction
// opened to remove what vanished (an unchanged pass did both for nothing).
bool may_have_vanished(const std::optional<repository::library::KnownFiles>& known, const ListedFiles& files) {
    if (!known) return true;
    if (files.any_unlisted([](const std::string& path) { return path.starts_with(kRemoteScheme); })) return true;
    for (const auto& [id, path] : known->others)
        if (path.starts_with(kRemoteScheme) && !files.contains(path)) return true;
    return false;
}

// The libraries whose albums were regrouped at the end of their last pass
// in this process, by database file. A pass that then writes and removes
// nothing leaves the albums as that regrouping left them, so it need not
// run again (a fifth of an unchanged pass of 20,000 songs). The first pass
// of each start regroups, and so does any pass after one that was
// cancelled or whose regrouping failed.
class RegroupedLibraries {
public:
    bool contains(const db::Pool& pool, std::int64_t library_id) {
        std::lock_guard lock(mutex_);
        return done_.contains({pool.path(), library_id});
    }
    void set(const db::Pool& pool, std::int64_t library_id, bool regrouped) {
        std::lock_guard lock(mutex_);
        if (regrouped) done_.insert({pool.path(), library_id});
        else done_.erase({pool.path(), library_id});
    }

private:
    std::mutex mutex_;
    std::set<std::pair<std::string, std::int64_t>> done_;
};

RegroupedLibraries& regrouped_libraries() {
    static RegroupedLibraries libraries;
    return libraries;
}

std::size_t stored_file_count(db::Pool& pool, std::int64_t library_id) {
    try {
        return static_cast<std::size_t>(
            std::max<std::int64_t>(repository::server::count_library_files(pool, library_id), 0));
    } catch (const std::exception&) {
        return 0;  // as said above
    }
}

// One record on the chunk's transaction, inside a savepoint of its own, so
// that a record failing half-way leaves none of its rows.
bool write_record(db::Connection& conn, library::ScannedTrack record, std::int64_t library_id) {
    const std::string name = record.filename;
    try {
        db::Savepoint step(conn, "sync_record");
        library::import_files(conn, std::move(record), std::nullopt, library_id);
        step.release();
        return true;
    } catch (const std::exception& e) {
        LOG_WARN(kTarget, "☁️  Morceau ignoré ({}) : {}", name, e.what());
    }
    return false;
}

// Files of the library the server no longer lists, with every row that
// names them, and the albums they leave empty. Any failure keeps them all.
std::size_t remove_vanished(db::Pool& pool, std::int64_t library_id, const std::unordered_set<std::string>& seen) {
    try {
        auto conn = pool.acquire();
        std::vector<core::media_server::StoredRemoteFile> rows;
        for (auto& file : repository::server::list_library_files_under(*conn, library_id, kRemoteScheme))
            rows.push_back({std::move(file.id), std::move(file.path)});
        auto vanished = core::media_server::select_stale_remote_rows(std::move(rows), seen);
        return conn->transaction([&](db::Connection& c) {
            std::vector<std::string> paths;
            paths.reserve(vanished.size());
            for (auto& file : vanished) {
                repository::library::delete_library_file(c, file.id);
                paths.push_back(std::move(file.path));
            }
            repository::server::purge_server_paths(c, paths);
            if (!vanished.empty()) repository::library::delete_empty_albums(c, library_id);
            return vanished.size();
        });
    } catch (const std::exception& e) {
        // As said above: they are all kept, and the next pass looks again.
        LOG_WARN(kTarget, "☁️  fichiers disparus non retirés : {}", e.what());
        return 0;
    }
}

}  // namespace

std::optional<std::string> fetch_remote_album_cover(const helper::http::HttpClient& http, const RemoteClient& client,
                                                    const RemoteSong& song, const std::filesystem::path& covers_dir,
                                                    AlbumCoverCache& cache) {
    std::string key = song.album_id ? *song.album_id : song.cover_art ? *song.cover_art : std::string();
    if (const auto it = cache.find(key); it != cache.end()) return it->second;
    auto outcome = fetch_cover_uncached(http, client, song, covers_dir);
    cache.emplace(std::move(key), outcome);
    return outcome;
}

FavouriteChanges apply_server_favourites(db::Pool& pool, std::int64_t server_id, bool subsonic,
                                         const std::vector<RemoteSong>& songs) {
    FavouriteChanges changes;
    const auto owner = repository::server::get_server_profil_id(pool, server_id);
    if (!owner) return changes;
    // What is stored is read once and only the differences are written: a
    // statement per song made an unchanged pass over 50,000 songs run
    // 100,000 of them for nothing.
    const auto range = repository::server::server_path_range(server_id);
    const std::string& low = range.first;
    const std::string& high = range.second;
    auto conn = pool.acquire();
    conn->transaction([&](db::Connection& c) {
        const auto liked = repository::server::list_liked_paths_between(c, *owner, low, high);
        // The whole stars stored per path, read from the rated tracks only
        // (a few of them, where every track of the catalogue was read and
        // kept before); -1 where the tracks of one path disagree, so that
        // they are all written. A path missing here has only unrated tracks
        // (0 stars) or none, where the update below changes nothing.
        struct StoredStars {
            std::int64_t stars = 0;
            std::int64_t rated = 0;   // rated tracks seen
            std::int64_t tracks = 0;  // all the tracks of the path
        };
        std::unordered_map<std::string, StoredStars> stored_stars;
        if (subsonic) {
            repository::server::for_each_rated_track_between(
                c, low, high, [&](const std::string& path, std::int64_t stars, std::int64_t tracks) {
                    auto [it, added] = stored_stars.try_emplace(path);
                    auto& entry = it->second;
                    if (added)
                        entry.stars = stars;
                    else if (entry.stars != stars)
                        entry.stars = -1;
                    ++entry.rated;
                    entry.tracks = tracks;
                });
            // Unrated tracks beside rated ones count as 0 stars.
            for (auto& [path, entry] : stored_stars)
                if (entry.rated < entry.tracks && entry.stars != 0) entry.stars = -1;
        }
        for (const auto& song : songs) {
            const std::string path = remote_track_path(server_id, song);
            const bool is_liked = liked.contains(path);
            if (song.starred && !is_liked)
                changes.favourites += repository::server::like_server_path(c, path, *owner, server_id);
            else if (!song.starred && is_liked)
                changes.favourites += repository::server::unlike_server_path(c, path, *owner);
            if (!subsonic) continue;
            std::int64_t stars = 0;
            if (song.user_rating && std::isfinite(*song.user_rating))
                stars = static_cast<std::int64_t>(std::clamp(std::round(*song.user_rating), 0.0, 5.0));
            const auto stored = stored_stars.find(path);
            if ((stored == stored_stars.end() ? 0 : stored->second.stars) == stars) continue;
            changes.ratings += repository::server::set_path_stars(c, path, stars);
        }
    });
    return changes;
}

SyncOutcome run_sync_pass(const SyncPassInput& input) {
    auto& pool = *input.pool;
    const auto started = Clock::now();
    const std::int64_t library_id = input.library_id;

    // Phase 1: the library, its folder and its server's client.
    PassLibrary library;
    try {
        library = pass_library(pool, library_id);
    } catch (const std::exception& e) {
        throw SyncError(e.what());
    }
    const auto& folder = library.folder;
    if (!folder || !library.server_id) throw SyncError(std::string(kLocalLibrary));
    const std::int64_t server_id = *library.server_id;
    RemoteClient client;
    try {
        auto conn = pool.acquire();
        client = service::server::load_server_client(*conn, server_id);
    } catch (const std::exception& e) {
        throw SyncError(e.what());
    }

    // Phase 2: what waited in the outbox while the server was out of reach.
    try {
        core::media_server::replay_server_outbox(input.http, service::server::stored_feedback_catalogue(pool),
                                                 service::server::stored_outbox(pool, server_id),
                                                 client);
    } catch (const std::exception& e) {
        throw SyncError(e.what());
    }

    // Phase 3: the whole catalogue of the folder, while the files already
    // indexed are read from the database beside it (the walk does not use
    // the database; on a large library each takes a good part of an
    // unchanged pass).
    const std::size_t stored = stored_file_count(pool, library_id);
    auto known_job = std::async(std::launch::async, [&pool, library_id]() -> KnownOrError {
        try {
            auto conn = pool.acquire();
            return repository::library::list_known_files(*conn, library_id);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    });
    remote::ImportReporter reporter;
    if (input.app) reporter = entity::ServerImportProgress(*input.app, library_id, input.directory);
    // Each track's fingerprint is digested as its page is read.
    remote::RemoteCatalogue catalogue;
    try {
        catalogue = remote::fetch_remote_catalogue(input.http, client, *folder, reporter, stored,
                                                   remote_track_fingerprint);
    } catch (const std::exception& e) {
        throw SyncError(e.what());
    }
    std::vector<RemoteSong> songs = std::move(catalogue.songs);
    const std::uint64_t total = songs.size();
    LOG_INFO(kTarget, "☁️  {} : {} morceaux sur le serveur", library.name, total);

    std::optional<repository::library::KnownFiles> known;
    if (auto read = known_job.get(); auto* files = std::get_if<repository::library::KnownFiles>(&read))
        known = std::move(*files);
    else
        LOG_WARN(kTarget, "☁️  {} : fichiers déjà connus illisibles : {}", library.name, std::get<std::string>(read));
    ListedFiles files(known ? std::move(known->indexed) : repository::library::IndexedFileMap());
    std::vector<std::string> fingerprints = std::move(catalogue.digests);
    AlbumCoverCache covers;

    // Phase 4: chunks of 100, each in one immediate transaction.
    SyncOutcome outcome{total, false};
    std::uint64_t processed = 0, written = 0;
    std::size_t removed = 0;
    helper::task::ProgressThrottle throttle;
    for (std::size_t begin = 0; begin < songs.size(); begin += kSyncChunk) {
        if (input.flags && input.flags->cancel_requested.load()) {
            outcome.cancelled = true;
            break;
        }
        const std::size_t end = std::min(songs.size(), begin + kSyncChunk);
        std::vector<library::ScannedTrack> records;
        // Rows stamped with the earlier fingerprint that still matches:
        // (file id, fingerprint) to stamp anew, nothing else rewritten.
        std::vector<std::pair<std::string, std::string>> restamps;
        // The progress names the chunk's last track, whose texts its record
        // may take.
        const std::string last_title = songs[end - 1].title;
        for (std::size_t i = begin; i < end; ++i) {
            auto& song = songs[i];
            std::string path = remote_track_path(server_id, song);
            std::string& fingerprint = fingerprints[i];
            const auto* stored = files.take(path);
            bool unchanged = stored != nullptr && stored->modified_at == fingerprint;
            if (!unchanged && stored != nullptr && stored->modified_at && is_md5_fingerprint(*stored->modified_at) &&
                *stored->modified_at == remote_track_md5_fingerprint(song)) {
                restamps.emplace_back(stored->id, std::move(fingerprint));
                unchanged = true;
            }
            if (!unchanged) {
                auto cover = fetch_remote_album_cover(input.http, client, song, input.covers_dir, covers);
                // Past this point only the song's id, rating and favourite
                // are read (the favourites below): its tag texts go to the
                // record.
                records.push_back(
                    remote_track_to_scan_record(std::move(path), std::move(song), std::move(cover), std::move(fingerprint)));
            }
        }
        // A chunk with nothing new or changed opens no transaction: an
        // unchanged pass would take the write lock 500 times for nothing.
        if (!records.empty() || !restamps.empty()) {
            // Whatever becomes of the pass, its albums need regrouping now.
            if (!records.empty()) regrouped_libraries().set(pool, library_id, false);
            try {
                auto conn = pool.acquire();
                written += conn->transaction(
                    [&](db::Connection& c) {
                        for (const auto& [id, stamp] : restamps)
                            repository::library::set_library_file_stamp(c, id, stamp);
                        std::uint64_t ok = 0;
                        for (auto& record : records) ok += write_record(c, std::move(record), library_id) ? 1 : 0;
                        return ok;
                    },
                    true);
            } catch (const std::exception& e) {
                throw SyncError(e.what());
            }
        }
        processed += end - begin;
        if (input.app && throttle.admit(processed == total))
            entity::emit_server_import_progress(*input.app, library_id, input.directory,
                                                entity::ImportFileDone{last_title, processed, total, written});
    }

    if (!outcome.cancelled) {
        // Phase 5: what the server no longer lists.
        if (may_have_vanished(known, files)) removed = remove_vanished(pool, library_id, files.all_paths());
        // Their offline copies go with them, and so does any copy whose row
        // went by another way.
        try {
            remove_orphan_offline_copies(pool, server_id);
        } catch (const std::exception& e) {
            LOG_WARN(kTarget, "☁️  Copies hors-ligne non nettoyées : {}", e.what());
        }

        // Phase 6: albums the server split.
        if (removed > 0 || !regrouped_libraries().contains(pool, library_id)) {
            regrouped_libraries().set(pool, library_id, false);
            try {
                service::server::regroup_remote_albums(pool, library_id);
                regrouped_libraries().set(pool, library_id, true);
            } catch (const std::exception& e) {
                LOG_WARN(kTarget, "💿 Albums distants non réunis : {}", e.what());
            }
        }

        // Phase 7: favourites and ratings.
        try {
            const auto changes =
                apply_server_favourites(pool, server_id, remote::kind_of(client) == remote::ServerKind::Subsonic, songs);
            if (changes.favourites + changes.ratings > 0)
                LOG_INFO(kTarget, "☁️  Depuis le serveur : {} favori(s), {} note(s)", changes.favourites,
                         changes.ratings);
        } catch (const std::exception& e) {
            LOG_WARN(kTarget, "☁️  Favoris et notes du serveur non appliqués : {}", e.what());
        }

        // Phase 8: the server's playlists.
        try {
            const auto count = core::media_server::import_server_playlists(
                input.http, service::server::stored_server_playlists(pool, server_id), client);
            LOG_INFO(kTarget, "☁️  {} playlist(s) du serveur à jour", count);
        } catch (const std::exception& e) {
            LOG_WARN(kTarget, "☁️  Playlists du serveur non synchronisées : {}", e.what());
        }

        // Phase 9: the stamp.
        try {
            repository::server::stamp_server_sync(pool, server_id);
        } catch (const std::exception& e) {
            LOG_WARN(kTarget, "☁️  date de synchronisation non enregistrée : {}", e.what());
        }
    }

    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    LOG_INFO(kTarget, "☁️  {} synchronisée en {:.1f} s : {} écrits, {} retirés", library.name, seconds, written,
             removed);
    return outcome;
}

std::string sync_directory_label(const entity::Library& library) {
    return library.server_name ? *library.server_name : library.name;
}

LibrarySyncResult sync_read_library(const AppHandle& app, const std::shared_ptr<db::Pool>& pool,
                                    const entity::Library& library, Clock::time_point started,
                                    helper::task::BackgroundTaskFlags& flags) {
    const std::string directory = sync_directory_label(library);
    emit_record_quietly(&app, "import-start",
                        entity::record::to_json(entity::ImportStartEvent{library.id, directory}));
    SyncPassInput input;
    input.app = &app;
    input.pool = pool;
    input.library_id = library.id;
    input.directory = directory;
    input.covers_dir = library::app_covers_dir(helper::files::app_data_dir(), pool).covers_dir;
    input.flags = &flags;
    LibrarySyncResult result;
    SyncOutcome outcome;
    try {
        outcome = run_sync_pass(input);
        result.cancelled = outcome.cancelled;
        // Tracks marked for offline use may have just become known.
        // (The worker only emits through the handle.)
        ensure_offline_worker(const_cast<AppHandle*>(&app), pool);
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    // Kept with the library, so that the page shows a failed first
    // synchronisation as such and the next start tries it again; a
    // cancelled pass leaves the library as it was.
    try {
        if (result.error)
            repository::library::record_library_sync_failure(*pool, library.id, *result.error);
        else if (!outcome.cancelled)
            repository::library::record_library_synced(*pool, library.id);
    } catch (const std::exception& e) {
        LOG_WARN(kTarget, "☁️  État de synchronisation de la bibliothèque {} non enregistré : {}", library.id,
                 e.what());
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    emit_record_quietly(&app, "import-complete",
                        entity::record::to_json(entity::ImportCompleteEvent{
                            library.id, directory, result.error ? 0 : outcome.total, !result.error && outcome.cancelled,
                            static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 0)), 0, {}, result.error}));
    return result;
}

boost::asio::awaitable<void> sync_library(const AppHandle& app, std::shared_ptr<db::Pool> pool,
                                          std::int64_t library_id) {
    const auto started = Clock::now();
    auto read = helper::task::on_blocking_pool([pool, library_id]() -> std::variant<entity::Library, std::string> {
        try {
            return repository::library::fetch_libraries(*pool, library_id);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    });
    auto library = co_await std::move(read);
    if (const auto* failure = std::get_if<std::string>(&library)) throw SyncError(*failure);
    auto& flags = helper::task::import_task_flags();
    auto pass = helper::task::on_blocking_pool([&app, pool, &library, started, &flags] {
        return sync_read_library(app, pool, std::get<entity::Library>(library), started, flags);
    });
    const auto result = co_await std::move(pass);
    if (result.error) throw SyncError(*result.error);
}

}  // namespace tavrelo::service::external_server
