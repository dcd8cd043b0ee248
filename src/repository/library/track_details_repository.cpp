#include "repository/library/track_details_repository.hpp"

#include "entity/record/json_writer.hpp"
#include "entity/record/record.hpp"
#include "entity/record/row_stream.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <variant>

#include "helper/database/row_view.hpp"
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

// The artist a page names: its artist id, or the id of its row in this
// library (a single track's read carries only that one), taken back to the
// artist's own id the tracks and albums are linked by.
std::string artist_key(db::Pool& pool, std::int64_t library_id, std::string_view id) {
    auto row = pool.fetch_optional("SELECT artist_id FROM library_artists WHERE id = ?1 AND library_id = ?2 AND artist_id IS NOT NULL",
                                   db::params(id, library_id));
    return row ? row->get_text("artist_id") : std::string(id);
}

}  // namespace

std::string_view track_details_select() { return kSelect; }

std::string tracks_by_artist_json(db::Pool& pool, std::int64_t library_id, std::string_view artist_id) {
    static const std::string where =
        "WHERE lt.library_id = ?1 AND lt.id IN (SELECT id FROM library_tracks WHERE artist_id = ?2 AND library_id = ?1 "
        "UNION SELECT library_track_id FROM library_track_artists WHERE artist_id = ?2 AND library_id = ?1) "
        "ORDER BY la.title, lt.disc_number, lt.track_number";
    return details_json(pool, where, db::params(library_id, artist_key(pool, library_id, artist_id)));
}

std::vector<entity::TrackDetails> tracks_by_artist_page(db::Pool& pool, std::int64_t library_id,
                                                        std::string_view artist_id, std::int64_t limit,
                                                        std::int64_t offset) {
    static const std::string sql =
        "SELECT DISTINCT " + std::string(kSelect.substr(7)) +
        "WHERE lt.library_id = ?1 AND (lt.artist_id = ?2 OR lt.id IN (SELECT lta.library_track_id FROM "
        "library_track_artists lta WHERE lta.artist_id = ?2)) ORDER BY la.title, lt.disc_number, lt.track_number "
        "LIMIT ?3 OFFSET ?4";
    return entity::record::select_records<entity::TrackDetails>(
        pool, sql, db::params(library_id, artist_key(pool, library_id, artist_id), limit, offset));
}

