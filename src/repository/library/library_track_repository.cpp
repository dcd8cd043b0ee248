#include "repository/library/library_track_repository.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "entity/record/json_writer.hpp"
#include "entity/record/row_stream.hpp"
#include "helper/database/row_view.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/string/unicode.hpp"
#include "repository/library/kept_list_repository.hpp"
#include "repository/library/search_index_repository.hpp"
#include "repository/library/track_filter_corpus.hpp"
#include "repository/smart_playlist/compiler.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;
using entity::record::from_row;
using entity::record::from_rows;

const std::string_view kTrackListJoin =
    "FROM library_tracks lt\n"
    "INNER JOIN library_files lf ON lf.id = lt.file_id\n"
    "LEFT JOIN library_cache lc ON lc.id = lt.cache_id\n"
    "LEFT JOIN library_albums la ON la.id = lt.library_album_id\n"
    "LEFT JOIN artists a ON a.id = lt.artist_id\n"
    "LEFT JOIN library_artists lat ON lat.artist_id = a.id AND lat.library_id = lt.library_id\n";

namespace {

// Whether `sql` names a column of `alias` ("la.title" for "la"; not
// "lat.id" nor "la.title" for "a").
bool names_alias(std::string_view sql, std::string_view alias) {
    const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
    for (std::size_t at = sql.find(alias); at != std::string_view::npos; at = sql.find(alias, at + 1)) {
        const std::size_t end = at + alias.size();
        if ((at == 0 || !word(sql[at - 1])) && end < sql.size() && sql[end] == '.') return true;
    }
    return false;
}

constexpr std::string_view kWholeListOrder = "ORDER BY artist, album, disc_number, track_number";

constexpr std::string_view kDefaultSort =
    "a.name COLLATE NOCASE, la.title COLLATE NOCASE, lt.disc_number, lt.track_number";

constexpr std::array<std::pair<std::string_view, std::string_view>, 25> kSortColumns{{
    {"title", "lt.title_normalized"},
    {"artist", "a.name COLLATE NOCASE"},
    {"album", "la.title COLLATE NOCASE"},
    {"album_artist", "lc.album_artist COLLATE NOCASE"},
    {"genre", "lc.genre COLLATE NOCASE"},
    {"year", "lc.year"},
    {"index", "lt.track_number"},
    {"track_number", "lt.track_number"},
    {"disc_number", "lt.disc_number"},
    {"duration", "lt.duration"},
    {"bitrate", "lt.bitrate"},
    {"sample_rate", "lt.sample_rate"},
    {"bits_per_sample", "lc.bits_per_sample"},
    {"channels", "lc.channels"},
    {"audio_format", "lc.audio_format COLLATE NOCASE"},
    {"quality", "(COALESCE(lc.bits_per_sample, 0) * 1000000 + COALESCE(lt.sample_rate, lc.sample_rate, 0))"},
    {"file_size", "COALESCE(lc.file_size, lf.size)"},
    {"extension", "lf.extension COLLATE NOCASE"},
    {"filename", "lf.filename COLLATE NOCASE"},
    {"path", "lf.path COLLATE NOCASE"},
    {"rating", "lt.rating IS NULL, lt.rating"},
    {"play_count", "lt.play_count"},
    {"last_played_at", "lt.last_played_at"},
    {"date", "lt.created_at"},
    {"created_at", "lt.created_at"},
}};

// The values a filtered track statement binds after the library id.
void bind_filters(std::vector<db::Value>& values, const TrackFilterSql& filters, const TrackFilterExtras& extras) {
    for (const auto& value : filters.text_values) values.emplace_back(value);
    if (extras.genre) values.emplace_back(*extras.genre);
}

// The first `characters` characters of the UTF-8 text `text`.
std::string_view first_characters(std::string_view text, std::size_t characters) {
    std::size_t at = 0;
    for (std::size_t n = 0; at < text.size() && n < characters; ++n) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return text.substr(0, at);
}

// What the track filter looks for in a text: its pattern as typed (fully
// lower-cased, "%" and "_" escaped), its phrase in the search index (none
// below the index's trigrams), and whether the folding leaves some of it
// out (its ASCII punctuation), which is then also looked for as typed.
struct TextFilterParts {
    std::string literal;
    std::string folded;
    SearchMatch match;
    bool punctuated = false;
};

TextFilterParts text_filter_parts(const std::string& filter) {
    TextFilterParts parts;
    const std::string lowered = helper::string::to_lower_full(first_characters(filter, kSearchedCharacters));
    parts.literal = "%" + smart_playlist::escape_like_pattern(lowered) + "%";
    parts.folded = folded_query(filter);
    parts.match = search_match(parts.folded);
    parts.punctuated = std::any_of(lowered.begin(), lowered.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && std::ispunct(static_cast<unsigned char>(c));
    });
    return parts;
}

// The test as typed of a track's title, artist and album against the
// pattern bound at `slot` (each "?" its own value).
std::string as_typed_test(std::string_view slot) {
    const std::string like = " LIKE " + std::string(slot) + " ESCAPE '\\'";
    return "(LOWER(lt.title)" + like + " OR LOWER(a.name)" + like + " OR LOWER(la.title)" + like + ")";
}

// The track filter's text: `filter` found through the search index, and
// what its folding leaves out looked for as typed (see
// build_track_filter_sql).
void text_filter(const std::string& filter, TrackFilterSql& out) {
    const TextFilterParts parts = text_filter_parts(filter);
    const auto as_typed = [&] {
        out.text_clause += "AND " + as_typed_test("?");
        for (int i = 0; i < 3; ++i) out.text_values.push_back(parts.literal);
    };
    // A text the folding leaves nothing of (punctuation alone) is looked
    // for as typed over every track.
    const SearchMatch& match = parts.match;
    if (parts.folded.empty()) {
        as_typed();
        return;
    }
    // Each index walked for its hits alone: a look-up of the phrase's
    // trigrams; one or two characters, below them, are looked for in the
    // index's folded columns, as the search does.
    std::vector<std::string> track_values;
    const auto found = [&](std::string_view table, std::string_view alias, std::vector<std::string>& values,
                           std::initializer_list<std::string_view> columns) {
        if (match.phrase) {
            values.push_back(match.value);
            return std::string(alias) + "." + std::string(table) + " MATCH ?";
        }
        std::string out;
        for (const std::string_view column : columns) {
            out += (out.empty() ? "(" : " OR ") + std::string(alias) + "." + std::string(column) + " LIKE ?";
            values.push_back(match.value);
        }
        return out + ")";
    };
    const std::string in_tracks = found("search_track_text", "s", track_values, {"title", "artist"});
    out.text_values = track_values;
    // The hits' ids come from the index's document numbers (search_docs):
    // reading them from the index's own columns cost five times more.
    out.text_clause = "AND lt.id IN (SELECT ds.ref FROM search_track_text s JOIN search_docs ds ON ds.doc = s.rowid\n"
                      "  WHERE " + in_tracks +
                      "\n  UNION SELECT ta.id FROM library_tracks ta WHERE ta.artist_id IN (SELECT dr.ref FROM "
                      "search_artist_text r JOIN search_docs dr ON dr.doc = r.rowid WHERE " +
                      found("search_artist_text", "r", out.text_values, {"name"}) +
                      ")\n  UNION SELECT tb.id FROM library_tracks tb WHERE tb.library_album_id IN (SELECT db.ref FROM "
                      "search_album_text b JOIN search_docs db ON db.doc = b.rowid WHERE " +
                      found("search_album_text", "b", out.text_values, {"title"}) + "))\n";
    // Texts below the trigrams are found in most tracks: never started
    // from their hits.
    if (match.phrase) {
        out.hit_probe = "SELECT COUNT(*) AS n FROM (SELECT 1 FROM search_track_text s WHERE " + in_tracks + " LIMIT ?)";
        out.hit_probe_values = std::move(track_values);
    }
    if (parts.punctuated) {
        // Found as typed, a text is found folded too (the folding goes
        // character by character): alone, the typed test is the same
        // filter, which a text of many hits takes (choose_track_filter_plan).
        TrackFilterSql typed;
        std::swap(typed.text_clause, out.text_clause);
        std::swap(typed.text_values, out.text_values);
        as_typed();
        std::swap(typed.text_clause, out.text_clause);
        std::swap(typed.text_values, out.text_values);
        out.text_clause += typed.text_clause;
        out.text_values.insert(out.text_values.end(), typed.text_values.begin(), typed.text_values.end());
        out.typed_clause = std::move(typed.text_clause);
        out.typed_values = std::move(typed.text_values);
    }
}

}  // namespace

