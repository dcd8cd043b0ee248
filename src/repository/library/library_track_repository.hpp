#pragma once
// The SQL of the library track lists: the shared track-list join and column
// list, the filter fragments of the track table, the whole-library, album
// and paged lists, and the track part of the global search. Blocking: run
// on the blocking pool.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "entity/browse.hpp"
#include "entity/browse_payload.hpp"
#include "entity/curation.hpp"
#include "entity/library.hpp"
#include "repository/library/search_index_repository.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::repository::library {

// The filters of the track table beyond its text filter.
struct TrackFilterExtras {
    std::optional<std::string> quality;  // "hires" or "lossless"; anything else filters nothing
    std::optional<std::string> genre;    // whole genre text, ASCII case ignored
    bool favorites = false;              // liked by the owner profile of the library
};

// WHERE fragments over the aliases lt, lf, lc, la and a of the track-list
// join. A caller writes track_filter_where (the library's test, then
// `text_clause`, then `clauses`), and binds after the library id the
// `text_values`, then the genre when there is one.
struct TrackFilterSql {
    std::string text_clause;
    std::string clauses;
    std::vector<std::string> text_values;
    // With a text looked for in the search index: the statement counting
    // its track hits (up to one past kHitDrivenMost) and its values, and
    // whether the statements start from the hits (choose_track_filter_plan).
    std::string hit_probe;
    std::vector<std::string> hit_probe_values;
    bool hit_driven = false;
    // With a text that holds punctuation: its test as typed alone (the
    // last part of `text_clause`), which stands for the whole text filter
    // when the hits are many.
    std::string typed_clause;
    std::vector<std::string> typed_values;
};

// Up to this many hits in the track index, a filtered statement starts
// from them; past it (a word in a quarter of the titles), from the
// library's tracks tested against them, which then costs less.
inline constexpr std::int64_t kHitDrivenMost = 2500;
// Counts the hits of `filters`' text (a look-up of the index, stopped past
// the bound) and sets `hit_driven`; past the bound, a text with
// punctuation keeps its test as typed alone. Throws DatabaseError.
void choose_track_filter_plan(helper::database::Pool& pool, TrackFilterSql& filters);
namespace testing {
// The bound in place of kHitDrivenMost (a negative one: kHitDrivenMost
// again), so that a small catalogue takes either plan.
void set_hit_driven_most(std::int64_t most);
// Drops the text filters' hits held for the next page (a benchmark's
// keystroke reads them afresh).
void forget_held_filter_hits();
}  // namespace testing

// Whether `filters` (built for the text `filter` and planned) is a text
// filter alone that reads its hits as rowids (text_filter_hits) rather
// than through a statement started from them.
bool reads_text_filter_hits(const std::optional<std::string>& filter, const TrackFilterSql& filters);
// The rowids, ascending, of the tracks of the library that the text
// `filter` keeps (build_track_filter_sql), read by integer keys and held
// for the next calls until the catalogue changes. Throws DatabaseError.
std::shared_ptr<const std::vector<std::int64_t>> text_filter_hits(helper::database::Pool& pool,
                                                                  std::int64_t library_id, const std::string& filter);

// "WHERE <the library's test>", then the filters' clauses, the whole
// WHERE of a filtered statement over the track-list join (its values: the
// library id, then those of bind order above).
std::string track_filter_where(const TrackFilterSql& filters);

// Touches no database and never fails. The filter text finds what the
// search finds (search_index_repository: folded as the index is, from its
// first kSearchedCharacters characters): the tracks whose title or artist,
// whose artist's name or whose album's title holds it, through the index.
// What the folding leaves out of a text (its ASCII punctuation: "100%",
// "A_B") is also looked for as typed, fully lower-cased, among those
// tracks, "%" and "_" as the characters they are; a text that folds to
// fewer than three characters (below the index's trigrams; an empty one
// included) is only looked for so, over every track.
TrackFilterSql build_track_filter_sql(const std::optional<std::string>& filter, bool missing_cover,
                                      const TrackFilterExtras& extras);