std::int64_t count_tracks_by_artist(db::Pool& pool, std::int64_t library_id, std::string_view artist_id) {
    return pool
        .fetch_one("SELECT COUNT(DISTINCT lt.id) AS n FROM library_tracks lt WHERE lt.library_id = ?1 AND "
                   "(lt.artist_id = ?2 OR lt.id IN (SELECT lta.library_track_id FROM library_track_artists lta "
                   "WHERE lta.artist_id = ?2))",
                   db::params(library_id, artist_key(pool, library_id, artist_id)))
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
    return from_rows<entity::LibraryAlbum>(
        pool.fetch_all(sql, db::params(library_id, artist_key(pool, library_id, artist_id), true)));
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
    return from_rows<entity::ArtistSummary>(
        pool.fetch_all(sql, db::params(library_id, artist_key(pool, library_id, artist_id), limit)));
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
// statistics the planner would rather read the cache by its rowid). The
// rows come in no order: they are sorted here, on their keys, which costs
// a fraction of SQLite's sorter over the same rows.
constexpr std::string_view kYearsPick =
    "SELECT lt.rowid, COALESCE(NULLIF(CAST(substr(lc.year, 1, 4) AS INTEGER), 0), la.year, 0), la.title, la.id, "
    "COALESCE(lt.disc_number, lc.disc_number, 1), COALESCE(lt.track_number, lc.track_number), lt.artist_id, "
    "lt.created_at, CAST(COALESCE(lt.duration, lc.duration) AS REAL), lc.year\n"
    "FROM library_albums la CROSS JOIN library_tracks lt ON lt.library_album_id = la.id\n"
    "LEFT JOIN library_cache lc INDEXED BY idx_lc_years_page ON lc.id = lt.cache_id\n"
    "WHERE la.year BETWEEN ?2 AND ?3 AND lt.library_id = ?1\n"
    "UNION ALL\n"
    "SELECT lt.rowid, COALESCE(NULLIF(CAST(substr(lc.year, 1, 4) AS INTEGER), 0), 0), NULL, NULL, "
    "COALESCE(lt.disc_number, lc.disc_number, 1), COALESCE(lt.track_number, lc.track_number), lt.artist_id, "
    "lt.created_at, CAST(COALESCE(lt.duration, lc.duration) AS REAL), lc.year\n"
    "FROM library_tracks lt CROSS JOIN library_cache lc INDEXED BY idx_lc_years_page ON lc.id = lt.cache_id\n"
    "WHERE lt.library_album_id IS NULL AND lt.library_id = ?1 "
    "AND CAST(substr(lc.year, 1, 4) AS INTEGER) BETWEEN ?2 AND ?3\n"
    "UNION ALL\n"
    "SELECT lt.rowid, COALESCE(NULLIF(CAST(substr(lc.year, 1, 4) AS INTEGER), 0), 0), la.title, la.id, "
    "COALESCE(lt.disc_number, lc.disc_number, 1), COALESCE(lt.track_number, lc.track_number), lt.artist_id, "
    "lt.created_at, CAST(COALESCE(lt.duration, lc.duration) AS REAL), lc.year\n"
    "FROM library_albums la CROSS JOIN library_tracks lt ON lt.library_album_id = la.id\n"
    "CROSS JOIN library_cache lc INDEXED BY idx_lc_years_page ON lc.id = lt.cache_id\n"
    "WHERE la.year IS NULL AND lt.library_id = ?1 AND CAST(substr(lc.year, 1, 4) AS INTEGER) BETWEEN ?2 AND ?3";

constexpr std::array<std::string_view, 4> kYearsSortKeys{"title", "artist", "year", "created_at"};

// A value as SQLite orders it: NULL, then numbers (integers and reals by
// value), then texts (bytes, or ASCII letters folded for NOCASE), then
// blobs. Texts and blobs lie in the pass's arena.
struct YearsSortValue {
    enum Kind : std::uint8_t { null, number, text, blob } kind = null;
    bool integral = true;
    std::int64_t i = 0;
    double r = 0;
    std::uint32_t at = 0, size = 0;
};

struct YearsSortRow {
    std::int64_t rowid = 0;
    YearsSortValue year_key, album_title, album_id, disc, number, column;
    std::uint32_t album_rank = 0;  // the album's place in (title, id) order; 0 for none
    std::uint32_t artist_rank = 0;  // the artist's name's place in NOCASE order (the artist sort)
    std::uint32_t artist_at = 0, artist_size = 0;
    bool has_artist = false;
    double duration = 0;
};

class YearsSortArena {
public:
    YearsSortValue value(const db::RowView& row, int column) {
        YearsSortValue v;
        switch (row.storage(column)) {
            case db::StorageClass::Null: break;
            case db::StorageClass::Integer:
                v.kind = YearsSortValue::number;
                v.i = *row.integer(column);
                break;
            case db::StorageClass::Real:
                v.kind = YearsSortValue::number;
                v.integral = false;
                v.r = *row.real(column);
                break;
            case db::StorageClass::Text: {
                v.kind = YearsSortValue::text;
                std::tie(v.at, v.size) = keep(row.text(column));
                break;
            }
            case db::StorageClass::Blob: {
                v.kind = YearsSortValue::blob;
                const db::Column c = row.column(column);
                const auto& bytes = std::get<db::Blob>(c.value);
                std::tie(v.at, v.size) =
                    keep(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
                break;
            }
        }
        return v;
    }
    std::pair<std::uint32_t, std::uint32_t> keep(std::string_view text) {
        const auto at = static_cast<std::uint32_t>(bytes_.size());
        bytes_.append(text);
        return {at, static_cast<std::uint32_t>(text.size())};
    }
    std::string_view view(std::uint32_t at, std::uint32_t size) const { return std::string_view(bytes_).substr(at, size); }
    std::string_view view(const YearsSortValue& v) const { return view(v.at, v.size); }

    // SQLite's order of two values (BINARY, or NOCASE when `nocase`).
    int compare(const YearsSortValue& a, const YearsSortValue& b, bool nocase = false) const {
        if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
        switch (a.kind) {
            case YearsSortValue::null: return 0;
            case YearsSortValue::number:
                if (a.integral && b.integral) return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
                else {
                    const long double x = a.integral ? static_cast<long double>(a.i) : a.r;
                    const long double y = b.integral ? static_cast<long double>(b.i) : b.r;
                    return x < y ? -1 : x > y ? 1 : 0;
                }
            case YearsSortValue::text:
                if (nocase) return compare_nocase(view(a), view(b));
                [[fallthrough]];
            case YearsSortValue::blob: {
                const int c = view(a).compare(view(b));
                return c < 0 ? -1 : c > 0 ? 1 : 0;
            }
        }
        return 0;
    }

private:
    // NOCASE folds the 26 ASCII letters only, over the shorter length;
    // then the shorter text first.
    static int compare_nocase(std::string_view a, std::string_view b) {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t k = 0; k < n; ++k) {
            const auto fold = [](char ch) {
                const auto u = static_cast<unsigned char>(ch);
                return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + 32) : u;
            };
            const unsigned char x = fold(a[k]), y = fold(b[k]);
            if (x != y) return x < y ? -1 : 1;
        }
        return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
    }

    std::string bytes_;
};

