#include "repository/library/track_details_repository.hpp"

#include "entity/record/json_writer.hpp"
#include "entity/record/record.hpp"
#include "entity/record/row_stream.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "repository/library/kept_list_repository.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;
using entity::record::from_rows;

namespace {

// The track's values first; the file cache fills the gaps.
constexpr std::string_view kSelect =
    "SELECT lt.id, lt.title, lt.title_normalized, lt.play_count, lt.last_played_at, "
    "CASE WHEN typeof(lt.rating) IN ('integer', 'real') THEN CAST(lt.rating AS REAL) ELSE lt.rating END AS rating, "
    "lt.favorite, lt.tags, lt.created_at, lt.updated_at, "
    "COALESCE(lt.track_number, lc.track_number) AS track_number, "
    "COALESCE(lt.disc_number, lc.disc_number, 1) AS disc_number, "
    "CAST(COALESCE(lt.duration, lc.duration) AS REAL) AS duration, "
    "COALESCE(lt.bitrate, lc.bitrate) AS bitrate, "
    "COALESCE(lt.sample_rate, lc.sample_rate) AS sample_rate, "
    "lf.path, lf.filename, lf.extension, lf.size, lf.status, lf.is_available, lf.error_message, "
    "a.id AS artist_id, lat.id AS library_artist_id, a.name AS artist, la.id AS album_id, la.title AS album, "
    "lc.album_artist, lc.year, lc.genre, lc.bits_per_sample, lc.channels, lc.audio_format, lc.mime_type, "
    "lc.file_size, lc.extra_tags, lc.thumbnail_path, lc.last_scanned_at "
    "FROM library_tracks lt "
    "INNER JOIN library_files lf ON lf.id = lt.file_id "
    "LEFT JOIN library_cache lc ON lc.id = lt.cache_id "
    "LEFT JOIN library_albums la ON la.id = lt.library_album_id "
    "LEFT JOIN artists a ON a.id = lt.artist_id "
    "LEFT JOIN library_artists lat ON lat.artist_id = a.id AND lat.library_id = lt.library_id ";

constexpr std::string_view kYear = "COALESCE(la.year, CAST(substr(lc.year, 1, 4) AS INTEGER))";

// The rows written straight from the statement into JSON array text, one
// row at a time: a decade's thousands of tracks never exist as records, nor
// their texts as strings.
std::string details_json(db::Pool& pool, const std::string& where, const std::vector<db::Value>& values) {
    return entity::record::select_json_list<entity::TrackDetails>(pool, std::string(kSelect) + where, values);
}

}  // namespace

std::string_view track_details_select() { return kSelect; }

std::string tracks_by_artist_json(db::Pool& pool, std::int64_t library_id, std::string_view artist_id) {
    static const std::string where =
        "WHERE lt.library_id = ?1 AND lt.id IN (SELECT id FROM library_tracks WHERE artist_id = ?2 AND library_id = ?1 "
        "UNION SELECT library_track_id FROM library_track_artists WHERE artist_id = ?2 AND library_id = ?1) "
        "ORDER BY la.title, lt.disc_number, lt.track_number";
    return details_json(pool, where, db::params(library_id, artist_id));
}

std::vector<entity::TrackDetails> tracks_by_artist_page(db::Pool& pool, std::int64_t library_id,
                                                        std::string_view artist_id, std::int64_t limit,
                                                        std::int64_t offset) {
    static const std::string sql =
        "SELECT DISTINCT " + std::string(kSelect.substr(7)) +
        "WHERE lt.library_id = ?1 AND (lt.artist_id = ?2 OR lt.id IN (SELECT lta.library_track_id FROM "
        "library_track_artists lta WHERE lta.artist_id = ?2)) ORDER BY la.title, lt.disc_number, lt.track_number "
        "LIMIT ?3 OFFSET ?4";
    return entity::record::select_records<entity::TrackDetails>(pool, sql,
                                                                db::params(library_id, artist_id, limit, offset));
}

