/*
 * Reads every remote track of one library, gathers the rows into albums, and groups in memory the
 * albums that share a title key and a year. Groups that the core filter accepts are then merged
 * inside one transaction, which also sets their artist and type, deletes albums without tracks and
 * recounts. The groups hold pointers into the map of albums, so that map must stay alive and
 * unchanged until the transaction has ended. The start-up entry runs this library by library, and
 * one failed library is enough to leave its marker unwritten.
 */
#include "service/server/album_regroup.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/media_server/regroup_filter.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/log/log.hpp"
#include "helper/settings/setting_values.hpp"
#include "helper/string/artist_credit.hpp"
#include "helper/string/name_key.hpp"
#include "repository/library/album_merge_repository.hpp"
#include "repository/library/library_artist_repository.hpp"
#include "repository/settings_repository.hpp"
#include "repository/library/library_repository.hpp"
#include "service/album_merge_service.hpp"

namespace tavrelo::service::server {

namespace db = helper::database;
namespace repo = repository::library;
using core::media_server::RegroupAlbum;
using core::media_server::RegroupGroup;

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::service::external_server::album_regroup";
constexpr std::string_view kRemotePrefix = "remote://";

// One album as gathered from its track rows. `album_artists` holds at most one name per track, so
// a name's count can be compared with the number of tracks.
struct Identity {
    RegroupAlbum album;
    std::string title_normalized;
    std::optional<std::int64_t> year;
    std::vector<std::string> album_artists;
};

// The name credited first on more than half of the group's tracks; ties go
// to the smaller name.
std::optional<std::string> most_frequent_group_value(const std::vector<const Identity*>& members) {
    std::map<std::string, std::size_t> counts;
    std::size_t tracks = 0;
    for (const auto* m : members) {
        tracks += m->album.tracks.size();
        for (const auto& name : m->album_artists) ++counts[name];
    }
    auto best = counts.end();
    // The map walks the names in ascending order and the comparison is strict, so the first of two
    // equal counts stays.
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (best == counts.end() || it->second > best->second) best = it;
    // Tracks without an album artist still count in `tracks`. With 10 tracks, a name found on 5
    // gives 2 * 5 <= 10 and no owner, while 6 gives 12 > 10 and wins. The test for `end()` comes
    // first because there is nothing to dereference when no track has a name.
    if (best == counts.end() || 2 * best->second <= tracks) return std::nullopt;
    return best->first;
}

// Puts the French context in front of the message of a std::runtime_error or a type derived from
// it; other exceptions pass through unchanged.
template <class F>
auto prefixed(std::string_view prefix, F&& body) {
    try {
        return body();
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string(prefix) + e.what());
    }
}

}  // namespace

