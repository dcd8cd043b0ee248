#pragma once
// The named orderings of the lists that commands and tasks sort. Each one
// takes the list whole and sorts it in place, stably; the records it sorts
// belong to their subsystems, so each ordering reads them through small
// functions given by the caller ("key extractors").

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "helper/sort/real_order.hpp"
#include "helper/sort/text_order.hpp"
#include "helper/string/unicode.hpp"

namespace boost::json {
class array;
class value;
}  // namespace boost::json

namespace tavrelo::helper::sort {

// ---- library, search and folders ----------------------------------------

// How many composer hits the search keeps for its limit (10 when the
// command gives none): max(1, ⌊limit × 2 / 10⌋).
constexpr std::size_t composer_hit_cut(std::optional<std::size_t> limit) noexcept {
    const std::size_t kept = limit.value_or(10) / 5;  // ⌊2L / 10⌋ = ⌊L / 5⌋, without overflow
    return kept < 1 ? 1 : kept;
}

// Composer hits of the global search: hits whose lower-cased name begins
// with the lower-cased query first, then lower-case order of the names,
// equal names in their order; then cut to `composer_hit_cut(limit)`.
// `lowered_of` gives a hit's name already lower-cased (to_lower_full), as a
// reference that outlives the call. Only the kept hits are ordered: a
// common word has hundreds of hits for the few a search shows.
template <class Hit, class LoweredOf>
void order_composer_hits(std::vector<Hit>& hits, std::string_view query, std::optional<std::size_t> limit,
                         LoweredOf lowered_of) {
    const std::string lowered_query = helper::string::to_lower_full(query);
    struct Ranked {
        bool later;
        std::string_view name;
        std::size_t at;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(hits.size());
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const std::string_view name = lowered_of(std::as_const(hits[i]));
        ranked.push_back({!name.starts_with(lowered_query), name, i});
    }
    const std::size_t kept = std::min(composer_hit_cut(limit), hits.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(kept), ranked.end(),
                      [](const Ranked& a, const Ranked& b) {
                          if (a.later != b.later) return b.later;
                          if (const int c = a.name.compare(b.name); c != 0) return c < 0;
                          return a.at < b.at;
                      });
    std::vector<Hit> out;
    out.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) out.push_back(std::move(hits[ranked[i].at]));
    hits = std::move(out);
}

// Items of a folder preview: folders before files, then lower-case order of
// the names.
template <class Entry, class IsDir, class NameOf>
void order_folder_entries(std::vector<Entry>& entries, IsDir is_dir, NameOf name_of) {
    sort_by_cached_key(entries, [&](const Entry& entry) {
        return std::pair<bool, std::string>(!is_dir(entry),
                                            helper::string::to_lower_full(std::string_view(name_of(entry))));
    });
}

// What the order of the audio files of an opened folder reads of one file.
struct FolderAudioFileKey {
    std::string_view path;
    std::optional<std::uint16_t> disc;
    std::optional<std::uint16_t> track;
};

// Audio files of a folder opened for playback: by parent folder (none
// first, then path order), disc (absent counts as 1), track (absent counts
// as 65535, after the numbered files of its disc), then the whole path in
// byte order.
bool folder_audio_file_less(const FolderAudioFileKey& a, const FolderAudioFileKey& b) noexcept;

template <class File, class KeyOf>
void order_folder_audio_files(std::vector<File>& files, KeyOf key_of) {
    stable_sort_list(files, [&](const File& a, const File& b) { return folder_audio_file_less(key_of(a), key_of(b)); });
}

// Tag keys with their use counts: larger count first, then the key in byte
// order.
template <class Item, class KeyOf, class CountOf>
void order_tag_key_counts(std::vector<Item>& items, KeyOf key_of, CountOf count_of) {
    stable_sort_list(items, [&](const Item& a, const Item& b) {
        const std::int64_t ca = count_of(a);
        const std::int64_t cb = count_of(b);
        if (ca != cb)
            return ca > cb;
        return compare_bytes(key_of(a), key_of(b)) < 0;
    });
}