std::string track_filter_join(std::string_view used) {
    // A track's file is a NOT NULL key under a cascading foreign key (and
    // every connection enforces foreign keys), so each track has exactly one
    // file row: the inner join keeps every track and is left out unless a
    // filter or the sort reads the file. Walking the tracks' own index, not
    // one look-up of the file per track, is most of a count's time.
    std::string out = "FROM library_tracks lt\n";
    if (names_alias(used, "lf")) out += "INNER JOIN library_files lf ON lf.id = lt.file_id\n";
    if (names_alias(used, "lc")) out += "LEFT JOIN library_cache lc ON lc.id = lt.cache_id\n";
    if (names_alias(used, "la")) out += "LEFT JOIN library_albums la ON la.id = lt.library_album_id\n";
    if (names_alias(used, "a")) out += "LEFT JOIN artists a ON a.id = lt.artist_id\n";
    return out;
}

TrackFilterSql build_track_filter_sql(const std::optional<std::string>& filter, bool missing_cover,
                                      const TrackFilterExtras& extras) {
    TrackFilterSql out;
    if (filter) text_filter(*filter, out);
    if (missing_cover) out.clauses += "AND (lc.thumbnail_path IS NULL OR lc.thumbnail_path = '')";
    if (extras.quality == "hires") {
        out.clauses += " AND (lc.bits_per_sample > 16 OR COALESCE(lt.sample_rate, lc.sample_rate) > 48000)";
    } else if (extras.quality == "lossless") {
        out.clauses +=
            " AND UPPER(lc.audio_format) IN ('FLAC','ALAC','WAV','AIFF','AIF','APE','WV','WAVPACK','TTA','DSF','DFF')";
    }
    if (extras.favorites)
        out.clauses +=
            " AND lf.path IN (SELECT tl.path FROM track_liked tl WHERE tl.profil_id = "
            "(SELECT l.profil_id FROM library l WHERE l.id = lt.library_id))";
    if (extras.genre) out.clauses += " AND LOWER(lc.genre) = LOWER(?)";
    return out;
}

namespace {
std::atomic<std::int64_t> hit_driven_most{kHitDrivenMost};
}  // namespace

void testing::set_hit_driven_most(std::int64_t most) { hit_driven_most = most < 0 ? kHitDrivenMost : most; }

void choose_track_filter_plan(db::Pool& pool, TrackFilterSql& filters) {
    filters.hit_driven = false;
    if (filters.hit_probe.empty()) return;
    std::vector<db::Value> values(filters.hit_probe_values.begin(), filters.hit_probe_values.end());
    values.emplace_back(hit_driven_most.load() + 1);
    filters.hit_driven = pool.fetch_one(filters.hit_probe, values).get_int("n") <= hit_driven_most.load();
    if (!filters.hit_driven && !filters.typed_clause.empty()) {
        filters.text_clause = std::move(filters.typed_clause);
        filters.text_values = std::move(filters.typed_values);
        filters.typed_clause.clear();
        filters.typed_values.clear();
    }
}

std::string track_filter_where(const TrackFilterSql& filters) {
    // With the index's hits, the statement starts from them (a few rows for
    // most texts typed), not from every track of the library tested against
    // them: the unary + keeps the library's index out of the plan.
    return std::string(filters.hit_driven ? "WHERE +lt.library_id = ?\n" : "WHERE lt.library_id = ?\n") +
           filters.text_clause + "\n" + filters.clauses;
}

std::string track_list_columns(bool with_tags) {
    std::string out =
        "SELECT lt.id AS id, lf.path AS path, lf.filename AS filename, lf.extension AS extension, lf.size AS size,\n"
        "  lf.status AS status, lf.is_available AS is_available, lf.error_message AS error_message,\n"
        "  lt.title AS title, lt.title_normalized AS title_normalized, a.id AS artist_id,\n"
        "  lat.id AS library_artist_id, la.id AS album_id, a.name AS artist, la.title AS album,\n"
        "  lc.album_artist AS album_artist, lc.year AS year, lc.genre AS genre,\n"
        "  COALESCE(lt.track_number, lc.track_number) AS track_number,\n"
        "  COALESCE(lt.disc_number, lc.disc_number, 1) AS disc_number,\n"
        "  COALESCE(lt.duration, lc.duration) AS duration, COALESCE(lt.bitrate, lc.bitrate) AS bitrate,\n"
        "  lc.bits_per_sample AS bits_per_sample, COALESCE(lt.sample_rate, lc.sample_rate) AS sample_rate,\n"
        "  lc.channels AS channels, lc.audio_format AS audio_format, lc.mime_type AS mime_type,\n"
        "  lc.file_size AS file_size, lc.extra_tags AS extra_tags, ";
    out += with_tags ? "lt.tags AS tags" : "NULL AS tags";
    out +=
        ",\n  lc.thumbnail_path AS thumbnail_path, lc.last_scanned_at AS last_scanned_at,\n"
        "  lt.play_count AS play_count, lt.last_played_at AS last_played_at, lt.rating AS rating,\n"
        "  lt.favorite AS favorite, lt.created_at AS created_at, lt.updated_at AS updated_at\n";
    return out;
}

std::string list_tracks_json(db::Pool& pool, std::int64_t library_id) {
    static const std::string sql =
        track_list_columns(false) + std::string(kTrackListJoin) + "WHERE lt.library_id = ?\n" +
        std::string(kWholeListOrder);
    std::string out;
    entity::record::JsonWriter writer(out);
    writer.begin_array();
    auto conn = pool.acquire();
    // The text of a large library runs to tens of megabytes: grown by
    // doubling, it would be copied whole at each step into fresh pages, which
    // cost more than the rows themselves. Once a few rows show their mean
    // size, the whole text is reserved at once (the count is an upper bound:
    // the join can only drop tracks).
    constexpr std::size_t kSampleRows = 64;
    std::size_t rows = 0;
    const auto tracks = conn->fetch_one("SELECT COUNT(*) AS n FROM library_tracks WHERE library_id = ?",
                                        db::params(library_id))
                            .get_int("n");
    // Each row written straight from the statement, with no record made.
    entity::record::for_each_record_json<entity::TrackListView>(*conn, sql, db::params(library_id),
                                                                [&](const db::RowView&, const auto& write) {
        write(writer);
        if (++rows == kSampleRows && tracks > static_cast<std::int64_t>(kSampleRows))
            out.reserve(out.size() / kSampleRows * static_cast<std::size_t>(tracks) * 21 / 20 + 4096);
        return true;
    });
    writer.end_array();
    return out;
}

