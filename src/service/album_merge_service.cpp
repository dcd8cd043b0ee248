/*
 * Folds album rows that share title key, library and folder into one row and stores the folder on
 * it. merge_duplicate_albums gathers the legacy rows per album in memory and groups them, then
 * opens its transaction through in_album_transaction. Inside, every group works under its own
 * savepoint, so a failing group loses its own writes while the others go on to the commit.
 * choose_owner and ensure_library_artist share one ArtistIdMap, which spares a second artist
 * upsert for a name key already met. Groups set aside are reported by a throw after the commit,
 * which undoes nothing.
 */
#include "service/album_merge_service.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "helper/database/sqlite.hpp"
#include "helper/database/transaction.hpp"
#include "helper/log/log.hpp"
#include "helper/string/artist_credit.hpp"
#include "helper/string/name_key.hpp"
#include "repository/catalogue_repository.hpp"
#include "repository/library/album_merge_repository.hpp"
#include "repository/library/library_album_repository.hpp"
#include "repository/library/library_artist_repository.hpp"
#include "repository/library/library_files_repository.hpp"
#include "service/library/album_folder.hpp"
#include "service/library/library_service.hpp"

namespace tavrelo::service {

namespace db = helper::database;
namespace repo = repository::library;

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::service::library::album_merge";
constexpr std::string_view kCompilation = "compilation";
constexpr std::string_view kVariousArtists = "Various Artists";

struct LegacyAlbum {
    std::string id;
    std::int64_t library_id = 0;
    std::string title_normalized;
    std::string artist_id;
    std::optional<std::string> cover_url;
    std::string folder;
    std::size_t file_count = 0;
    std::vector<std::string> track_artists;
    std::vector<std::string> tag_artists;
};

using GroupKey = std::tuple<std::string, std::int64_t, std::string>;

// Runs body and puts the prefix in front of the message of a database or runtime error; other
// exceptions pass as they are. A body that returns nothing works too, and a result comes back by
// value.
template <class F>
auto prefixed(std::string_view prefix, F&& body) {
    try {
        return body();
    } catch (const db::DatabaseError& e) {
        throw std::runtime_error(std::string(prefix) + e.what());
    } catch (const std::runtime_error& e) {
        // Row decoding reports through the record framework's own error.
        throw std::runtime_error(std::string(prefix) + e.what());
    }
}

// The owner of a merged group: the most frequent album-artist tag (ties to
// the byte-wise smallest), else "Various Artists" for several track
// artists (the album becomes a compilation), else the kept album's artist.
std::string choose_owner(db::Connection& conn, ArtistIdMap& ids, const std::vector<LegacyAlbum*>& group,
                         std::size_t& compilations) {
    std::map<std::string, std::size_t> tag_counts;
    std::unordered_set<std::string> track_artists;
    for (const auto* album : group) {
        // Each row with a tag is one vote: the tags X, Y, X give X 2 and Y 1, and X becomes the
        // owner.
        for (const auto& tag : album->tag_artists) ++tag_counts[tag];
        track_artists.insert(album->track_artists.begin(), album->track_artists.end());
    }
    // The caller sorts the group first, so the front is the album the others were merged into.
    const LegacyAlbum& kept = *group.front();
    if (!tag_counts.empty()) {
        // A later name wins only with strictly more votes: with A 2, B 2 and C 1 the search stays
        // on A.
        auto best = tag_counts.begin();
        for (auto it = tag_counts.begin(); it != tag_counts.end(); ++it)
            if (it->second > best->second) best = it;  // std::map order keeps the smallest name on ties
        return ensure_library_artist(conn, ids, kept.library_id, best->first);
    }
    if (track_artists.size() > 1) {
        // Counted before the writes below; the caller puts the count back when the group fails.
        ++compilations;
        repo::set_album_type(conn, kept.id, kCompilation);
        return ensure_library_artist(conn, ids, kept.library_id, kVariousArtists);
    }
    return kept.artist_id;
}

}  // namespace