std::int64_t count_tracks_by_artist(db::Pool& pool, std::int64_t library_id, std::string_view artist_id) {
    return pool
        .fetch_one("SELECT COUNT(DISTINCT lt.id) AS n FROM library_tracks lt WHERE lt.library_id = ?1 AND "
                   "(lt.artist_id = ?2 OR lt.id IN (SELECT lta.library_track_id FROM library_track_artists lta "
                   "WHERE lta.artist_id = ?2))",
                   db::params(library_id, artist_id))
        .get_int("n");
}

std::vector<entity::LibraryAlbum> albums_by_artist(db::Pool& pool, std::int64_t library_id, std::string_view artist_id) {
    constexpr std::string_view sql =
        "WITH ses_albums(id) AS ("
        "SELECT id FROM library_albums WHERE library_id = ?1 AND artist_id = ?2 "
        "UNION SELECT t.library_album_id FROM library_tracks t WHERE t.artist_id = ?2 AND t.library_album_id IS NOT "
        "NULL AND ?3 "
        "UNION SELECT t.library_album_id FROM library_track_artists ta JOIN library_tracks t ON t.id = "
        "ta.library_track_id WHERE ta.artist_id = ?2 AND t.library_album_id IS NOT NULL AND ?3) "
        "SELECT la.id, la.library_id, la.title, la.title_normalized, la.album_type, la.musicbrainz_id, la.artist_id, "
        "COALESCE(a.name, '') AS artist, la.year, la.genre, la.cover_url, COUNT(lt.id) AS total_tracks, "
        "CAST(COALESCE(SUM(lt.duration), 0.0) AS REAL) AS total_duration, la.notes, "
        "(la.artist_id IS NOT ?2) AS participation, la.created_at, la.updated_at "
        "FROM library_albums la JOIN ses_albums s ON s.id = la.id LEFT JOIN artists a ON a.id = la.artist_id "
        "LEFT JOIN library_tracks lt ON lt.library_album_id = la.id WHERE la.library_id = ?1 GROUP BY la.id "
        "ORDER BY participation ASC, la.year DESC, la.title_normalized ASC";
    return from_rows<entity::LibraryAlbum>(pool.fetch_all(sql, db::params(library_id, artist_id, true)));
}

std::vector<entity::ArtistSummary> similar_artists(db::Pool& pool, std::int64_t library_id, std::string_view artist_id,
                                                   std::int64_t limit) {
    constexpr std::string_view sql =
        "SELECT a.id, a.name, COUNT(DISTINCT la_all.id) AS total_albums, "
        "(SELECT COUNT(DISTINCT lta_s.library_track_id) FROM library_track_artists lta_s WHERE lta_s.artist_id = a.id "
        "AND lta_s.library_id = ?1) AS total_tracks, 0.0 AS total_duration, "
        "COALESCE(NULLIF(a.image_url, ''), (SELECT lc.thumbnail_path FROM library_tracks lt INNER JOIN library_cache lc "
        "ON lc.id = lt.cache_id WHERE lt.artist_id = a.id AND lt.library_id = ?1 AND lc.thumbnail_path IS NOT NULL "
        "LIMIT 1)) AS thumbnail_path "
        "FROM library_albums la INNER JOIN artists a ON a.id = la.artist_id "
        "INNER JOIN library_artists lart ON lart.artist_id = a.id AND lart.library_id = ?1 "
        "LEFT JOIN library_albums la_all ON la_all.artist_id = a.id AND la_all.library_id = ?1 "
        "WHERE la.library_id = ?1 AND a.id != ?2 AND LOWER(la.genre) IN (SELECT DISTINCT LOWER(la2.genre) FROM "
        "library_albums la2 WHERE la2.artist_id = ?2 AND la2.library_id = ?1 AND la2.genre IS NOT NULL) "
        "GROUP BY a.id ORDER BY RANDOM() LIMIT ?3";
    return from_rows<entity::ArtistSummary>(pool.fetch_all(sql, db::params(library_id, artist_id, limit)));
}