std::vector<entity::TrackListView> list_album_tracks(db::Pool& pool, std::int64_t library_id,
                                                     std::string_view album_id) {
    static const std::string sql = track_list_columns(true) + std::string(kTrackListJoin) +
                                   "WHERE lt.library_id = ? AND lt.library_album_id = ?\n" +
                                   std::string(kWholeListOrder);
    return entity::record::select_records<entity::TrackListView>(pool, sql, db::params(library_id, album_id));
}

std::vector<entity::TrackListView> list_genre_tracks(db::Pool& pool, std::int64_t library_id, std::string_view genre) {
    static const std::string sql = track_list_columns(true) + std::string(kTrackListJoin) +
                                   "WHERE lt.library_id = ? AND LOWER(lc.genre) = LOWER(?)\n"
                                   "ORDER BY la.title, disc_number, track_number";
    return entity::record::select_records<entity::TrackListView>(pool, sql, db::params(library_id, genre));
}

std::vector<entity::TrackListView> list_tracks_under_path(db::Pool& pool, std::int64_t library_id,
                                                          std::string_view path) {
    static const std::string sql =
        track_list_columns(true) + std::string(kTrackListJoin) +
        " WHERE lt.library_id = ? AND (substr(lf.path, 1, length(?)) = ? OR substr(lf.path, 1, length(?)) = ?)"
        " ORDER BY lf.path, lt.disc_number, lt.track_number";
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    const std::string backslash = std::string(path) + "\\";
    const std::string slash = std::string(path) + "/";
    return entity::record::select_records<entity::TrackListView>(
        pool, sql, db::params(library_id, backslash, backslash, slash, slash));
}

std::vector<entity::TrackListView> list_dir_tracks(db::Pool& pool, std::int64_t library_id, std::string_view dir_id) {
    static const std::string sql = track_list_columns(true) + std::string(kTrackListJoin) +
                                   " WHERE lt.library_id = ? AND lf.library_dir_id = ?"
                                   " ORDER BY lf.path, lt.disc_number, lt.track_number";
    return entity::record::select_records<entity::TrackListView>(pool, sql, db::params(library_id, dir_id));
}

namespace {

// "?,?,…" for `values`, appended to `sql`, and the values bound in order.
std::vector<db::Value> placeholders(std::string& sql, const std::vector<std::string>& values) {
    std::vector<db::Value> bound;
    bound.reserve(values.size());
    for (const auto& value : values) {
        if (!bound.empty()) sql += ',';
        sql += '?';
        bound.emplace_back(value);
    }
    return bound;
}

}  // namespace

std::vector<entity::TrackListView> select_tracks_by_ids(db::Pool& pool, const std::vector<std::string>& ids) {
    if (ids.empty()) return {};
    std::string sql = track_list_columns(true) + std::string(kTrackListJoin) + "WHERE lt.id IN (";
    auto values = placeholders(sql, ids);
    sql += ')';
    return entity::record::select_records<entity::TrackListView>(pool, sql, values);
}

std::vector<entity::TrackLinkRow> locate_tracks(db::Pool& pool, const std::vector<std::string>& paths) {
    if (paths.empty()) return {};
    std::string sql =
        "SELECT f.path AS path, t.library_id AS library_id, t.id AS library_track_id, t.artist_id AS artist_id,\n"
        "  t.library_album_id AS library_album_id\n"
        "FROM library_tracks t JOIN library_files f ON f.id = t.file_id\n"
        "WHERE f.path IN (";
    auto values = placeholders(sql, paths);
    sql += ')';
    return from_rows<entity::TrackLinkRow>(pool.fetch_all(sql, values));
}

std::unordered_map<std::string, entity::PathTrackRow> find_tracks_by_paths(
    db::Pool& pool, std::optional<std::int64_t> library_id, const std::vector<std::string>& paths) {
    constexpr std::string_view kLookup =
        "SELECT f.path AS path, t.id AS track_id, COALESCE(t.title, c.title) AS title, a.name AS artist, "
        "COALESCE(t.duration, c.duration) AS duration, COALESCE(c.thumbnail_path, la.cover_url) AS thumbnail_path "
        "FROM library_files f LEFT JOIN library_tracks t ON t.file_id = f.id "
        "LEFT JOIN library_cache c ON c.id = COALESCE(t.cache_id, f.cache_id) "
        "LEFT JOIN library_albums la ON la.id = t.library_album_id LEFT JOIN artists a ON a.id = t.artist_id "
        "WHERE (? IS NULL OR f.library_id = ?) AND f.path IN (";
    std::unordered_map<std::string, entity::PathTrackRow> found;
    found.reserve(paths.size());
    for (std::size_t start = 0; start < paths.size(); start += kPathLookupChunk) {
        const std::size_t end = std::min(paths.size(), start + kPathLookupChunk);
        std::string sql(kLookup);
        std::vector<db::Value> values;
        values.reserve(end - start + 2);
        values.push_back(db::to_value(library_id));
        values.push_back(db::to_value(library_id));
        for (std::size_t i = start; i < end; ++i) {
            if (i > start) sql += ',';
            sql += '?';
            values.emplace_back(paths[i]);
        }
        sql += ')';
        try {
            for (auto& row : from_rows<entity::PathTrackRow>(pool.fetch_all(sql, values))) {
                std::string key = row.path;
                found.try_emplace(std::move(key), std::move(row));
            }
        } catch (const db::DatabaseError& e) {
            std::cerr << "[bibliothèque] fiches par chemin : " << e.what() << '\n';
        }
    }
    return found;
}

bool is_track_sort_key(std::string_view key) {
    if (key.starts_with("tag:")) return true;
    return std::any_of(kSortColumns.begin(), kSortColumns.end(), [key](const auto& c) { return c.first == key; });
}

TrackSort resolve_track_sort(const std::optional<std::string>& sort_by, const std::optional<std::string>& sort_dir) {
    constexpr std::string_view kCustom = "tag:custom:";
    constexpr std::string_view kTag = "tag:";
    TrackSort sort;
    const std::string_view key = sort_by ? std::string_view(*sort_by) : std::string_view();
    if (sort_by && key.starts_with(kCustom)) {
        sort.expression =
            "(SELECT json_extract(je.value, '$[1]') FROM json_each(json_extract(lt.tags, '$.custom_tags')) je "
            "WHERE json_extract(je.value, '$[0]') = ? LIMIT 1) COLLATE NOCASE";
        sort.parameter = std::string(key.substr(kCustom.size()));
    } else if (sort_by && key.starts_with(kTag)) {
        sort.expression = "json_extract(lt.tags, ?) COLLATE NOCASE";
        sort.parameter = "$." + std::string(key.substr(kTag.size()));
    } else {
        sort.expression = kDefaultSort;
        if (sort_by)
            for (const auto& [name, expression] : kSortColumns)
                if (name == key) {
                    sort.expression = expression;
                    break;
                }
    }
    // Written once, behind the whole expression: in the multi-term ones it
    // turns only the last term.
    sort.expression += sort_dir == "desc" ? " DESC" : " ASC";
    return sort;
}

