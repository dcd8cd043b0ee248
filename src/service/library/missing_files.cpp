#include "service/library/missing_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "core/audio_metadata/audio_probe.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/database/transaction.hpp"
#include "helper/database/transaction_state.hpp"
#include "helper/files/reader.hpp"
#include "helper/log/log.hpp"
#include "helper/string/unicode.hpp"
#include "platform/files/posix_file.hpp"
#include "repository/library/library_album_repository.hpp"
#include "repository/library/library_artist_repository.hpp"
#include "repository/library/kept_list_upkeep.hpp"
#include "repository/library/library_files_repository.hpp"
#include "repository/library/track_path_repository.hpp"
#include "service/library/album_folder.hpp"
#include "service/library/folder_import.hpp"
#include "service/library/library_service.hpp"

namespace tavrelo::service::library {

namespace db = helper::database;
namespace files = helper::files;
namespace repo = repository::library;
namespace str = helper::string;

namespace {

bool under_any(std::string_view path, const std::vector<std::string>& folders) {
    for (const auto& folder : folders)
        if (files::path_lies_under(path, folder)) return true;
    return false;
}

// The caller's file rows when given, else the library's read into `read`.
// Throws IndexError "Fichiers connus : …".
const repo::KnownFiles* known_or_read(db::Pool& pool, std::int64_t library_id, const repo::KnownFiles* known,
                                      repo::KnownFiles& read) {
    if (known) return known;
    try {
        auto conn = pool.acquire();
        read = repo::list_known_files(*conn, library_id);
    } catch (const db::DatabaseError& e) {
        throw IndexError(std::string("Fichiers connus : ") + e.what());
    }
    return &read;
}

bool durations_agree(const std::optional<double>& stored, float probed) {
    if (!stored || *stored <= 0.0 || static_cast<double>(probed) <= 0.0) return true;
    const double diff = std::fabs(*stored - static_cast<double>(probed));
    return !std::isnan(diff) && diff <= 1.0;
}

// The lines of a pass over a listing or the buckets of a map that one
// reader takes at a time: the passes of a 200,000-file rescan run side by
// side on the import's readers.
constexpr std::size_t kPassPiece = 4'096;

std::size_t pass_pieces(std::size_t n) { return (n + kPassPiece - 1) / kPassPiece; }

// How many of the indexed rows lie under `lies_under`, counted bucket range
// by bucket range side by side.
template <class LiesUnder>
std::size_t count_indexed_under(const repo::IndexedFileMap& indexed, const LiesUnder& lies_under) {
    const std::size_t buckets = indexed.bucket_count();
    std::vector<std::size_t> counts(pass_pieces(buckets), 0);
    run_on_import_readers(counts.size(), [&](std::size_t piece) {
        for (std::size_t b = piece * kPassPiece; b < std::min(buckets, (piece + 1) * kPassPiece); ++b)
            for (auto it = indexed.begin(b); it != indexed.end(b); ++it) counts[piece] += lies_under(it->first) ? 1 : 0;
    });
    std::size_t total = 0;
    for (const std::size_t n : counts) total += n;
    return total;
}

// Whether no root lies under another: the listing of such roots holds each
// path once.
bool distinct_roots(const std::vector<std::string>& roots) {
    for (std::size_t i = 0; i < roots.size(); ++i)
        for (std::size_t j = 0; j < roots.size(); ++j)
            if (i != j && files::path_lies_under(roots[i], roots[j])) return false;
    return true;
}

// Whether a stored row under `folder` is missing from `found`, its listing
// (each path once). The rows under the folder are counted, and the listed
// paths that a row holds: equal counts mean every row was listed. An
// unchanged rescan of a large folder ends here, without a set of the
// listing.
bool any_stored_row_unlisted(const std::string& folder, const std::vector<std::string>& found,
                             const repo::KnownFiles& known) {
    auto under_folder = [&](std::string_view path) { return files::path_lies_under(path, folder); };
    std::size_t stored_under = count_indexed_under(known.indexed, under_folder);
    std::unordered_set<std::string_view> other_paths;
    for (const auto& [id, path] : known.others)
        if (under_folder(path)) other_paths.insert(path);
    stored_under += other_paths.size();
    std::vector<std::size_t> found_counts(pass_pieces(found.size()), 0);
    run_on_import_readers(found_counts.size(), [&](std::size_t piece) {
        for (std::size_t i = piece * kPassPiece; i < std::min(found.size(), (piece + 1) * kPassPiece); ++i)
            if ((known.indexed.contains(found[i]) || other_paths.contains(found[i])) && under_folder(found[i]))
                ++found_counts[piece];
    });
    std::size_t stored_found = 0;
    for (const std::size_t n : found_counts) stored_found += n;
    return stored_found != stored_under;
}

}  // namespace

std::optional<std::string> listed_modified_at(std::int64_t seconds_since_1970) {
    if (seconds_since_1970 < 0) return std::nullopt;
    return std::to_string(seconds_since_1970);
}

std::optional<ListedFile> listed_file_facts(const std::string& path) {
    const auto st = platform::files::file_status(path.c_str());
    if (!st) return std::nullopt;
    return ListedFile{path, static_cast<std::uint64_t>(st->st_size), listed_modified_at(st->st_mtime)};
}

bool tags_agree(const std::optional<std::string>& stored, const std::optional<std::string>& probed) {
    if (!stored || !probed) return true;
    const auto a = str::trim_white_space(*stored);
    const auto b = str::trim_white_space(*probed);
    if (a.empty() || b.empty()) return true;
    return str::to_lower_full(a) == str::to_lower_full(b);
}

std::optional<MovedFile> pair_moved_file(const NewFileGroups& new_files, const MovedFileKey& key,
                                         std::vector<entity::TrackFileFacts>&& vanished) {
    std::vector<entity::TrackFileFacts> group = std::move(vanished);
    const auto it = new_files.find(key);
    if (it == new_files.end() || group.size() != 1 || it->second.size() != 1) return std::nullopt;
    return MovedFile{std::move(group.front()), it->second.front().path};
}

std::vector<MovedFile> match_moved_files(std::vector<entity::TrackFileFacts> missing,
                                         std::vector<std::string> candidates) {
    std::map<MovedFileKey, std::vector<entity::TrackFileFacts>> missing_groups;
    for (auto& row : missing)
        if (row.modified_at) {
            MovedFileKey key{row.size, *row.modified_at};
            missing_groups[std::move(key)].push_back(std::move(row));
        }
    NewFileGroups fact_groups;
    for (const auto& candidate : candidates) {
        auto facts = listed_file_facts(candidate);
        if (!facts || !facts->modified_at) continue;
        // Sizes beyond 63 bits cannot match a stored size.
        if (facts->size > static_cast<std::uint64_t>(INT64_MAX)) continue;
        MovedFileKey key{static_cast<std::int64_t>(facts->size), *facts->modified_at};
        fact_groups[std::move(key)].push_back(std::move(*facts));
    }

    std::vector<MovedFile> pairs;
    for (auto& [key, rows] : missing_groups)
        if (auto move = pair_moved_file(fact_groups, key, std::move(rows))) pairs.push_back(std::move(*move));

    // Each pair is confirmed by the new file's tags, read side by side: a
    // rename of thousands of files read them one after the other.
    std::vector<char> confirmed(pairs.size(), 0);
    auto confirm = [&](std::size_t i) {
        const auto& move = pairs[i];
        try {
            const auto probe =
                core::audio_metadata::probe_audio_file(move.new_path, {.light = true, .folder_cover = false});
            confirmed[i] = tags_agree(move.stored.title, probe.tags.title) &&
                           tags_agree(move.stored.artist, probe.tags.artist) &&
                           durations_agree(move.stored.duration, probe.duration);
        } catch (...) {
            // An unreadable new file is no proof of a move.
        }
    };
    constexpr std::size_t kMovedProbeThreads = 8;
    constexpr std::size_t kMovedPairsPerThread = 16;
    const std::size_t threads =
        std::min(kMovedProbeThreads, (pairs.size() + kMovedPairsPerThread - 1) / kMovedPairsPerThread);
    std::atomic<std::size_t> next{0};
    auto drain = [&] {
        for (std::size_t i = next.fetch_add(1); i < pairs.size(); i = next.fetch_add(1)) confirm(i);
    };
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(drain);
        } catch (const std::system_error&) {
            break;  // fewer threads: this one reads the rest
        }
    }
    drain();
    for (auto& helper : helpers) helper.join();

    std::vector<MovedFile> moved;
    for (std::size_t i = 0; i < pairs.size(); ++i)
        if (confirmed[i]) moved.push_back(std::move(pairs[i]));
    return moved;
}