void in_album_transaction(db::Pool& pool, const std::function<void(db::Connection&)>& body) {
    // The connection is declared before the transaction, so on the way out the transaction is
    // destroyed first, while its connection is still held.
    auto conn = pool.acquire();
    std::optional<db::Transaction> tx;
    prefixed("Ouverture de la transaction : ", [&] { tx.emplace(*conn); });
    body(*conn);
    prefixed("Validation : ", [&] { tx->commit(); });
}

std::string ensure_library_artist(db::Connection& conn, ArtistIdMap& ids, std::int64_t library_id,
                                  std::string_view name) {
    // Names are matched by this key, so two spellings that normalize alike share one id.
    const std::string key = helper::string::normalize_name(name);
    std::string artist_id;
    if (auto found = ids.find(key); found != ids.end()) {
        artist_id = found->second;
    } else {
        try {
            artist_id = repository::upsert_artist(conn, name, key, helper::string::make_sort_name(name)).id;
        } catch (const db::DatabaseError& e) {
            throw std::runtime_error("Création de l'artiste « " + std::string(name) + " » : " + e.what());
        }
        ids.emplace(key, artist_id);
    }
    // Done for known names too: an id learnt for one library says nothing about a row in another.
    try {
        repository::upsert_library_artist(conn, library_id, artist_id);
    } catch (const db::DatabaseError& e) {
        throw std::runtime_error("Rattachement de « " + std::string(name) + " » à la bibliothèque : " + e.what());
    }
    return artist_id;
}