// The pages that read a kept order: no filter of any kind, and a slice
// whose bytes SQLite's substr() reaches without overflow.
bool track_page_reads_kept_order(const TrackPageQuery& query) {
    return !query.filter && !query.missing_cover && !query.extras.quality && !query.extras.genre &&
           !query.extras.favorites && query.offset >= 0 && query.offset < (std::int64_t{1} << 40) &&
           query.limit >= 0 && query.limit <= 100'000;
}

namespace {

// A kept order's bytes: each rowid in eight bytes, little-endian.
void encode_rowid(db::Blob& into, std::int64_t rowid) {
    auto v = static_cast<std::uint64_t>(rowid);
    for (int b = 0; b < 8; ++b, v >>= 8) into.push_back(static_cast<std::uint8_t>(v & 0xff));
}

std::vector<std::int64_t> decode_rowids(const std::uint8_t* bytes, std::size_t size) {
    std::vector<std::int64_t> out(size / 8);
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::uint64_t v = 0;
        for (int b = 7; b >= 0; --b) v = (v << 8) | bytes[i * 8 + static_cast<std::size_t>(b)];
        out[i] = static_cast<std::int64_t>(v);
    }
    return out;
}

// The rowids of the `offset`..`offset + limit` tracks of library
// `library_id` in the order `order` (the whole ORDER BY clause, read over
// the track-list join), from the order kept since the catalogue last
// changed, else from a sort of the whole library, kept for the next page.
std::vector<std::int64_t> kept_order_slice(db::Pool& pool, std::int64_t library_id, const std::string& order,
                                           const std::optional<std::string>& parameter, KeptUntil until,
                                           std::int64_t offset, std::int64_t limit) {
    // The key begins with the generation it counts, so that the orders of
    // the other one are left alone below.
    const std::string counted = until == KeptUntil::any_change ? "n" : "shape";
    const std::string key = counted + "\n" + order + "\n" + parameter.value_or("");
    // The generation is read before the tracks are sorted: a change made
    // meanwhile leaves the kept order behind it, to be made again.
    static const std::string read[2] = {
        "SELECT g.n AS generation, substr(k.rowids, ?3 * 8 + 1, ?4 * 8) AS slice\n"
        "FROM catalogue_generation g\n"
        "LEFT JOIN kept_track_orders k ON k.library_id = ?1 AND k.sort_key = ?2 AND k.generation = g.n\n"
        "WHERE g.id = 1",
        "SELECT g.shape AS generation, substr(k.rowids, ?3 * 8 + 1, ?4 * 8) AS slice\n"
        "FROM catalogue_generation g\n"
        "LEFT JOIN kept_track_orders k ON k.library_id = ?1 AND k.sort_key = ?2 AND k.generation = g.shape\n"
        "WHERE g.id = 1"};
    const db::Row state =
        pool.fetch_one(read[until == KeptUntil::shape_change], db::params(library_id, key, offset, limit));
    const db::Column& slice = state.at("slice");
    if (const auto* blob = std::get_if<db::Blob>(&slice.value)) return decode_rowids(blob->data(), blob->size());
    if (const auto* text = std::get_if<std::string>(&slice.value))  // an empty slice may come back as text
        if (text->empty()) return {};

    // One sort at a time for each order: a page asked while the background
    // pass (or another page) sorts it waits for that sort.
    const std::int64_t generation = state.get_int("generation");
    const KeptText bytes = make_kept_once(
        pool, "track order\n" + key, library_id, until, generation,
        [&]() -> KeptMade {
            std::string rowids;
            auto conn = pool.acquire();
            // A sort that ended between the read above and the look-up has
            // kept its order by now.
            const auto kept = conn->fetch_all(
                "SELECT rowids FROM kept_track_orders WHERE library_id = ?1 AND sort_key = ?2 AND generation = ?3",
                db::params(library_id, key, generation));
            if (!kept.empty()) {
                // (an empty order may come back as text)
                if (const auto* blob = std::get_if<db::Blob>(&kept.front().at("rowids").value))
                    rowids.assign(blob->begin(), blob->end());
                return {std::make_shared<const std::string>(std::move(rowids)), false};
            }
            note_kept_making(KeptMakingStep::making, "track order\n" + key);
            const std::string sql =
                "SELECT lt.rowid\n" + track_filter_join(order) + "WHERE lt.library_id = ?\n" + order;
            std::vector<db::Value> values{library_id};
            if (parameter) values.emplace_back(*parameter);
            db::Blob encoded;
            db::for_each_view(*conn, sql, values, [&](const db::RowView& row) {
                encode_rowid(encoded, row.integer(0).value_or(0));
                return true;
            });
            rowids.assign(encoded.begin(), encoded.end());
            return {std::make_shared<const std::string>(std::move(rowids)), true};
        },
        [&](const KeptText& made) {
            // Orders of earlier generations are never read again: they go, so
            // that only the sorts asked for since the last change take room.
            write_kept(pool, until, generation,
                       "DELETE FROM kept_track_orders WHERE library_id = ?1 AND generation <> ?2\n"
                       "  AND substr(sort_key, 1, length(?3)) = ?3",
                       db::params(library_id, generation, counted + "\n"));
            write_kept(pool, until, generation,
                       "INSERT INTO kept_track_orders (library_id, sort_key, generation, rowids)\n"
                       "SELECT ?1, ?2, ?3, ?4 WHERE EXISTS (SELECT 1 FROM library WHERE id = ?1)\n"
                       "ON CONFLICT (library_id, sort_key) DO UPDATE SET generation = excluded.generation, "
                       "rowids = excluded.rowids",
                       db::params(library_id, key, generation, db::Blob(made->begin(), made->end())));
        });
    const auto start = static_cast<std::size_t>(offset) * 8;
    if (start >= bytes->size()) return {};
    const std::size_t size = std::min(bytes->size() - start, static_cast<std::size_t>(limit) * 8);
    return decode_rowids(reinterpret_cast<const std::uint8_t*>(bytes->data()) + start, size);
}

// A track whose listening facts a write changed.
struct ListenedTrack {
    std::int64_t library_id;
    std::int64_t rowid;
};

// A kept order's key split: its ORDER BY and its bound value (empty for
// none); nothing when the key is not one.
struct KeptOrderKey {
    std::string order;
    std::string parameter;
};

std::optional<KeptOrderKey> split_order_key(const std::string& key) {
    const std::size_t first_break = key.find('\n');
    const std::size_t second_break = first_break == std::string::npos ? first_break : key.find('\n', first_break + 1);
    if (second_break == std::string::npos) return std::nullopt;
    return KeptOrderKey{key.substr(first_break + 1, second_break - first_break - 1), key.substr(second_break + 1)};
}