std::vector<entity::TrackDetails> random_tracks(db::Pool& pool, std::int64_t library_id, std::string_view condition,
                                                std::vector<db::Value> values, std::int64_t fetch) {
    std::vector<db::Value> all;
    all.reserve(values.size() + 2);
    all.emplace_back(library_id);
    for (auto& v : values) all.push_back(std::move(v));
    all.emplace_back(fetch);
    // The draw picks ids over the tables the condition reads, and only the
    // drawn rows are read whole: sorting every matching row with all its
    // columns took seconds at 100,000 tracks. Every track has its file row
    // (a foreign key), so the pick need not look it up.
    const std::string sql =
        "WITH drawn(id, draw) AS MATERIALIZED (SELECT lt.id, RANDOM() FROM library_tracks lt "
        "LEFT JOIN library_cache lc ON lc.id = lt.cache_id "
        "LEFT JOIN library_albums la ON la.id = lt.library_album_id "
        "WHERE lt.library_id = ? AND " +
        std::string(condition) + " ORDER BY 2 LIMIT ?) " + std::string(kSelect) +
        "INNER JOIN drawn ON drawn.id = lt.id ORDER BY drawn.draw";
    return entity::record::select_records<entity::TrackDetails>(pool, sql, all);
}

std::string tracks_by_years_json(db::Pool& pool, std::int64_t library_id, std::int64_t first, std::int64_t last) {
    static const std::string where = "WHERE lt.library_id = ? AND " + std::string(kYear) +
                                     " BETWEEN ? AND ? ORDER BY la.title, la.id, disc_number, track_number";
    return details_json(pool, where, db::params(library_id, first, last));
}