std::size_t regroup_remote_albums(db::Pool& pool, std::int64_t library_id) {
    namespace str = helper::string;
    const auto rows = prefixed("Lecture des albums distants : ",
                               [&] { return repo::list_album_identity_tracks(pool, library_id, kRemotePrefix); });
    std::unordered_map<std::string, Identity> albums;
    // Album ids in the order of their first row, since the unordered map has no order of its own
    // to rely on.
    std::vector<std::string> order;
    for (const auto& row : rows) {
        auto [it, created] = albums.try_emplace(row.album_id);
        Identity& identity = it->second;
        // Cover, title key and year come from the album's first row alone; later rows of the same
        // id add just a track and perhaps an artist name.
        if (created) {
            identity.album.album_id = row.album_id;
            identity.album.has_cover = row.cover_url.has_value();
            identity.title_normalized = row.title_normalized;
            identity.year = row.year;
            order.push_back(row.album_id);
        }
        // The flag keeps a missing track number apart from a real 0. A missing disc counts as disc
        // 1, with no such flag.
        identity.album.tracks.push_back({row.track.has_value(), row.disc.value_or(1), row.track.value_or(0)});
        if (row.tag_album) {
            auto names = str::split_artist_credit(*row.tag_album);
            // Keeping the first name of the credit lets tracks with the same main artist and
            // different guests count for one name.
            if (!names.empty()) identity.album_artists.push_back(std::move(names.front()));
        }
    }

    // Candidates: a real title and a year, grouped by both.
    const std::string excluded[] = {str::normalize_name(""), str::normalize_name("unknown"),
                                    str::normalize_name("unknown album")};
    std::map<std::pair<std::string, std::int64_t>, std::vector<const Identity*>> candidates;
    for (const auto& id : order) {
        const Identity& identity = albums.at(id);
        if (!identity.year || *identity.year <= 0) continue;
        // Placeholder titles say nothing about the album, so unrelated records of the same year
        // would otherwise land in one group.
        if (std::find(std::begin(excluded), std::end(excluded), identity.title_normalized) != std::end(excluded))
            continue;
        candidates[{identity.title_normalized, *identity.year}].push_back(&identity);
    }
    std::vector<std::vector<const Identity*>> groups;
    for (auto& [key, members] : candidates) {
        if (members.size() < 2) continue;
        RegroupGroup test;
        for (const auto* m : members) test.push_back(m->album);
        // Moving `members` out of the map moves the vector of pointers; the identities they point
        // to stay in `albums`.
        if (core::media_server::is_mergeable_group(test)) groups.push_back(std::move(members));
    }

    // Runs even without a group to merge, because the deletion of trackless albums and the recount
    // apply to the whole library. The artist names are loaded just when a group will need them.
    in_album_transaction(pool, [&](db::Connection& conn) {
        ArtistIdMap ids;
        if (!groups.empty())
            ids = prefixed("Lecture des artistes : ", [&] { return repo::load_artist_ids_by_name(conn); });
        for (auto& group : groups) {
            // The first album after the sort is the one kept: one with a cover goes before one
            // without, then the one with more tracks, then the smaller id. An album with a cover
            // and 3 tracks is thus kept over one without a cover and 9 tracks. The id makes the
            // choice the same on each run.
            std::sort(group.begin(), group.end(), [](const Identity* a, const Identity* b) {
                if (a->album.has_cover != b->album.has_cover) return a->album.has_cover;
                if (a->album.tracks.size() != b->album.tracks.size())
                    return a->album.tracks.size() > b->album.tracks.size();
                return a->album.album_id < b->album.album_id;
            });
            const std::string& kept = group.front()->album.album_id;
            for (std::size_t i = 1; i < group.size(); ++i) repo::merge_album_into(conn, kept, group[i]->album.album_id);
            // The vote covers the tracks of the whole group as read before the transaction, so the
            // merges just made do not change its outcome.
            const auto owner = most_frequent_group_value(group);
            const std::string artist_id =
                ensure_library_artist(conn, ids, library_id, owner ? *owner : std::string("Various Artists"));
            repo::set_album_artist_and_type(conn, kept, artist_id, owner ? "album" : "compilation");
            repo::recount_album_totals(conn, kept);
        }
        // The order matters: the deletion follows the merges so that it sees where the tracks
        // ended up, and the artists are recounted last, over the albums that remain.
        repo::delete_trackless_albums_under(conn, library_id, kRemotePrefix);
        repo::recount_artist_totals(conn, library_id);
    });
    // Counts groups, not the albums that went into them: three rows merged into one add 1.
    if (!groups.empty()) LOG_INFO(kTarget, "💿 {} album(s) distant(s) réuni(s) (bibliothèque {})", groups.size(), library_id);
    return groups.size();
}

void regroup_remote_libraries_once(db::Pool& pool) {
    namespace keys = helper::settings::keys;
    std::optional<std::string> marker;
    try {
        marker = repository::get_setting_value(pool, keys::kRemoteAlbumsRegrouped);
    } catch (const std::exception&) {
        // no marker read: the regrouping runs, and it leaves regrouped albums as they are
        marker.reset();
    }
    if (marker && *marker == "1") return;
    std::vector<std::int64_t> libraries;
    try {
        libraries = repository::library::list_server_library_ids(pool);
    } catch (const std::exception& e) {
        LOG_WARN(kTarget, "💿 Bibliothèques distantes non lues, albums non réunis : {}", e.what());
        libraries.clear();
    }
    bool all_done = true;
    for (const auto library_id : libraries) {
        // Each library has its own transaction, so a failure here undoes nothing in the libraries
        // already done.
        try {
            regroup_remote_albums(pool, library_id);
        } catch (const std::exception& e) {
            LOG_WARN(kTarget, "💿 Albums distants non réunis (bibliothèque {}) : {}", library_id, e.what());
            all_done = false;
        }
    }
    if (!all_done) return;
    try {
        repository::upsert_setting(pool, keys::kRemoteAlbumsRegrouped, "1");
    } catch (const std::exception& e) {
        LOG_WARN(kTarget, "💿 Réunion des albums distants non notée (elle sera refaite au prochain démarrage) : {}", e.what());
    }
}

}  // namespace tavrelo::service::server
