/*
 * Finds albums cut into several entries and picks the artist to credit the joined one to.
 * Candidates are gathered by normalised title and year, then each bucket is turned into the
 * regroup filter's own album type and kept only if that filter accepts it. The artist choice is a
 * separate pass over a finished group and shares no state with the grouping.
 */
#include "service/external_server/album_grouping.hpp"

#include <map>
#include <unordered_map>

#include "core/media_server/regroup_filter.hpp"
#include "helper/string/name_key.hpp"

namespace tavrelo::service::external_server {

namespace {

struct BucketKey {
    std::string title;
    std::int64_t year = 0;
    bool operator==(const BucketKey&) const = default;
};

struct BucketKeyHash {
    std::size_t operator()(const BucketKey& k) const noexcept {
        return std::hash<std::string>{}(k.title) ^ (std::hash<std::int64_t>{}(k.year) * 0x9e3779b97f4a7c15ULL);
    }
};

// A track without a number still yields an entry, so the filter sees the album's full track count.
core::media_server::RegroupAlbum as_regroup_album(const AlbumCandidate& c) {
    core::media_server::RegroupAlbum album;
    album.album_id = c.album_id;
    album.has_cover = c.has_cover;
    album.tracks.reserve(c.tracks.size());
    for (const auto& t : c.tracks) {
        core::media_server::RegroupTrackEntry entry;
        if (t) {
            entry.has_track_number = true;
            entry.disc = t->first;
            entry.track = t->second;
        }
        album.tracks.push_back(entry);
    }
    return album;
}

}  // namespace

std::vector<AlbumGroup> group_duplicate_albums(std::vector<AlbumCandidate> candidates) {
    // Run through normalize_name like the candidates' titles, so that both sides are compared in
    // the same form.
    const std::string never[] = {helper::string::normalize_name(""), helper::string::normalize_name("unknown"),
                                 helper::string::normalize_name("unknown album")};
    std::unordered_map<BucketKey, AlbumGroup, BucketKeyHash> buckets;
    for (auto& c : candidates) {
        if (!c.year || *c.year <= 0) continue;
        if (c.title_normalized == never[0] || c.title_normalized == never[1] || c.title_normalized == never[2]) continue;
        // The key copies the title before the next line moves the candidate away; built after the
        // move, it could hold an emptied title.
        BucketKey key{c.title_normalized, *c.year};
        buckets[std::move(key)].push_back(std::move(c));
    }
    std::vector<AlbumGroup> groups;
    for (auto& [key, bucket] : buckets) {
        // The one test of whether pieces make one album is the regroup's.
        core::media_server::RegroupGroup probe;
        probe.reserve(bucket.size());
        for (const auto& c : bucket) probe.push_back(as_regroup_album(c));
        if (core::media_server::is_mergeable_group(probe)) groups.push_back(std::move(bucket));
    }
    return groups;
}

std::optional<std::string> most_frequent_group_value(const AlbumGroup& group) {
    std::size_t total = 0;
    std::map<std::string, std::size_t> counts;  // byte order: ties go to the smallest
    for (const auto& c : group) {
        // Tracks without an album-artist tag count here too, so they weigh against a majority.
        total += c.tracks.size();
        for (const auto& artist : c.main_artists) ++counts[artist];
    }
    const std::pair<const std::string, std::size_t>* best = nullptr;
    for (const auto& entry : counts)
        if (!best || entry.second > best->second) best = &entry;
    // Strictly more than half: of 10 tracks, 5 with one artist give 10 <= 10 and no value, while 6
    // give 12 and pass. A group without artists ends here too.
    if (!best || 2 * best->second <= total) return std::nullopt;
    return best->first;
}

}  // namespace tavrelo::service::external_server