namespace {

// The tracks of the years ?2..?3 of library ?1, with every value the
// decade page's orders and totals read. The filter is that of
// tracks_by_years_json split in three so that each part starts from an
// index: the tracks of the albums of those years (the album's year rules
// whenever it has one), then those without an album and those of albums
// without a year, by the year tag's first four characters. The covering
// indexes of the tracks by album and of the file cache hold every column
// read here, so a decade's wide rows are not read to sort them (without
// statistics the planner would rather read the cache by its rowid).
constexpr std::string_view kYearsPick =
    "WITH pick(k_rid, k_year_text, k_album_title, k_album_id, k_disc, k_number, k_artist_id, k_created_at, "
    "k_duration, k_album_year) AS MATERIALIZED (\n"
    "SELECT lt.rowid, lc.year, la.title, la.id, COALESCE(lt.disc_number, lc.disc_number, 1), "
    "COALESCE(lt.track_number, lc.track_number), lt.artist_id, lt.created_at, "
    "CAST(COALESCE(lt.duration, lc.duration) AS REAL), la.year\n"
    "FROM library_albums la CROSS JOIN library_tracks lt ON lt.library_album_id = la.id\n"
    "LEFT JOIN library_cache lc INDEXED BY idx_lc_years_page ON lc.id = lt.cache_id\n"
    "WHERE la.year BETWEEN ?2 AND ?3 AND lt.library_id = ?1\n"
    "UNION ALL\n"
    "SELECT lt.rowid, lc.year, NULL, NULL, COALESCE(lt.disc_number, lc.disc_number, 1), "
    "COALESCE(lt.track_number, lc.track_number), lt.artist_id, lt.created_at, "
    "CAST(COALESCE(lt.duration, lc.duration) AS REAL), NULL\n"
    "FROM library_tracks lt CROSS JOIN library_cache lc INDEXED BY idx_lc_years_page ON lc.id = lt.cache_id\n"
    "WHERE lt.library_album_id IS NULL AND lt.library_id = ?1 "
    "AND CAST(substr(lc.year, 1, 4) AS INTEGER) BETWEEN ?2 AND ?3\n"
    "UNION ALL\n"
    "SELECT lt.rowid, lc.year, la.title, la.id, COALESCE(lt.disc_number, lc.disc_number, 1), "
    "COALESCE(lt.track_number, lc.track_number), lt.artist_id, lt.created_at, "
    "CAST(COALESCE(lt.duration, lc.duration) AS REAL), NULL\n"
    "FROM library_albums la CROSS JOIN library_tracks lt ON lt.library_album_id = la.id\n"
    "CROSS JOIN library_cache lc INDEXED BY idx_lc_years_page ON lc.id = lt.cache_id\n"
    "WHERE la.year IS NULL AND lt.library_id = ?1 AND CAST(substr(lc.year, 1, 4) AS INTEGER) BETWEEN ?2 AND ?3)\n";

// The page's own order: the track's year (its tag's first four digits,
// else its album's) most recent first, then album by album as the whole
// list reads. Its exact reverse is the descending one.
constexpr std::string_view kYearsOrder =
    "COALESCE(NULLIF(CAST(substr(k_year_text, 1, 4) AS INTEGER), 0), k_album_year, 0) DESC, k_album_title, "
    "k_album_id, k_disc, k_number, k_rid";
constexpr std::string_view kYearsOrderReversed =
    "COALESCE(NULLIF(CAST(substr(k_year_text, 1, 4) AS INTEGER), 0), k_album_year, 0) ASC, k_album_title DESC, "
    "k_album_id DESC, k_disc DESC, k_number DESC, k_rid DESC";

constexpr std::array<std::string_view, 4> kYearsSortKeys{"title", "artist", "year", "created_at"};

std::string years_page_order(std::string_view key, bool descending) {
    if (key == "title") return std::string(descending ? kYearsOrderReversed : kYearsOrder);
    // Empty values last in both directions, as the page's columns sort.
    const std::string column = key == "artist" ? "a.name" : key == "year" ? "k_year_text" : "k_created_at";
    const std::string collate = key == "artist" ? " COLLATE NOCASE" : "";
    return "(" + column + " IS NULL OR " + column + " = ''), " + column + collate +
           (descending ? " DESC, " : " ASC, ") + std::string(kYearsOrder);
}

}  // namespace

std::span<const std::string_view> years_page_sort_keys() { return kYearsSortKeys; }