void merge_duplicate_albums(db::Pool& pool) {
    const auto rows = prefixed("Lecture des albums : ", [&] { return repo::list_legacy_album_rows(pool); });
    if (rows.empty()) return;

    std::unordered_map<std::string, LegacyAlbum> albums;
    std::vector<std::string> album_order;
    for (const auto& row : rows) {
        // The first row of an album creates its entry; later ones find it and add just their path
        // and tags.
        auto [it, created] = albums.try_emplace(row.album_id);
        LegacyAlbum& album = it->second;
        if (created) {
            album.id = row.album_id;
            album.library_id = row.library_id;
            album.title_normalized = row.title_normalized;
            album.artist_id = row.artist_id;
            album.cover_url = row.cover_url;
            album_order.push_back(row.album_id);
        }
        if (row.path) {
            // The first path met decides the folder of the whole album, and file_count still being
            // 0 marks that moment.
            if (album.file_count == 0) album.folder = library::album_folder(*row.path);
            ++album.file_count;
        }
        if (row.track_artist) album.track_artists.push_back(*row.track_artist);
        if (row.tag_album) {
            // Of a credit with several names the first one votes; a credit that splits into
            // nothing gives no vote.
            auto names = helper::string::split_artist_credit(*row.tag_album);
            if (!names.empty()) album.tag_artists.push_back(std::move(names.front()));
        }
    }

    // The groups hold pointers into albums, which gains no entry from here on. The key starts with
    // the title, so groups are handled in title order, whatever the order of the rows.
    std::map<GroupKey, std::vector<LegacyAlbum*>> groups;
    for (const auto& id : album_order) {
        LegacyAlbum& album = albums.at(id);
        groups[GroupKey{album.title_normalized, album.library_id, album.folder}].push_back(&album);
    }

    ArtistIdMap ids = prefixed("Lecture des artistes : ", [&] { return repo::load_artist_ids_by_name(pool); });

    std::size_t merged_groups = 0, deleted = 0, compilations = 0, set_aside = 0;
    in_album_transaction(pool, [&](db::Connection& conn) {
        std::vector<std::int64_t> libraries;
        for (auto& [key, group] : groups) {
            const std::int64_t library_id = std::get<1>(key);
            if (std::find(libraries.begin(), libraries.end(), library_id) == libraries.end())
                libraries.push_back(library_id);
            // Each group on its own: one that still fails is set aside with
            // a warning, and the others get their folder all the same.
            const std::size_t deleted_before = deleted, compilations_before = compilations;
            try {
                // Declared inside the try block, so that unwinding destroys it before the handler
                // runs and the next group can open its own.
                std::optional<db::Savepoint> step;
                prefixed("Point de reprise : ", [&] { step.emplace(conn, "album_group"); });
                if (group.size() > 1) {
                    // The row that survives is one with a cover, then the one with more files,
                    // then the smallest id. A row with a cover and 3 files thus beats one with 12
                    // files and no cover. Comparing ids last leaves no ties, so the choice does
                    // not depend on the row order.
                    std::sort(group.begin(), group.end(), [](const LegacyAlbum* a, const LegacyAlbum* b) {
                        if (a->cover_url.has_value() != b->cover_url.has_value()) return a->cover_url.has_value();
                        if (a->file_count != b->file_count) return a->file_count > b->file_count;
                        return a->id < b->id;
                    });
                    const std::string& kept = group.front()->id;
                    for (std::size_t i = 1; i < group.size(); ++i) {
                        repo::merge_album_into(conn, kept, group[i]->id);
                        ++deleted;
                    }
                    const std::string owner = choose_owner(conn, ids, group, compilations);
                    // While the old index on (library, artist, title key)
                    // holds, two compilations of one title in two folders
                    // cannot both be the shared artist's: it goes, as when a
                    // scan types the second one.
                    const bool owner_taken = prefixed("Propriétaire de l'album : ", [&] {
                        return repo::find_other_album_of(conn, library_id, owner, std::get<0>(key), kept).has_value();
                    });
                    // The index has to go before set_album_artist writes the owner, because that
                    // write is the one that would collide.
                    if (owner_taken) {
                        LOG_INFO(kTarget, "Index de compatibilité 0.2.4 retiré : deux albums « {} »", std::get<0>(key));
                        prefixed("Index de compatibilité : ", [&] { repository::drop_album_compat_index(conn); });
                    }
                    repo::set_album_artist(conn, kept, owner);
                    repo::recount_album_totals(conn, kept);
                }
                // A group of one skipped the block above, so its front is its single album;
                // otherwise it is the kept one.
                const std::string& legacy = group.front()->id;
                const auto holder = prefixed("Dossier de l'album : ", [&] {
                    return repo::find_album_in_folder(conn, library_id, std::get<0>(key), std::get<2>(key));
                });
                if (holder) {
                    // An album of this title already has the folder (its
                    // files were scanned again since): the legacy row joins
                    // it, and it is derived again from all its tracks.
                    repo::merge_album_into(conn, *holder, legacy);
                    ++deleted;
                    prefixed("Album rejoint : ",
                             [&] { library::tidy_regrouped_albums(conn, library_id, {*holder}); });
                } else {
                    // No album of this title has the folder, so the row takes it. Other groups
                    // differ in title, library or folder and cannot want the same place.
                    prefixed("Dossier de l'album : ", [&] { repo::set_album_dir(conn, std::get<2>(key), legacy); });
                }
                prefixed("Point de reprise : ", [&] { step->release(); });
                // Counted after the release, so the handler has no need to restore it. A group of
                // one that merely got its folder does not count as merged.
                if (group.size() > 1 || holder) ++merged_groups;
            } catch (const std::exception& e) {
                // The group's writes are undone, so its share of the counts goes too: with deleted
                // at 4, two rows merged and then a failure, 6 goes back to 4.
                deleted = deleted_before;
                compilations = compilations_before;
                ++set_aside;
                LOG_WARN(kTarget, "⚠️ Album « {} » ({}) mis de côté : {}", std::get<0>(key), std::get<2>(key),
                         e.what());
            }
        }
        // Runs outside the handler of the groups: an error here leaves the body and rolls back the
        // whole transaction.
        for (auto library_id : libraries) repo::recount_artist_totals(conn, library_id);
    });
    if (merged_groups > 0)
        LOG_INFO(kTarget, "💿 Albums rassemblés : {} groupe(s), {} fiche(s) en double supprimée(s), {} compilation(s)",
                 merged_groups, deleted, compilations);
    // Thrown after the commit, so the merged groups stay while the caller still learns of the
    // rest.
    if (set_aside > 0)
        throw std::runtime_error(std::to_string(set_aside) + " album(s) mis de côté, les autres rassemblés");
}

}  // namespace tavrelo::service
