#pragma once
// The track-details select (every TrackDetails column over the track, its
// file, its cache row, its album, its main artist and that artist's row in
// the library) and the listings built on it: an artist's tracks, albums and
// similar artists, the mixes, the tracks of a span of years and the
// per-first-character counts of the title-sorted list. Blocking; errors are
// DatabaseError.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "entity/browse_payload.hpp"
#include "entity/catalogue_row.hpp"
#include "entity/library.hpp"
#include "helper/database/sqlite.hpp"
#include "repository/library/library_track_repository.hpp"

namespace tavrelo::repository::library {

// "SELECT <the 38 columns> FROM library_tracks lt <joins> ", ready for a WHERE.
std::string_view track_details_select();

// The tracks as JSON array text, written row by row.
std::string tracks_by_artist_json(helper::database::Pool& pool, std::int64_t library_id, std::string_view artist_id);
// One page and the size of the whole set (counted without the file join).
std::vector<entity::TrackDetails> tracks_by_artist_page(helper::database::Pool& pool, std::int64_t library_id,
                                                        std::string_view artist_id, std::int64_t limit,
                                                        std::int64_t offset);
std::int64_t count_tracks_by_artist(helper::database::Pool& pool, std::int64_t library_id,
                                    std::string_view artist_id);

// Own albums first, then those reached through tracks; newest year first.
std::vector<entity::LibraryAlbum> albums_by_artist(helper::database::Pool& pool, std::int64_t library_id,
                                                   std::string_view artist_id);
// Artists of the library sharing an album genre (ASCII case ignored), in
// random order.
std::vector<entity::ArtistSummary> similar_artists(helper::database::Pool& pool, std::int64_t library_id,
                                                   std::string_view artist_id, std::int64_t limit);

// A random draw of `fetch` tracks matching `condition` (a constant
// fragment; its values in `values`).
std::vector<entity::TrackDetails> random_tracks(helper::database::Pool& pool, std::int64_t library_id,
                                                std::string_view condition, std::vector<helper::database::Value> values,
                                                std::int64_t fetch);

// Tracks whose album year (else the year tag's first four characters) lies
// within the bounds, album by album.
// (as JSON array text, written row by row).
std::string tracks_by_years_json(helper::database::Pool& pool, std::int64_t library_id, std::int64_t first,
                                 std::int64_t last);

// One page of the tracks of `first`..`last` (the filter of
// tracks_by_years_json) in one of the decade page's orders; the first page
// (offset 0) also carries the count of them all, their total duration and
// the number of tracks of each artist. `sort_by` is one of
// years_page_sort_keys(): "title" is the page's own order, the most recent
// year first, then album by album; the others sort on their column, empty
// values last, that order breaking ties. Written as JSON object text:
// {"tracks":[...][,"total":n,"duration":s,"artists":[{"id","tracks"}]]}.
struct YearsPageQuery {
    std::int64_t library_id = 0;
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::string sort_by = "title";
    bool descending = false;
    std::int64_t offset = 0;
    std::int64_t limit = 200;
};
std::span<const std::string_view> years_page_sort_keys();
// How many of a library's decade orders are kept at a time (the ones made
// last): the page's few orders of the decades it shows.
inline constexpr std::size_t kKeptYearsOrders = 4;
std::string tracks_by_years_page_json(helper::database::Pool& pool, const YearsPageQuery& query);

// The counts of the title keys' first characters in the list's order;
// `filters` are built for the text `filter`.
std::vector<entity::FirstCharacterCount> title_first_characters(helper::database::Pool& pool,
                                                                std::int64_t library_id,
                                                                const std::optional<std::string>& filter,
                                                                TrackFilterSql filters,
                                                                const TrackFilterExtras& extras, bool descending);

}  // namespace tavrelo::repository::library