// Rows in the order of a list of texts (track ids of a playlist, requested
// paths): by the position of the row's text in `listed`, exact bytes; a
// text listed twice counts at its last position; rows whose text is not
// listed come after all others, in their order.
template <class Row, class TextOf>
void order_by_listed_position(std::vector<Row>& rows, const std::vector<std::string>& listed, TextOf text_of) {
    if (rows.size() < 2)
        return;
    std::unordered_map<std::string_view, std::size_t> position;
    position.reserve(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i)
        position[listed[i]] = i;
    sort_by_cached_key(rows, [&](const Row& row) {
        const auto found = position.find(std::string_view(text_of(row)));
        return found == position.end() ? listed.size() : found->second;
    });
}

// What the order of a composer's tracks reads of one track.
struct ComposerTrackKey {
    std::optional<std::string_view> album;
    std::int32_t disc = 1;
    std::optional<std::int32_t> track;
};

// Tracks of a composer: album (absent first, then byte order), disc, track
// (absent first), ascending.
template <class Track, class KeyOf>
void order_composer_tracks(std::vector<Track>& tracks, KeyOf key_of) {
    stable_sort_list(tracks, [&](const Track& a, const Track& b) {
        const ComposerTrackKey x = key_of(a);
        const ComposerTrackKey y = key_of(b);
        return std::tie(x.album, x.disc, x.track) < std::tie(y.album, y.disc, y.track);
    });
}

// Files of the media-server cache folder: oldest last-write time first.
template <class File, class WrittenAt>
void order_oldest_first(std::vector<File>& files, WrittenAt written_at) {
    sort_by_key(files, [&](const File& file) -> std::int64_t { return written_at(file); });
}

// ---- artists, albums and composers --------------------------------------

// An inclusive run of pieces of a split name: (first piece, last piece).
using PieceRun = std::pair<std::size_t, std::size_t>;

// More pieces than this give no candidates: the candidates double with
// every piece, and a name cut into so many pieces is no artist list.
inline constexpr std::size_t max_grouped_pieces = 16;

// The candidate groupings of a name cut into `pieces` pieces: one for each
// cut pattern 1 … 2^(pieces − 1) − 1 (bit k set: a cut between piece k and
// k + 1), as its runs, ordered by number of runs (fewest first), equal
// counts in ascending pattern order. Fewer than two pieces, or more than
// `max_grouped_pieces`, give none.
std::vector<std::vector<PieceRun>> split_name_groupings(std::size_t pieces);

// What the choice of the surviving album of a merge reads of one album.
struct MergeAlbumKey {
    bool has_cover = false;
    std::int64_t track_count = 0;
    std::string_view album_id;
};

// Albums of one duplicate or regroup set: those with a cover first, then
// more tracks first, then the album id in byte order. The first survives.
template <class Album, class KeyOf>
void order_merge_albums(std::vector<Album>& albums, KeyOf key_of) {
    stable_sort_list(albums, [&](const Album& a, const Album& b) {
        const MergeAlbumKey x = key_of(a);
        const MergeAlbumKey y = key_of(b);
        if (x.has_cover != y.has_cover)
            return x.has_cover;
        if (x.track_count != y.track_count)
            return x.track_count > y.track_count;
        return compare_bytes(x.album_id, y.album_id) < 0;
    });
}

// ---- playback, devices and network --------------------------------------

// Output devices: the default device first, then the display names in byte
// order.
template <class Device, class IsDefault, class NameOf>
void order_output_devices(std::vector<Device>& devices, IsDefault is_default, NameOf name_of) {
    stable_sort_list(devices, [&](const Device& a, const Device& b) {
        const bool da = is_default(a);
        const bool db = is_default(b);
        if (da != db)
            return da;
        return compare_bytes(name_of(a), name_of(b)) < 0;
    });
}

// UPnP devices found by a search: the first device of each UDN stays, the
// later ones go; then lower-case order of the friendly names.
template <class Device, class UdnOf, class NameOf>
void dedupe_and_order_upnp_devices(std::vector<Device>& devices, UdnOf udn_of, NameOf name_of) {
    std::unordered_set<std::string> seen;
    std::erase_if(devices, [&](const Device& device) { return !seen.emplace(std::string_view(udn_of(device))).second; });
    sort_by_lowercase(devices, name_of);
}