// The page's own order: the track's year (its tag's first four digits,
// else its album's) most recent first, then album by album as the whole
// list reads; its exact reverse is the descending one. The other orders
// sort on their column, empty values last in both directions, the page's
// own order (ascending) breaking ties.
bool years_page_before(const YearsSortArena& arena, const std::string& key, bool descending, const YearsSortRow& a,
                       const YearsSortRow& b) {
    const auto own = [&](const YearsSortRow& x, const YearsSortRow& y) {
        if (int c = arena.compare(y.year_key, x.year_key)) return c;
        if (x.album_rank != y.album_rank) return x.album_rank < y.album_rank ? -1 : 1;
        if (int c = arena.compare(x.disc, y.disc)) return c;
        if (int c = arena.compare(x.number, y.number)) return c;
        return x.rowid < y.rowid ? -1 : x.rowid > y.rowid ? 1 : 0;
    };
    if (key == "title") return descending ? own(b, a) < 0 : own(a, b) < 0;
    const auto empty = [&](const YearsSortValue& v) {
        return v.kind == YearsSortValue::null || (v.kind == YearsSortValue::text && v.size == 0);
    };
    if (const bool ea = empty(a.column), eb = empty(b.column); ea != eb) return eb;
    if (key == "artist") {
        if (a.artist_rank != b.artist_rank) return descending ? a.artist_rank > b.artist_rank : a.artist_rank < b.artist_rank;
    } else if (int c = arena.compare(a.column, b.column)) {
        return descending ? c > 0 : c < 0;
    }
    return own(a, b) < 0;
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
    // array's text as it stands. The orders made last are kept, up to
    // kKeptYearsOrders of them.
    const std::string name = "years_page\n" + std::to_string(query.first) + "\n" + std::to_string(query.last) + "\n" +
                             query.sort_by + (query.descending ? "\ndesc" : "\nasc");
    bool made = false;
    const KeptText kept_text = kept_library_text(pool, name, query.library_id, KeptUntil::shape_change, [&] {
        // The rows are read once; the totals are counted from them.
        YearsSortArena arena;
        std::vector<YearsSortRow> rows;
        std::map<std::string, std::int64_t, std::less<>> shares;
        std::optional<std::pair<YearsSortValue, YearsSortValue>> last_album;
        auto last_share = shares.end();
        {
            auto conn = pool.acquire();
            db::for_each_view(*conn, kYearsPick, db::params(query.library_id, query.first, query.last),
                              [&](const db::RowView& row) {
                                  YearsSortRow r;
                                  r.rowid = row.integer(0).value_or(0);
                                  r.year_key = arena.value(row, 1);
                                  // An album's tracks come one after another:
                                  // its title and id are kept once.
                                  if (last_album && row.storage(3) == db::StorageClass::Text &&
                                      arena.view(last_album->second) == row.text(3)) {
                                      r.album_title = last_album->first;
                                      r.album_id = last_album->second;
                                  } else {
                                      r.album_title = arena.value(row, 2);
                                      r.album_id = arena.value(row, 3);
                                      if (r.album_id.kind == YearsSortValue::text) last_album.emplace(r.album_title, r.album_id);
                                  }
                                  r.disc = arena.value(row, 4);
                                  r.number = arena.value(row, 5);
                                  if (row.storage(6) == db::StorageClass::Text) {
                                      const std::string_view artist = row.text(6);
                                      r.has_artist = true;
                                      std::tie(r.artist_at, r.artist_size) = arena.keep(artist);
                                      // An album's tracks are mostly one artist's.
                                      if (!artist.empty()) {
                                          if (last_share == shares.end() || last_share->first != artist) {
                                              last_share = shares.find(artist);
                                              if (last_share == shares.end())
                                                  last_share = shares.emplace(std::string(artist), 0).first;
                                          }
                                          ++last_share->second;
                                      }
                                  }
                                  if (query.sort_by == "year") r.column = arena.value(row, 9);
                                  else if (query.sort_by == "created_at") r.column = arena.value(row, 7);
                                  r.duration = row.real(8).value_or(0.0);
                                  rows.push_back(r);
                                  return true;
                              });
        }
        if (query.sort_by == "artist") {
            // Each artist's name read once, not once per track.
            std::string ids = "[";
            for (const auto& [artist, n] : shares) {
                if (ids.size() > 1) ids += ',';
                entity::record::append_json_string(ids, artist);
            }
            ids += ']';
            // Each artist's name and its place in NOCASE order.
            std::map<std::string, std::pair<YearsSortValue, std::uint32_t>, std::less<>> names;
            {
                auto conn = pool.acquire();
                db::for_each_view(*conn,
                                  "SELECT a.id, a.name FROM json_each(?1) j CROSS JOIN artists a ON a.id = j.value",
                                  db::params(ids), [&](const db::RowView& row) {
                                      names.emplace(std::string(row.text(0)), std::pair{arena.value(row, 1), 0u});
                                      return true;
                                  });
            }
            // Each name's place in NOCASE order, found once (names equal
            // but for case share it): the rows' sort then compares two
            // numbers instead of two texts each.
            std::vector<std::pair<YearsSortValue, std::uint32_t>*> ranked;
            for (auto& [id, named] : names) ranked.push_back(&named);
            std::sort(ranked.begin(), ranked.end(),
                      [&](const auto* a, const auto* b) { return arena.compare(a->first, b->first, true) < 0; });
            std::uint32_t rank = 0;
            for (std::size_t k = 0; k < ranked.size(); ++k) {
                if (k == 0 || arena.compare(ranked[k - 1]->first, ranked[k]->first, true) != 0) ++rank;
                ranked[k]->second = rank;
            }
            for (auto& r : rows)
                if (r.has_artist)
                    if (auto it = names.find(arena.view(r.artist_at, r.artist_size)); it != names.end()) {
                        r.column = it->second.first;
                        r.artist_rank = it->second.second;
                    }
        }
        // Each album's place in (title, id) order, found once: the rows'
        // sort then compares two numbers instead of two texts each.
        {
            std::unordered_map<std::string_view, std::uint32_t> albums;
            std::vector<const YearsSortRow*> firsts;
            for (const auto& r : rows)
                if (r.album_id.kind != YearsSortValue::null && albums.emplace(arena.view(r.album_id), 0).second)
                    firsts.push_back(&r);
            std::sort(firsts.begin(), firsts.end(), [&](const YearsSortRow* a, const YearsSortRow* b) {
                if (int c = arena.compare(a->album_title, b->album_title)) return c < 0;
                return arena.compare(a->album_id, b->album_id) < 0;
            });
            for (std::size_t k = 0; k < firsts.size(); ++k)
                albums[arena.view(firsts[k]->album_id)] = static_cast<std::uint32_t>(k + 1);
            for (auto& r : rows)
                if (r.album_id.kind != YearsSortValue::null) r.album_rank = albums[arena.view(r.album_id)];
        }
        std::sort(rows.begin(), rows.end(), [&](const YearsSortRow& a, const YearsSortRow& b) {
            return years_page_before(arena, query.sort_by, query.descending, a, b);
        });
        double seconds = 0;
        for (const auto& r : rows) seconds += r.duration;  // in the list's order, as it was summed before
        std::string summary = ",\"total\":" + std::to_string(rows.size()) +
                              ",\"duration\":" + entity::record::format_real(seconds) + ",\"artists\":[";
        for (const auto& [artist, n] : shares) {
            if (summary.back() != '[') summary += ',';
            summary += "{\"id\":";
            entity::record::append_json_string(summary, artist);
            summary += ",\"tracks\":" + std::to_string(n) + "}";
        }
        summary += ']';
        std::size_t width = 1;
        for (const auto& r : rows) width = std::max(width, std::to_string(r.rowid).size());
        std::string text = summary + "\n";
        text.reserve(text.size() + rows.size() * (width + 1));
        for (const auto& r : rows) {
            const std::string digits = std::to_string(r.rowid);
            text.append(width - digits.size(), ' ');
            text += digits;
            text += ',';
        }
        made = true;
        return text;
    });
    if (made) forget_kept_lists_beyond(pool, "years_page\n", kKeptYearsOrders, query.library_id);
    const std::string& kept = *kept_text;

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
                                                                const std::optional<std::string>& filter,
                                                                TrackFilterSql filters,
                                                                const TrackFilterExtras& extras, bool descending) {
    choose_track_filter_plan(pool, filters);
    if (reads_text_filter_hits(filter, filters)) {
        // The hits the page read (held), counted over the library's title
        // keys in their covering index, not through a statement that walks
        // the tracks and tests each against the index.
        const auto hits = text_filter_hits(pool, library_id, *filter);
        // One flag a rowid up to the last hit's: a test of each of the
        // library's tracks costs a load.
        std::vector<bool> hit(hits->empty() ? 0 : static_cast<std::size_t>(hits->back()) + 1);
        for (const std::int64_t r : *hits)
            if (r >= 0) hit[static_cast<std::size_t>(r)] = true;
        std::map<std::string, std::int64_t, std::less<>> counts;  // bytewise, as SQLite's BINARY
        auto conn = pool.acquire();
        conn->for_each_view("SELECT lt.rowid, SUBSTR(lt.title_normalized, 1, 1) FROM library_tracks lt "
                            "WHERE lt.library_id = ?1",
                            db::params(library_id), [&](const db::RowView& row) {
                                const std::int64_t r = row.integer(0).value_or(-1);
                                if (r < 0 || static_cast<std::size_t>(r) >= hit.size() ||
                                    !hit[static_cast<std::size_t>(r)])
                                    return true;
                                const std::string_view c = row.text(1);
                                if (auto it = counts.find(c); it != counts.end()) ++it->second;
                                else counts.emplace(std::string(c), 1);
                                return true;
                            });
        std::vector<entity::FirstCharacterCount> out;
        for (const auto& [c, n] : counts) out.push_back({c, n});
        if (descending) std::reverse(out.begin(), out.end());
        return out;
    }
    const std::string where = track_filter_where(filters);
    const std::string sql = "SELECT SUBSTR(lt.title_normalized, 1, 1) AS c, COUNT(*) AS n " + track_filter_join(where) +
                            where + "\nGROUP BY c ORDER BY c " + (descending ? "DESC" : "ASC");
    std::vector<db::Value> values{library_id};
    for (const auto& value : filters.text_values) values.emplace_back(value);
    if (extras.genre) values.emplace_back(*extras.genre);
    std::vector<entity::FirstCharacterCount> out;
    for (const auto& row : pool.fetch_all(sql, values))
        out.push_back({row.get_opt_text("c").value_or(std::string()), row.get_int("n")});
    return out;
}

}  // namespace tavrelo::repository::library