std::uint64_t diff_library_files(db::Pool& pool, std::int64_t library_id, const std::vector<std::string>& roots,
                                 const std::vector<std::string>& listed, const std::vector<std::string>& unreadable,
                                 const repo::KnownFiles* known) {
    repo::KnownFiles read;
    known = known_or_read(pool, library_id, known, read);
    std::unordered_set<std::string_view> other_paths;
    for (const auto& [id, path] : known->others) other_paths.insert(path);
    // The listed paths that no row holds, in listing order, looked up piece
    // by piece side by side.
    std::vector<std::vector<std::string>> new_of_piece(pass_pieces(listed.size()));
    std::vector<std::size_t> stored_of_piece(new_of_piece.size(), 0);
    run_on_import_readers(new_of_piece.size(), [&](std::size_t piece) {
        for (std::size_t i = piece * kPassPiece; i < std::min(listed.size(), (piece + 1) * kPassPiece); ++i) {
            if (is_new_listed_path(known->indexed, listed[i]) && is_new_listed_path(other_paths, listed[i]))
                new_of_piece[piece].push_back(listed[i]);
            else if (under_any(listed[i], roots))
                ++stored_of_piece[piece];
        }
    });
    std::vector<std::string> candidates;
    std::size_t stored_listed = 0;  // listed paths under the roots that a row holds
    for (std::size_t piece = 0; piece < new_of_piece.size(); ++piece) {
        candidates.insert(candidates.end(), std::make_move_iterator(new_of_piece[piece].begin()),
                          std::make_move_iterator(new_of_piece[piece].end()));
        stored_listed += stored_of_piece[piece];
    }
    new_of_piece.clear();
    // No new path, nothing to follow: the stored facts are not read (an
    // unchanged re-import of a large library ends here).
    if (candidates.empty()) return 0;
    // Nor when no stored file of these folders is missing from the listing:
    // the new paths are then new files (or files that never could be read,
    // listed again on every run), not moved ones. When each listed path is
    // listed once, that holds as soon as the stored rows under the roots are
    // as many as the listed paths already stored, and the listing is not
    // looked at again.
    if (distinct_roots(roots)) {
        std::size_t stored_under =
            count_indexed_under(known->indexed, [&](std::string_view path) { return under_any(path, roots); });
        for (const auto& [id, path] : known->others) stored_under += under_any(path, roots) ? 1 : 0;
        if (stored_under == stored_listed) return 0;
    }
    {
        std::unordered_set<std::string_view> listed_paths(listed.begin(), listed.end());
        auto missing = [&](std::string_view path) {
            return listed_paths.count(path) == 0 && under_any(path, roots) && !under_any(path, unreadable);
        };
        const bool any_missing =
            std::any_of(known->indexed.begin(), known->indexed.end(), [&](const auto& e) { return missing(e.first); }) ||
            std::any_of(other_paths.begin(), other_paths.end(), missing);
        if (!any_missing) return 0;
    }

    std::vector<entity::TrackFileFacts> stored;
    try {
        auto conn = pool.acquire();
        stored = repo::list_stored_file_facts(*conn, library_id);
    } catch (const db::DatabaseError& e) {
        throw IndexError(std::string("Fichiers connus : ") + e.what());
    }
    std::unordered_set<std::string_view> listed_set;
    listed_set.reserve(listed.size());
    for (const auto& path : listed) listed_set.insert(path);

    std::vector<entity::TrackFileFacts> missing;
    for (auto& row : stored) {
        if (!under_any(row.path, roots) || listed_set.count(row.path) != 0 || under_any(row.path, unreadable))
            continue;
        missing.push_back(std::move(row));
    }
    if (missing.empty()) return 0;

    std::vector<MovedFile> moved;
    try {
        moved = match_moved_files(std::move(missing), std::move(candidates));
    } catch (const std::exception& e) {
        throw IndexError(std::string("Rapprochement : ") + e.what());
    }

    // A few moves a transaction, each under its own savepoint: a move that
    // fails is left out alone, and a rename of thousands of files commits
    // far fewer times while a short write waiting meanwhile still gets in
    // between two transactions.
    constexpr std::size_t kMovesPerTransaction = 16;
    std::uint64_t followed = 0;
    std::set<std::string> albums;
    for (std::size_t first = 0; first < moved.size(); first += kMovesPerTransaction) {
        const std::size_t last = std::min(moved.size(), first + kMovesPerTransaction);
        std::optional<db::PooledConnection> conn;
        std::optional<db::Transaction> moves;
        try {
            conn.emplace(pool.acquire());
            moves.emplace(**conn, db::Transaction::Mode::immediate);
        } catch (const db::DatabaseError& e) {
            LOG_WARN(kMissingFilesLogTarget, "📁 {} déplacement(s) non suivi(s) : {}", last - first, e.what());
            continue;
        }
        std::uint64_t written = 0;
        std::set<std::string> written_albums;
        for (std::size_t i = first; i < last; ++i) {
            const auto& move = moved[i];
            try {
                if (!repo::find_known_paths(**conn, {move.new_path}).empty()) continue;
            } catch (const db::DatabaseError& e) {
                LOG_WARN(kMissingFilesLogTarget, "📁 Déplacement non vérifié : {}", e.what());
                continue;
            }
            try {
                db::Savepoint step(**conn, "moved_file");
                repo::rewrite_track_path(**conn, move.stored.path, move.new_path);
                step.release();
            } catch (const db::DatabaseError& e) {
                LOG_WARN(kMissingFilesLogTarget, "📁 {} → {} non suivi : {}", move.stored.path, move.new_path,
                         e.what());
                // After some failures SQLite has rolled the whole
                // transaction back: its earlier moves are not followed.
                if (!db::in_transaction(**conn)) {
                    written = 0;
                    written_albums.clear();
                    break;
                }
                continue;
            }
            ++written;
            if (move.stored.library_album_id && album_folder(move.stored.path) != album_folder(move.new_path))
                written_albums.insert(*move.stored.library_album_id);
        }
        try {
            moves->commit();
        } catch (const db::DatabaseError& e) {
            // The guard rolls back what is left when it goes.
            LOG_WARN(kMissingFilesLogTarget, "📁 {} déplacement(s) non suivi(s) : {}", last - first, e.what());
            continue;
        }
        moves.reset();
        followed += written;
        albums.insert(written_albums.begin(), written_albums.end());
        conn.reset();
        db::give_way_to_lock_waiters(pool, std::chrono::milliseconds(20));
    }

    for (const auto& album_id : albums) {
        std::set<std::string> folders;
        try {
            auto conn = pool.acquire();
            for (const auto& path : repo::list_album_track_paths(*conn, album_id)) folders.insert(album_folder(path));
        } catch (const db::DatabaseError& e) {
            LOG_WARN(kMissingFilesLogTarget, "📁 Dossiers de l'album non relus : {}", e.what());
            folders.clear();
        }
        if (folders.size() != 1) continue;
        try {
            auto conn = pool.acquire();
            repo::set_album_dir(*conn, *folders.begin(), album_id);
        } catch (const db::DatabaseError& e) {
            LOG_WARN(kMissingFilesLogTarget, "📁 Dossier de l'album {} non mis à jour : {}", album_id, e.what());
        }
    }
    if (followed > 0)
        LOG_INFO(kMissingFilesLogTarget,
                 "📁 {} fichier(s) renommé(s) ou déplacé(s) suivi(s) : notes, écoutes et playlists gardées", followed);
    return followed;
}