// Audio files of a folder browsed through the DLNA server: the items with a
// track number first, by that number (equal numbers keep their order), then
// the others in lower-case order of their titles.
template <class Item, class TrackOf, class TitleOf>
void order_dlna_folder_items(std::vector<Item>& items, TrackOf track_of, TitleOf title_of) {
    sort_by_cached_key(items, [&](const Item& item) {
        const std::optional<std::uint16_t> track = track_of(item);
        if (track)
            return std::tuple<bool, std::uint16_t, std::string>(false, *track, {});
        return std::tuple<bool, std::uint16_t, std::string>(
            true, 0, helper::string::to_lower_full(std::string_view(title_of(item))));
    });
}

// ---- internet radio -----------------------------------------------------

// The popularity of a directory station object: its member "clickcount"
// when that is a whole number within the signed 64-bit range (a negative
// one counts as itself), else 0 — a missing member, a real, a text, an
// object that is no object at all.
std::int64_t station_popularity(const boost::json::value& station) noexcept;

// Station objects of the directory: most popular first, equal ones in the
// directory's order.
void order_stations_by_popularity(boost::json::array& stations);

// What the order of the stream variants of one station reads of a variant.
struct StreamVariantKey {
    bool reduced_quality = false;
    std::optional<std::uint32_t> bitrate;
    std::string_view stream_url;
};

// Stream variants: full quality before reduced, larger bit rate first (an
// absent one counts as 0), then addresses beginning with "https" (exact
// bytes) before the others.
template <class Variant, class KeyOf>
void order_stream_variants(std::vector<Variant>& variants, KeyOf key_of) {
    stable_sort_list(variants, [&](const Variant& a, const Variant& b) {
        const StreamVariantKey x = key_of(a);
        const StreamVariantKey y = key_of(b);
        if (x.reduced_quality != y.reduced_quality)
            return !x.reduced_quality;
        const std::uint32_t bx = x.bitrate.value_or(0);
        const std::uint32_t by = y.bitrate.value_or(0);
        if (bx != by)
            return bx > by;
        return x.stream_url.starts_with("https") && !y.stream_url.starts_with("https");
    });
}

// ---- podcasts, tags, scrobbling and export ------------------------------

// Episodes of a previewed feed: newest first; episodes without a readable
// date after all dated ones; equal dates keep feed order. `date_of` gives
// an optional of any ordered time type.
template <class Episode, class DateOf>
void order_episodes_newest_first(std::vector<Episode>& episodes, DateOf date_of) {
    stable_sort_list(episodes, [&](const Episode& a, const Episode& b) {
        const auto x = date_of(a);
        const auto y = date_of(b);
        if (!x || !y)
            return x.has_value() && !y.has_value();
        return *y < *x;
    });
}

// Candidate pairs of the album matcher: highest score first in the total
// order of 32-bit reals; equal scores keep generation order.
template <class Pair, class ScoreOf>
void order_match_pairs(std::vector<Pair>& pairs, ScoreOf score_of) {
    sort_by_key_descending(pairs, [&](const Pair& pair) { return total_order_key(static_cast<float>(score_of(pair))); });
}

// Pairs of texts (signed parameters, exported settings) by their first
// text, byte order.
void order_by_name(std::vector<std::pair<std::string, std::string>>& pairs);

// Entries of the tag audit by an optional real value, ascending by plain
// comparison (-0.0 equals 0.0), an absent value counting as 0. Plain
// comparison is no order once a value is NaN, and a sort must not be given
// one: NaN values go after every number instead, in their order. The
// audit's runs join neighbours at most 2 apart, which a NaN never is, so
// the runs among numbers are the same as if NaN had stayed in between.
template <class Entry, class ValueOf>
void order_audit_reals(std::vector<Entry>& entries, ValueOf value_of) {
    stable_sort_list(entries, [&](const Entry& a, const Entry& b) {
        const double x = std::optional<double>(value_of(a)).value_or(0.0);
        const double y = std::optional<double>(value_of(b)).value_or(0.0);
        if (x != x)
            return false;
        return y != y || x < y;
    });
}

}  // namespace tavrelo::helper::sort