std::string tracks_by_years_page_json(db::Pool& pool, const YearsPageQuery& query) {
    if (std::find(kYearsSortKeys.begin(), kYearsSortKeys.end(), query.sort_by) == kYearsSortKeys.end())
        throw db::DatabaseError("tri inconnu : " + query.sort_by);
    const std::int64_t limit = std::clamp<std::int64_t>(query.limit, 0, 100'000);
    const std::int64_t offset = std::max<std::int64_t>(query.offset, 0);
    // The whole order is made once, on the rows' keys alone, and kept until
    // the catalogue's shape changes (the sorts read no play, rating or
    // like): its text is the totals' JSON members on a first line, then the
    // rowids in order, each right-aligned in the same width and followed by
    // a comma, so that a page's slice is found by its place and is a JSON
    // array's text as it stands. Only one order is kept at a time, the
    // latest made.
    const std::string name = "years_page\n" + std::to_string(query.first) + "\n" + std::to_string(query.last) + "\n" +
                             query.sort_by + (query.descending ? "\ndesc" : "\nasc");
    bool made = false;
    const std::string kept = kept_library_list(pool, name, query.library_id, KeptUntil::shape_change, [&] {
        const std::string order = years_page_order(query.sort_by, query.descending);
        const std::string sql =
            std::string(kYearsPick) + "SELECT pick.k_rid, pick.k_artist_id, pick.k_duration FROM pick" +
            (query.sort_by == "artist" ? " LEFT JOIN artists a ON a.id = pick.k_artist_id" : "") + " ORDER BY " + order;
        // The totals are counted on the way: the rows are read once.
        std::int64_t total = 0;
        double seconds = 0;
        std::map<std::string, std::int64_t, std::less<>> shares;
        std::vector<std::int64_t> rowids;
        {
            auto conn = pool.acquire();
            db::for_each_view(*conn, sql, db::params(query.library_id, query.first, query.last),
                              [&](const db::RowView& row) {
                                  ++total;
                                  rowids.push_back(row.integer(0).value_or(0));
                                  if (const std::string_view artist = row.text(1); !artist.empty()) {
                                      if (auto it = shares.find(artist); it != shares.end()) ++it->second;
                                      else shares.emplace(std::string(artist), 1);
                                  }
                                  seconds += row.real(2).value_or(0.0);
                                  return true;
                              });
        }
        std::string summary = ",\"total\":" + std::to_string(total) +
                              ",\"duration\":" + entity::record::format_real(seconds) + ",\"artists\":[";
        for (const auto& [artist, n] : shares) {
            if (summary.back() != '[') summary += ',';
            summary += "{\"id\":";
            entity::record::append_json_string(summary, artist);
            summary += ",\"tracks\":" + std::to_string(n) + "}";
        }
        summary += ']';
        std::size_t width = 1;
        for (const std::int64_t r : rowids) width = std::max(width, std::to_string(r).size());
        std::string text = summary + "\n";
        text.reserve(text.size() + rowids.size() * (width + 1));
        for (const std::int64_t r : rowids) {
            const std::string digits = std::to_string(r);
            text.append(width - digits.size(), ' ');
            text += digits;
            text += ',';
        }
        made = true;
        return text;
    });
    if (made) forget_kept_lists_but(pool, "years_page\n", name, query.library_id);

    const std::size_t line = kept.find('\n');
    const std::string_view rowids = line == std::string::npos ? std::string_view() : std::string_view(kept).substr(line + 1);
    // Every rowid takes the same room: the first one's comma ends it.
    const std::size_t room = rowids.find(',') + 1;
    std::string slice = "[";
    if (room > 0 && offset < static_cast<std::int64_t>(rowids.size() / room))
        slice += rowids.substr(static_cast<std::size_t>(offset) * room, static_cast<std::size_t>(limit) * room);
    if (slice.back() == ',') slice.pop_back();
    slice += ']';

    std::string out = "{\"tracks\":";
    if (slice == "[]") {
        out += "[]";
    } else {
        static const std::string page_sql = std::string(kSelect) +
                                            "INNER JOIN json_each(?1) j ON j.value = lt.rowid ORDER BY j.key";
        out += entity::record::select_json_list<entity::TrackDetails>(pool, page_sql, db::params(slice));
    }
    if (offset == 0) out += kept.substr(0, line);
    out += '}';
    return out;
}

std::vector<entity::FirstCharacterCount> title_first_characters(db::Pool& pool, std::int64_t library_id,
                                                                const TrackFilterSql& filters,
                                                                const TrackFilterExtras& extras, bool descending) {
    const std::string where = "WHERE lt.library_id = ?\n" + filters.like_clause + "\n" + filters.clauses;
    const std::string sql = "SELECT SUBSTR(lt.title_normalized, 1, 1) AS c, COUNT(*) AS n " + track_filter_join(where) +
                            where + "\nGROUP BY c ORDER BY c " + (descending ? "DESC" : "ASC");
    std::vector<db::Value> values{library_id};
    if (filters.like_pattern)
        for (int i = 0; i < 3; ++i) values.emplace_back(*filters.like_pattern);
    if (extras.genre) values.emplace_back(*extras.genre);
    std::vector<entity::FirstCharacterCount> out;
    for (const auto& row : pool.fetch_all(sql, values))
        out.push_back({row.get_opt_text("c").value_or(std::string()), row.get_int("n")});
    return out;
}

}  // namespace tavrelo::repository::library