// Puts each of `tracks` (in none of `rowids`, the order `key` without them)
// where the sort puts it, found by halving with SQLite comparing two tracks
// by the order's own ORDER BY (its collations, its NULLs, its ties broken
// by id).
void insert_in_kept_order(db::Connection& conn, const KeptOrderKey& key, std::vector<std::int64_t>& rowids,
                          const std::vector<std::int64_t>& tracks) {
    const bool bound = key.order.find('?') != std::string::npos;
    const std::string first_of = "SELECT lt.rowid\n" + track_filter_join(key.order) + "WHERE lt.rowid IN (?1, ?2)\n" +
                                 key.order + "\nLIMIT 1";
    for (const std::int64_t track : tracks) {
        std::size_t low = 0, high = rowids.size();
        while (low < high) {
            const std::size_t mid = low + (high - low) / 2;
            std::vector<db::Value> values{track, rowids[mid]};
            if (bound) values.emplace_back(key.parameter);
            std::int64_t first = 0;
            conn.for_each_view(first_of, values, [&](const db::RowView& r) {
                first = r.integer(0).value_or(0);
                return false;
            });
            if (first == track) high = mid;
            else low = mid + 1;
        }
        rowids.insert(rowids.begin() + static_cast<std::ptrdiff_t>(low), track);
    }
}

db::Blob encode_rowids(const std::vector<std::int64_t>& rowids) {
    db::Blob out;
    out.reserve(rowids.size() * 8);
    for (const std::int64_t r : rowids) encode_rowid(out, r);
    return out;
}

// Moves the `changed` tracks within each order kept by how tracks are
// listened to (KeptUntil::any_change) at generation `before`, and marks it
// kept for `after`: only listening facts changed between the two counts
// (the caller holds the write lock, and the shape stood still), so every
// other track keeps its place, and each moved one goes where the sort puts
// it (insert_in_kept_order). A rating or a play costs a few dozen look-ups
// and one rewrite of each such order instead of a sort of the whole
// library at the next page.
void move_in_listening_orders(db::Connection& conn, std::int64_t before, std::int64_t after,
                              const std::vector<ListenedTrack>& changed) {
    const auto kept = conn.fetch_all(
        "SELECT rowid AS kept, library_id, sort_key, rowids FROM kept_track_orders\n"
        "WHERE generation = ?1 AND substr(sort_key, 1, 2) = ?2",
        db::params(before, std::string("n\n")));
    for (const auto& row : kept) {
        const std::int64_t kept_rowid = row.get_int("kept");
        const std::int64_t library = row.get_int("library_id");
        std::vector<std::int64_t> moved;
        for (const auto& track : changed)
            if (track.library_id == library && std::find(moved.begin(), moved.end(), track.rowid) == moved.end())
                moved.push_back(track.rowid);
        if (moved.empty()) {
            conn.execute("UPDATE kept_track_orders SET generation = ?2 WHERE rowid = ?1", db::params(kept_rowid, after));
            continue;
        }
        const db::Blob bytes = row.get_blob("rowids");
        std::vector<std::int64_t> rowids = decode_rowids(bytes.data(), bytes.size());
        const std::size_t whole = rowids.size();
        std::erase_if(rowids, [&](std::int64_t r) { return std::find(moved.begin(), moved.end(), r) != moved.end(); });
        const auto key = split_order_key(row.get_text("sort_key"));
        if (whole - rowids.size() != moved.size() || !key) {
            // Not the order this library's tracks make: made again when asked.
            conn.execute("DELETE FROM kept_track_orders WHERE rowid = ?1", db::params(kept_rowid));
            continue;
        }
        insert_in_kept_order(conn, *key, rowids, moved);
        conn.execute("UPDATE kept_track_orders SET generation = ?2, rowids = ?3 WHERE rowid = ?1",
                     db::params(kept_rowid, after, encode_rowids(rowids)));
    }
}

// Runs `write`, an UPDATE of listening facts alone that returns the changed
// tracks' library_id and rowid (as track_rowid), in one write transaction,
// and moves those tracks within the listening orders kept just before it.
std::int64_t write_listening(db::Pool& pool, std::string_view write, const std::vector<db::Value>& values) {
    auto conn = pool.acquire();
    return conn->transaction(
        [&](db::Connection& c) {
            const auto counters = [&c] {
                const db::Row row = c.fetch_one("SELECT n, shape FROM catalogue_generation WHERE id = 1");
                return std::pair{row.get_int("n"), row.get_int("shape")};
            };
            const auto before = counters();
            std::vector<ListenedTrack> changed;
            for (const auto& row : c.fetch_all(write, values))
                changed.push_back({row.get_int("library_id"), row.get_int("track_rowid")});
            const auto after = counters();
            if (after.first != before.first && after.second == before.second) {
                try {
                    move_in_listening_orders(c, before.first, after.first, changed);
                } catch (const std::exception& e) {
                    // The orders are only kept: one left at the earlier count
                    // is sorted again at its next page.
                    std::cerr << "[bibliothèque] ordres d'écoute gardés : " << e.what() << '\n';
                }
            }
            return static_cast<std::int64_t>(changed.size());
        },
        true);
}

// "[1,2,…]": rowids bound as one JSON array value (below).
std::string json_rowids(const std::vector<std::int64_t>& rowids);

}  // namespace

void move_in_kept_orders(db::Connection& conn, std::string_view counted, std::int64_t before, std::int64_t after,
                         const std::vector<std::int64_t>& touched) {
    const auto kept = conn.fetch_all(
        "SELECT rowid AS kept, library_id, sort_key, rowids FROM kept_track_orders\n"
        "WHERE generation = ?1 AND substr(sort_key, 1, length(?2)) = ?2",
        db::params(before, std::string(counted) + "\n"));
    if (kept.empty()) return;
    std::vector<std::int64_t> gone = touched;
    std::sort(gone.begin(), gone.end());
    gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
    const std::string touched_json = json_rowids(gone);
    for (const auto& row : kept) {
        const std::int64_t kept_rowid = row.get_int("kept");
        const std::int64_t library = row.get_int("library_id");
        const auto key = split_order_key(row.get_text("sort_key"));
        const db::Blob bytes = row.get_blob("rowids");
        std::vector<std::int64_t> rowids = decode_rowids(bytes.data(), bytes.size());
        std::erase_if(rowids, [&](std::int64_t r) { return std::binary_search(gone.begin(), gone.end(), r); });
        // The touched tracks the library holds now, each put back where
        // the sort puts it; the others (removed, or gone to another
        // library) stay out.
        std::vector<std::int64_t> present;
        for (const auto& track : conn.fetch_all("SELECT rowid AS r FROM library_tracks\n"
                                                "WHERE rowid IN (SELECT value FROM json_each(?1)) AND library_id = ?2\n"
                                                "ORDER BY rowid",
                                                db::params(touched_json, library)))
            present.push_back(track.get_int("r"));
        const std::int64_t count =
            conn.fetch_one("SELECT COUNT(*) AS n FROM library_tracks WHERE library_id = ?1", db::params(library))
                .get_int("n");
        if (!key || static_cast<std::int64_t>(rowids.size() + present.size()) != count) {
            // Not the order this library's tracks make: made again when asked.
            conn.execute("DELETE FROM kept_track_orders WHERE rowid = ?1", db::params(kept_rowid));
            continue;
        }
        insert_in_kept_order(conn, *key, rowids, present);
        conn.execute("UPDATE kept_track_orders SET generation = ?2, rowids = ?3 WHERE rowid = ?1",
                     db::params(kept_rowid, after, encode_rowids(rowids)));
    }
}

