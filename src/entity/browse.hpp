#pragma once
// Browsing records: genre cards, library statistics, search hits, sidebar
// pins and the folders of a media server's browse tree.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entity/record/record.hpp"

namespace tavrelo::entity {

// One genre card; `covers` and `top_artists` are filled by the command from
// their own queries, matched to the card by the lower-cased genre.
struct LibraryOverview {
    std::string name;
    std::int64_t total_albums = 0;
    std::int64_t total_tracks = 0;
    std::vector<std::string> covers;
    std::vector<std::string> top_artists;
    std::optional<std::string> last_played_at;
};
BOOST_DESCRIBE_STRUCT(LibraryOverview, (), (name, total_albums, total_tracks, covers, top_artists, last_played_at))
TAVRELO_RECORD(LibraryOverview, .forms = kRow | kJsonIn | kJsonOut, .not_columns = "covers top_artists")

struct NameCount {
    std::string name;
    std::int64_t count = 0;
};
BOOST_DESCRIBE_STRUCT(NameCount, (), (name, count))
TAVRELO_RECORD(NameCount, .forms = kRow | kJsonIn | kJsonOut)

struct TopPlayedTrack {
    std::string title;
    std::string artist;
    std::int64_t play_count = 0;
    std::optional<std::string> thumbnail_path;
};
BOOST_DESCRIBE_STRUCT(TopPlayedTrack, (), (title, artist, play_count, thumbnail_path))
TAVRELO_RECORD(TopPlayedTrack, .forms = kRow | kJsonIn | kJsonOut)

// The statistics page of one library, assembled from separate queries.
struct LibraryStats {
    std::int64_t total_tracks = 0;
    std::int64_t total_albums = 0;
    std::int64_t total_artists = 0;
    std::int64_t total_genres = 0;
    double total_duration_sec = 0.0;
    std::int64_t total_size_bytes = 0;
    double avg_bitrate = 0.0;
    std::int64_t total_play_count = 0;
    std::vector<NameCount> formats;
    std::vector<NameCount> top_genres;
    std::vector<NameCount> top_artists;
    std::vector<TopPlayedTrack> top_played;
    std::int64_t quality_hires = 0;
    std::int64_t quality_lossless = 0;
    std::int64_t quality_lossy = 0;
};
BOOST_DESCRIBE_STRUCT(LibraryStats, (),
                      (total_tracks, total_albums, total_artists, total_genres, total_duration_sec, total_size_bytes,
                       avg_bitrate, total_play_count, formats, top_genres, top_artists, top_played, quality_hires,
                       quality_lossless, quality_lossy))
// Read back too: the page's figures but the listening ones are kept as JSON
// text until the catalogue's shape changes.
TAVRELO_RECORD(LibraryStats, .forms = kJsonIn | kJsonOut)

// One hit of the global search ("track", "album", "artist" or "composer").
struct SearchResult {
    std::string id;
    std::string result_type;
    std::string title;
    std::optional<std::string> subtitle;
    std::optional<std::string> thumbnail_path;
    std::optional<std::string> path;
    std::optional<std::int64_t> library_id;
};
BOOST_DESCRIBE_STRUCT(SearchResult, (), (id, result_type, title, subtitle, thumbnail_path, path, library_id))
TAVRELO_RECORD(SearchResult, .forms = kRow | kJsonOut)

// The counters of a track after a listening was counted.
struct PlayStats {
    std::int64_t play_count = 0;
    std::optional<std::string> last_played_at;  // as stored
};
BOOST_DESCRIBE_STRUCT(PlayStats, (), (play_count, last_played_at))
TAVRELO_RECORD(PlayStats, .forms = kRow | kJsonOut)

// An album ("album") or artist ("artist") pinned to the sidebar.
struct LibraryPinItem {
    std::string kind;
    std::string id;
    std::string title;
    std::optional<std::string> subtitle;
    std::optional<std::string> cover;
};
BOOST_DESCRIBE_STRUCT(LibraryPinItem, (), (kind, id, title, subtitle, cover))
TAVRELO_RECORD(LibraryPinItem, .forms = kRow | kJsonOut)

// One container of a DLNA server's browse tree.
struct FolderNode {
    std::string id;
    std::string name;
    std::optional<std::uint32_t> children;
};
BOOST_DESCRIBE_STRUCT(FolderNode, (), (id, name, children))
TAVRELO_RECORD(FolderNode)

// A container's `childCount` attribute: decimal digits with one optional
// leading plus sign, at most 4294967295. Anything else (missing, empty,
// negative, not a number, too large) is no count.
std::optional<std::uint32_t> parse_child_count(std::optional<std::string_view> attribute);

}  // namespace tavrelo::entity