std::uint64_t validate_missing_files(const std::string& folder, const std::vector<std::string>& found,
                                     const std::vector<std::string>& unreadable, std::int64_t library_id,
                                     db::Pool& pool, const repo::KnownFiles* known) {
    repo::KnownFiles read;
    known = known_or_read(pool, library_id, known, read);
    if (!any_stored_row_unlisted(folder, found, *known)) return 0;
    std::unordered_set<std::string_view> found_set;
    found_set.reserve(found.size());
    for (const auto& path : found) found_set.insert(path);
    // (id, path) of each: a row read before and moved since is not deleted.
    std::vector<std::pair<std::string_view, std::string_view>> missing;
    auto look = [&](const std::string& id, const std::string& path) {
        if (files::path_lies_under(path, folder) && found_set.count(path) == 0 && !under_any(path, unreadable))
            missing.emplace_back(id, path);
    };
    for (const auto& [path, file] : known->indexed) look(file.id, path);
    for (const auto& [id, path] : known->others) look(id, path);
    if (missing.empty()) return 0;
    if (found.empty()) {
        LOG_WARN(kMissingFilesLogTarget, "📁 {} se liste vide : ses {} fichier(s) connus sont gardés", folder,
                 missing.size());
        return 0;
    }

    std::optional<db::PooledConnection> conn;
    std::optional<db::Transaction> tx;
    try {
        conn.emplace(pool.acquire());
        tx.emplace(**conn, db::Transaction::Mode::immediate);
    } catch (const db::DatabaseError& e) {
        throw IndexError(std::string("Transaction : ") + e.what());
    }
    // The kept lists follow the removal (its artists, albums and tracks
    // taken out of them) rather than being made again whole.
    repo::KeptListUpkeep upkeep(**conn);
    std::uint64_t removed = 0;
    // The albums the removed tracks leave: their owner and type are taken
    // again from the tracks that stay, as a fresh import would.
    std::set<std::string> left_albums;
    for (const auto& [id, path] : missing) {
        try {
            for (auto& album : repo::list_file_album_ids(**conn, id)) left_albums.insert(std::move(album));
            removed += static_cast<std::uint64_t>(repo::delete_library_file_at(**conn, id, path));
        } catch (const db::DatabaseError& e) {
            throw IndexError(std::string("Retrait d'un fichier : ") + e.what());
        }
    }
    try {
        tidy_regrouped_albums(**conn, library_id, std::vector<std::string>(left_albums.begin(), left_albums.end()));
    } catch (const db::DatabaseError& e) {
        throw IndexError(std::string("Albums vides : ") + e.what());
    } catch (const std::exception& e) {
        throw IndexError(e.what());
    }
    upkeep.keep();
    try {
        tx->commit();
    } catch (const db::DatabaseError& e) {
        throw IndexError(std::string("Validation : ") + e.what());
    }
    LOG_INFO(kMissingFilesLogTarget, "📁 {} fichier(s) disparu(s) de {} retiré(s) de la bibliothèque", removed, folder);
    return removed;
}

}  // namespace tavrelo::service::library