namespace {

// "[1,2,…]": rowids bound as one JSON array value.
std::string json_rowids(const std::vector<std::int64_t>& rowids) {
    std::string array = "[";
    for (const std::int64_t r : rowids) {
        if (array.size() > 1) array += ',';
        array += std::to_string(r);
    }
    array += ']';
    return array;
}

// The order kept for a page's sort: its ORDER BY (ties broken by id), its
// bound value, and the changes it waits for.
struct KeptOrderOf {
    std::string order;
    std::optional<std::string> parameter;
    KeptUntil until;
};

KeptOrderOf kept_order_of(const TrackPageQuery& query) {
    const TrackSort sort = resolve_track_sort(query.sort_by, query.sort_dir);
    // Only the sorts by how tracks are listened to wait for plays.
    const bool by_listening = query.sort_by && (*query.sort_by == "rating" || *query.sort_by == "play_count" ||
                                                *query.sort_by == "last_played_at");
    return {"ORDER BY " + sort.expression + ", lt.id", sort.parameter,
            by_listening ? KeptUntil::any_change : KeptUntil::shape_change};
}

// Whether a filtered page is answered from the tracks its text keeps,
// taken in the kept order of its sort: a text filter alone, with more hits
// than a statement started from them takes (a word in a quarter of the
// titles, two letters, or a text with punctuation found as typed in few of
// them), where the statements that sort the hits and count them again
// cost hundreds of milliseconds.
bool walks_kept_order(const TrackPageQuery& query, const TrackFilterSql& filters) {
    return reads_text_filter_hits(query.filter, filters) && query.offset >= 0 && query.limit >= 0 &&
           query.limit <= 100'000;
}

// The rowids, ascending, of the tracks of library `library_id` that the
// text filter keeps (build_track_filter_sql): the tracks whose folded texts
// hold the folded text (from the index's texts held in memory, else from
// the index itself), then, for a text with punctuation, those of them
// found as typed. While the index is behind the catalogue, a text below
// its trigrams is looked for as typed over every track.
std::vector<std::int64_t> text_filter_rowids(db::Pool& pool, std::int64_t library_id, const std::string& filter) {
    const TextFilterParts parts = text_filter_parts(filter);
    std::vector<std::int64_t> rowids;
    // Taken once needed: the held texts take a connection of their own.
    std::optional<db::PooledConnection> conn;
    const auto collect = [&](const std::string& sql, const std::vector<db::Value>& values) {
        if (!conn) conn.emplace(pool.acquire());
        (*conn)->for_each_view(sql, values, [&](const db::RowView& row) {
            rowids.push_back(row.integer(0).value_or(0));
            return true;
        });
    };
    const auto sorted = [&rowids] {
        std::sort(rowids.begin(), rowids.end());
        rowids.erase(std::unique(rowids.begin(), rowids.end()), rowids.end());
        return std::move(rowids);
    };
    // As typed: the titles read from the rows; the artists and albums found
    // so are few, and their tracks come through the indexes (joined to each
    // row, they cost three times more).
    static const std::string kTitleAsTyped = "LOWER(lt.title) LIKE ?2 ESCAPE '\\'";
    static const std::string kNamesAsTyped[] = {
        "SELECT lt.rowid FROM library_tracks lt WHERE lt.library_id = ?1 AND lt.artist_id IN "
        "(SELECT a.id FROM artists a WHERE LOWER(a.name) LIKE ?2 ESCAPE '\\')",
        "SELECT lt.rowid FROM library_tracks lt WHERE lt.library_id = ?1 AND lt.library_album_id IN "
        "(SELECT la.id FROM library_albums la WHERE LOWER(la.title) LIKE ?2 ESCAPE '\\')"};
    // The index's hits, read by integer keys alone (a track document's row
    // in search_track_rows, the tracks of a hit artist or album through
    // their indexes).
    // (The match bound as ?1, the library as ?2.)
    const auto index_hits = [&](const SearchMatch& match) {
        const std::string sql[] = {
            "SELECT x.track_rowid FROM search_track_text s JOIN search_track_rows x ON x.doc = s.rowid\nWHERE " +
                search_match_condition(match, "search_track_text", "s", "title,artist") + " AND x.library_id = ?2",
            "SELECT lt.rowid FROM library_tracks lt WHERE lt.library_id = ?2 AND lt.artist_id IN (SELECT dr.ref FROM "
            "search_artist_text r JOIN search_docs dr ON dr.doc = r.rowid WHERE " +
                search_match_condition(match, "search_artist_text", "r", "name") + ")",
            "SELECT lt.rowid FROM library_tracks lt WHERE lt.library_id = ?2 AND lt.library_album_id IN (SELECT db.ref "
            "FROM search_album_text b JOIN search_docs db ON db.doc = b.rowid WHERE " +
                search_match_condition(match, "search_album_text", "b", "title") + ")"};
        for (const std::string& statement : sql) collect(statement, {match.value, library_id});
        return sorted();
    };
    std::vector<std::int64_t> folded;
    if (parts.folded.empty()) {
        // Nothing the folding keeps: as typed over every track.
        collect("SELECT lt.rowid FROM library_tracks lt WHERE lt.library_id = ?1 AND " + kTitleAsTyped,
                {library_id, parts.literal});
        for (const std::string& statement : kNamesAsTyped) collect(statement, {library_id, parts.literal});
        return sorted();
    }
    // The index's own texts, held: a keystroke tests them all in a few
    // milliseconds, whatever the text's length. They are not read while
    // the index is behind the catalogue.
    if (auto held = folded_filter_hits(pool, library_id, parts.folded)) folded = std::move(*held);
    else folded = index_hits(parts.match);
    if (!parts.punctuated || folded.empty()) return folded;
    // Those of the hits found as typed.
    rowids.clear();
    collect("SELECT lt.rowid FROM library_tracks lt WHERE lt.rowid IN (SELECT value FROM json_each(?1)) AND " +
                kTitleAsTyped,
            {json_rowids(folded), parts.literal});
    const std::size_t titled = rowids.size();
    for (const std::string& sql : kNamesAsTyped) collect(sql, {library_id, parts.literal});
    rowids.erase(std::remove_if(rowids.begin() + static_cast<std::ptrdiff_t>(titled), rowids.end(),
                                [&](std::int64_t r) { return !std::binary_search(folded.begin(), folded.end(), r); }),
                 rowids.end());
    return sorted();
}

// The `offset`..`offset + limit` tracks of `hits` (ascending rowids) in the
// kept order `kept`: the order is walked until the window is full, each
// track tested against the hits.
std::vector<std::int64_t> window_of_hits(db::Pool& pool, const TrackPageQuery& query, const KeptOrderOf& kept,
                                         const std::vector<std::int64_t>& hits) {
    std::vector<std::int64_t> window;
    if (query.limit == 0 || query.offset >= static_cast<std::int64_t>(hits.size())) return window;
    // The whole order at once: one read of its bytes (8 a track) is a
    // millisecond or two, and the window then comes from one state of it.
    // (SQLite's substr() takes a length below 2^31 bytes.)
    const auto order = kept_order_slice(pool, query.library_id, kept.order, kept.parameter, kept.until, 0,
                                        std::int64_t{1} << 27);
    std::int64_t passed = 0;
    for (const std::int64_t r : order) {
        if (!std::binary_search(hits.begin(), hits.end(), r)) continue;
        if (passed++ < query.offset) continue;
        window.push_back(r);
        if (static_cast<std::int64_t>(window.size()) == query.limit) break;
    }
    return window;
}

// The statement of a page and its values; none when the page is empty
// before any row is read.
struct PageOfTracksStatement {
    std::string sql;
    std::vector<db::Value> values;
};

// The page of the tracks `rows` (rowids), put back in the kept order by its
// own ORDER BY.
std::optional<PageOfTracksStatement> statement_of_rows(const std::vector<std::int64_t>& rows, const KeptOrderOf& kept,
                                                       bool with_tags) {
    if (rows.empty()) return std::nullopt;
    const std::string sql = track_list_columns(with_tags) + std::string(kTrackListJoin) +
                            "WHERE lt.rowid IN (SELECT value FROM json_each(?))\n" + kept.order;
    std::vector<db::Value> values{json_rowids(rows)};
    if (kept.parameter) values.emplace_back(*kept.parameter);
    return PageOfTracksStatement{sql, std::move(values)};
}

// The hits of a filtered page that walks_kept_order, read once for its
// count and its rows (null: not read yet).
using TextHits = std::shared_ptr<const std::vector<std::int64_t>>;

// The hits of the text filters read last, by pool, library, text and the
// catalogue's count of changes when they were read: the pages of one
// filter scrolled through read them once.
struct HeldHits {
    std::weak_ptr<db::Pool> pool;
    std::int64_t library_id = 0;
    std::string filter;
    std::int64_t generation = 0;
    TextHits rowids;
};
constexpr std::size_t kHitsHeld = 4;

struct HeldHitsList {
    std::mutex mutex;
    std::vector<HeldHits> held;  // the latest last
};

HeldHitsList& held_hits() {
    static HeldHitsList list;
    return list;
}

}  // namespace