// The 38 columns of a TrackListView row; `with_tags` false selects `tags`
// as NULL.
std::string track_list_columns(bool with_tags);
// FROM with the whole track-list join.
extern const std::string_view kTrackListJoin;
// FROM with the part of the track-list join (without the per-library artist)
// that the fragments in `used` name: the tracks always, each other table
// (files included) only when one of its columns is named. Each of those
// matches one row at most on its key (the file exactly one, under its
// foreign key), so leaving one out never changes which tracks a statement
// counts or picks; without them a statement can walk an index of the tracks
// alone.
std::string track_filter_join(std::string_view used);

// The whole library by artist, album, disc and track, without the tag JSON,
// as JSON array text written straight from the rows.
std::string list_tracks_json(helper::database::Pool& pool, std::int64_t library_id);
// The tracks of one album of the library, with their tags.
std::vector<entity::TrackListView> list_album_tracks(helper::database::Pool& pool, std::int64_t library_id,
                                                     std::string_view album_id);

// One page of the track table.
struct TrackPageQuery {
    std::int64_t library_id = 0;
    std::int64_t offset = 0;
    std::int64_t limit = 0;
    std::optional<std::string> sort_by;
    std::optional<std::string> sort_dir;
    std::optional<std::string> filter;
    bool missing_cover = false;
    TrackFilterExtras extras;
    // Without, each row's tag document is null: a table that shows no tag
    // column reads a page a third of the size.
    bool with_tags = true;
};

// The ORDER BY expression (direction included) and its bound value for a
// tag sort; the key never enters the text.
struct TrackSort {
    std::string expression;
    std::optional<std::string> parameter;
};
// Whether the track table offers `key` as a sort: a column of its own or a
// tag ("tag:…", "tag:custom:…").
bool is_track_sort_key(std::string_view key);
TrackSort resolve_track_sort(const std::optional<std::string>& sort_by, const std::optional<std::string>& sort_dir);

// The number of tracks that pass the filters. Throws DatabaseError.
std::int64_t count_track_page(helper::database::Pool& pool, const TrackPageQuery& query);
// The page as list_track_page_json writes it, and the count of
// count_track_page (0 when it fails: the page is still answered), with the
// hits of a text filter read once for both. A text filter alone with many
// hits (past the bound of a statement started from them) takes its tracks
// in the order kept for the sort until the page is full: the hits are read
// as rowids and tested against that order, not sorted by a statement.
// Throws DatabaseError.
struct TrackPageJson {
    std::string tracks;
    std::int64_t total = 0;
};
TrackPageJson track_page_json(helper::database::Pool& pool, const TrackPageQuery& query);
// Whether the page is a slice of the order kept for its sort (no filter of
// any kind), and the making of that order when it is not kept for the
// catalogue as it stands (what the first such page would do), for the
// background refresh. Throws DatabaseError.
bool track_page_reads_kept_order(const TrackPageQuery& query);
void keep_track_page_order(helper::database::Pool& pool, const TrackPageQuery& query);
// Moves the `touched` tracks (the rowids a write changed, added or
// removed, inside the caller's write transaction) within each order kept
// at generation `before` of the count `counted` ("n" or "shape"), and
// marks it kept for `after`: each is taken out and, if its library still
// holds it, put back where the sort puts it, found by halving. An order
// that is not then its library's whole track list is dropped, to be made
// again when asked. Throws DatabaseError.
void move_in_kept_orders(helper::database::Connection& conn, std::string_view counted, std::int64_t before,
                         std::int64_t after, const std::vector<std::int64_t>& touched);
// The rows of the page, sorted. Throws DatabaseError.
std::vector<entity::TrackListView> list_track_page(helper::database::Pool& pool, const TrackPageQuery& query);
// The same rows as the JSON array to_json_text makes of them, written
// straight from the statement with no record made. Throws DatabaseError.
std::string list_track_page_json(helper::database::Pool& pool, const TrackPageQuery& query);