// The hits of text_filter_rowids, or the same hits held since the
// catalogue last changed. The count is read first: a change made meanwhile leaves the
// hits held under the count before it, never read again.
std::shared_ptr<const std::vector<std::int64_t>> text_filter_hits(db::Pool& pool, std::int64_t library_id,
                                                                  const std::string& filter) {
    const std::int64_t generation = catalogue_generation(pool);
    auto& list = held_hits();
    const auto same = [&](const HeldHits& h) {
        return h.pool.lock().get() == &pool && h.library_id == library_id && h.filter == filter;
    };
    {
        std::lock_guard lock(list.mutex);
        const auto it = std::find_if(list.held.begin(), list.held.end(), same);
        if (it != list.held.end() && it->generation == generation) {
            HeldHits found = std::move(*it);
            list.held.erase(it);
            list.held.push_back(found);
            return found.rowids;
        }
    }
    auto rowids = std::make_shared<const std::vector<std::int64_t>>(text_filter_rowids(pool, library_id, filter));
    std::lock_guard lock(list.mutex);
    std::erase_if(list.held, [&](const HeldHits& h) { return h.pool.expired() || same(h); });
    list.held.push_back({pool.weak_from_this(), library_id, filter, generation, rowids});
    if (list.held.size() > kHitsHeld) list.held.erase(list.held.begin());
    return rowids;
}

bool reads_text_filter_hits(const std::optional<std::string>& filter, const TrackFilterSql& filters) {
    return filter && filters.clauses.empty() && !filters.hit_driven;
}

void testing::forget_held_filter_hits() {
    auto& list = held_hits();
    std::lock_guard lock(list.mutex);
    list.held.clear();
}

namespace {


std::optional<PageOfTracksStatement> page_of_tracks_statement(db::Pool& pool, const TrackPageQuery& query,
                                                              TextHits* hits_read = nullptr) {
    TrackFilterSql filters = build_track_filter_sql(query.filter, query.missing_cover, query.extras);
    const TrackSort sort = resolve_track_sort(query.sort_by, query.sort_dir);
    if (track_page_reads_kept_order(query)) {
        // The page's tracks from the kept order, read whole and put back in
        // it by the same ORDER BY: the rows and the order of the sort below.
        const KeptOrderOf kept = kept_order_of(query);
        return statement_of_rows(
            kept_order_slice(pool, query.library_id, kept.order, kept.parameter, kept.until, query.offset, query.limit),
            kept, query.with_tags);
    }
    choose_track_filter_plan(pool, filters);
    if (walks_kept_order(query, filters)) {
        TextHits own;
        TextHits& hits = hits_read ? *hits_read : own;
        if (!hits) hits = text_filter_hits(pool, query.library_id, *query.filter);
        const KeptOrderOf kept = kept_order_of(query);
        return statement_of_rows(window_of_hits(pool, query, kept, *hits), kept, query.with_tags);
    }
    // The page's tracks are chosen on their sort key alone, then only those
    // are read whole: sorting the whole library's wide rows (tags and all) to
    // keep a hundred was most of the time. The track id breaks ties, so the
    // pages of one order never share or skip a track.
    const std::string order = "ORDER BY " + sort.expression + ", lt.id";
    const std::string pick = track_filter_where(filters) + "\n" + order;
    const std::string sql = track_list_columns(query.with_tags) + std::string(kTrackListJoin) + "WHERE lt.id IN (SELECT lt.id\n" +
                            track_filter_join(pick) + pick + "\nLIMIT ? OFFSET ?)\n" + order;
    std::vector<db::Value> values{query.library_id};
    bind_filters(values, filters, query.extras);
    if (sort.parameter) values.emplace_back(*sort.parameter);
    values.emplace_back(query.limit);
    values.emplace_back(query.offset);
    if (sort.parameter) values.emplace_back(*sort.parameter);
    return PageOfTracksStatement{sql, std::move(values)};
}

}  // namespace

namespace {

std::int64_t count_track_page(db::Pool& pool, const TrackPageQuery& query, TextHits& hits) {
    TrackFilterSql filters = build_track_filter_sql(query.filter, query.missing_cover, query.extras);
    choose_track_filter_plan(pool, filters);
    if (walks_kept_order(query, filters)) {
        if (!hits) hits = text_filter_hits(pool, query.library_id, *query.filter);
        return static_cast<std::int64_t>(hits->size());
    }
    const std::string where = track_filter_where(filters);
    const std::string sql = "SELECT COUNT(*) AS total\n" + track_filter_join(where) + where;
    std::vector<db::Value> values{query.library_id};
    bind_filters(values, filters, query.extras);
    return pool.fetch_one(sql, values).get_int("total");
}

}  // namespace

std::int64_t count_track_page(db::Pool& pool, const TrackPageQuery& query) {
    TextHits hits;
    return count_track_page(pool, query, hits);
}

TrackPageJson track_page_json(db::Pool& pool, const TrackPageQuery& query) {
    TextHits hits;
    TrackPageJson out;
    try {
        out.total = count_track_page(pool, query, hits);
    } catch (const std::exception& e) {
        // The page is still answered.
        std::cerr << "[bibliothèque] nombre de titres de la page : " << e.what() << '\n';
    }
    auto statement = page_of_tracks_statement(pool, query, &hits);
    out.tracks = statement ? entity::record::select_json_list<entity::TrackListView>(pool, statement->sql,
                                                                                     statement->values)
                           : "[]";
    return out;
}

void keep_track_page_order(db::Pool& pool, const TrackPageQuery& query) {
    TrackPageQuery first = query;
    first.offset = 0;
    first.limit = 0;  // the order made and kept, no row read
    if (track_page_reads_kept_order(first)) page_of_tracks_statement(pool, first);
}