// One track with its file, cache row, album, artist and library artist, as
// the details panel and the DLNA server read it. Throws
// DatabaseError(kRowNotFound) when the track or its file row is missing.
entity::TrackView get_library_track_view(helper::database::Pool& pool, std::string_view track_id);
// The same track as the JSON text of its TrackView, written from its row.
std::string get_library_track_view_json(helper::database::Pool& pool, std::string_view track_id);

// The tracks of a library whose cache genre equals `genre` but for ASCII
// case, by album title, disc and track.
std::vector<entity::TrackListView> list_genre_tracks(helper::database::Pool& pool, std::int64_t library_id,
                                                     std::string_view genre);
// The tracks of a library whose file lies below the folder `path` (either
// separator; trailing separators ignored), by path. A prefix test, so no
// character of the path is a wildcard.
std::vector<entity::TrackListView> list_tracks_under_path(helper::database::Pool& pool, std::int64_t library_id,
                                                          std::string_view path);
// The tracks whose file row was recorded under the folder row `dir_id`.
std::vector<entity::TrackListView> list_dir_tracks(helper::database::Pool& pool, std::int64_t library_id,
                                                   std::string_view dir_id);

// The tracks of `ids` in the database's order; one statement with one
// bound value per id, none for no id.
std::vector<entity::TrackListView> select_tracks_by_ids(helper::database::Pool& pool,
                                                        const std::vector<std::string>& ids);

// The catalogue ids of every track whose file has one of `paths`, in every
// library; one statement with one bound value per path, none for no path.
std::vector<entity::TrackLinkRow> locate_tracks(helper::database::Pool& pool, const std::vector<std::string>& paths);

// Paths looked up per statement by `find_tracks_by_paths`.
inline constexpr std::size_t kPathLookupChunk = 400;

// The catalogue rows of the files at `paths` (of one library, or of every
// library when none is given), by path; the first row of a path wins. One
// statement per 400 paths; a failing statement is written to standard
// error and its paths are left out, the next ones still run.
std::unordered_map<std::string, entity::PathTrackRow> find_tracks_by_paths(
    helper::database::Pool& pool, std::optional<std::int64_t> library_id, const std::vector<std::string>& paths);

// The tag JSON texts of a library's tracks, handed one at a time to
// `on_tags` (NULL ones skipped) without collecting them.
void for_each_track_tags(helper::database::Pool& pool, std::int64_t library_id,
                         const std::function<void(std::string_view)>& on_tags);

// Stores a rating (NULL clears it) and moves `updated_at`.
void update_track_rating(helper::database::Pool& pool, std::string_view track_id, std::optional<double> rating);
// The file path of a track, or none.
std::optional<std::string> get_track_file_path(helper::database::Pool& pool, std::string_view track_id);

// Counts one listening on every track row whose file has `path`, in every
// library; answers the rows changed.
std::int64_t count_track_played(helper::database::Pool& pool, std::string_view path);
// The counters of one track row of `path` (whichever comes first).
std::optional<entity::PlayStats> get_play_stats(helper::database::Pool& pool, std::string_view path);

// Search hits among the tracks of a profile's libraries of one source
// (null: local and enabled servers; 0: local; else that server) whose
// folded title or file-cache artist holds the folded query, in the index's
// order (the order the rows were indexed), written as elements of the
// array open in `into` (write_search_hits).
void search_tracks(helper::database::Connection& conn, const SearchMatch& match, std::int64_t limit,
                   std::optional<std::int64_t> source_id, std::int64_t profil_id, entity::record::JsonWriter& into);

// The condition on a library column `column` that keeps the libraries of
// profile ?4 and of source ?3 (see search_tracks), as one text for every
// source.
std::string profile_source_condition(std::string_view column, int profile_slot, int source_slot);

}  // namespace tavrelo::repository::library