std::vector<entity::TrackListView> list_track_page(db::Pool& pool, const TrackPageQuery& query) {
    auto statement = page_of_tracks_statement(pool, query);
    if (!statement) return {};
    return entity::record::select_records<entity::TrackListView>(pool, statement->sql, statement->values);
}

std::string list_track_page_json(db::Pool& pool, const TrackPageQuery& query) {
    auto statement = page_of_tracks_statement(pool, query);
    if (!statement) return "[]";
    return entity::record::select_json_list<entity::TrackListView>(pool, statement->sql, statement->values);
}

namespace {

// One track with everything its details show, by id.
constexpr std::string_view kTrackViewSql =
    "SELECT lt.id AS id, lt.library_id AS library_id, lt.title AS title, lt.title_normalized AS title_normalized,\n"
    "  COALESCE(lt.track_number, lc.track_number) AS track_number,\n"
    "  COALESCE(lt.disc_number, lc.disc_number, 1) AS disc_number,\n"
    "  CAST(COALESCE(lt.duration, lc.duration) AS REAL) AS duration,\n"
    "  COALESCE(lt.bitrate, lc.bitrate) AS bitrate, COALESCE(lt.sample_rate, lc.sample_rate) AS sample_rate,\n"
    "  lt.play_count AS play_count, lt.last_played_at AS last_played_at, lt.rating AS rating,\n"
    "  lt.favorite AS favorite, lt.created_at AS created_at, lt.updated_at AS updated_at,\n"
    "  lf.path AS path, lf.filename AS filename, lf.extension AS extension, lf.size AS size,\n"
    "  lf.status AS status, lf.is_available AS is_available, lf.error_message AS error_message,\n"
    "  a.name AS artist, lart.id AS library_artist_id, la.title AS album, la.id AS album_id,\n"
    "  la.cover_url AS cover_url, lc.album_artist AS album_artist, lc.year AS year, lc.genre AS genre,\n"
    "  lc.bits_per_sample AS bits_per_sample, lc.channels AS channels, lc.audio_format AS audio_format,\n"
    "  lc.mime_type AS mime_type, lc.file_size AS file_size, lc.extra_tags AS extra_tags,\n"
    "  lc.thumbnail_path AS thumbnail_path, lc.last_scanned_at AS last_scanned_at\n"
    "FROM library_tracks lt\n"
    "INNER JOIN library_files lf ON lf.id = lt.file_id\n"
    "LEFT JOIN library_cache lc ON lc.id = lt.cache_id\n"
    "LEFT JOIN library_albums la ON la.id = lt.library_album_id\n"
    "LEFT JOIN artists a ON a.id = lt.artist_id\n"
    "LEFT JOIN library_artists lart ON lart.artist_id = lt.artist_id AND lart.library_id = lt.library_id\n"
    "WHERE lt.id = ?\n"
    "LIMIT 1";

}  // namespace

entity::TrackView get_library_track_view(db::Pool& pool, std::string_view track_id) {
    return entity::record::select_one_record<entity::TrackView>(pool, kTrackViewSql, db::params(track_id));
}

std::string get_library_track_view_json(db::Pool& pool, std::string_view track_id) {
    return entity::record::select_one_json<entity::TrackView>(pool, kTrackViewSql, db::params(track_id));
}

void for_each_track_tags(db::Pool& pool, std::int64_t library_id,
                         const std::function<void(std::string_view)>& on_tags) {
    auto conn = pool.acquire();
    conn->for_each("SELECT tags FROM library_tracks WHERE library_id = ?", db::params(library_id),
                   [&](const db::Row& row) {
                       const db::Column& tags = row.columns().at(0);
                       if (const auto* text = std::get_if<std::string>(&tags.value)) on_tags(*text);
                       return true;
                   });
}

void update_track_rating(db::Pool& pool, std::string_view track_id, std::optional<double> rating) {
    write_listening(pool,
                    "UPDATE library_tracks SET rating = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?\n"
                    "RETURNING library_id, rowid AS track_rowid",
                    db::params(rating, track_id));
}

std::optional<std::string> get_track_file_path(db::Pool& pool, std::string_view track_id) {
    auto row = pool.fetch_optional(
        "SELECT lf.path FROM library_tracks lt JOIN library_files lf ON lf.id = lt.file_id WHERE lt.id = ?",
        db::params(track_id));
    if (!row) return std::nullopt;
    return row->get_text("path");
}

std::int64_t count_track_played(db::Pool& pool, std::string_view path) {
    return write_listening(pool,
                           "UPDATE library_tracks SET play_count = play_count + 1, last_played_at = CURRENT_TIMESTAMP,\n"
                           "  updated_at = CURRENT_TIMESTAMP\n"
                           "WHERE file_id IN (SELECT id FROM library_files WHERE path = ?)\n"
                           "RETURNING library_id, rowid AS track_rowid",
                           db::params(path));
}

std::optional<entity::PlayStats> get_play_stats(db::Pool& pool, std::string_view path) {
    auto row = pool.fetch_optional(
        "SELECT play_count, last_played_at FROM library_tracks\n"
        "WHERE file_id IN (SELECT id FROM library_files WHERE path = ?) LIMIT 1",
        db::params(path));
    if (!row) return std::nullopt;
    return from_row<entity::PlayStats>(*row);
}

std::string profile_source_condition(std::string_view column, int profile_slot, int source_slot) {
    const std::string col(column);
    const std::string profile = "?" + std::to_string(profile_slot);
    const std::string source = "?" + std::to_string(source_slot);
    return col + " IN (SELECT id FROM library WHERE profil_id = " + profile + ")\n  AND " + col +
           " IN (SELECT id FROM library WHERE CASE WHEN " + source +
           " IS NULL THEN (server_id IS NULL OR server_id IN (SELECT id FROM media_servers WHERE enabled = 1))"
           " ELSE COALESCE(server_id, 0) = " +
           source + " END)";
}

void search_tracks(db::Connection& conn, const SearchMatch& match, std::int64_t limit,
                   std::optional<std::int64_t> source_id, std::int64_t profil_id, entity::record::JsonWriter& into) {
    // The index is walked in its own order and each hit joined to its
    // track: a LIMIT stops the walk, and a text found nowhere costs one
    // look-up in the index.
    const auto sql_for = [](bool phrase) {
        return "SELECT lt.id AS id, 'track' AS result_type, lt.title AS title, lc.artist AS subtitle,\n"
               "  lc.thumbnail_path AS thumbnail_path, lf.path AS path, lt.library_id AS library_id\n"
               "FROM search_track_text s\n"
               "CROSS JOIN library_tracks lt ON lt.id = s.ref\n"
               "LEFT JOIN library_cache lc ON lt.cache_id = lc.id\n"
               "LEFT JOIN library_files lf ON lt.file_id = lf.id\n"
               "WHERE " +
               search_match_condition({phrase, {}}, "search_track_text", "s", "title,artist") + "\n  AND " +
               profile_source_condition("lt.library_id", 4, 3) + "\nORDER BY s.rowid\nLIMIT ?2";
    };
    static const std::string sql[2] = {sql_for(false), sql_for(true)};
    write_search_hits(conn, sql[match.phrase], db::params(match.value, limit, source_id, profil_id), into);
}

}  // namespace tavrelo::repository::library
