#include "repository/playlist/playlist_repository.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "entity/record/json_writer.hpp"
#include "entity/record/row_stream.hpp"
#include "helper/database/integer_rows.hpp"
#include "helper/database/row_view.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/memory/populate_ahead.hpp"
#include "helper/memory/scratch_text.hpp"
#include "repository/library/library_track_repository.hpp"

namespace tavrelo::repository::playlist {

namespace db = helper::database;

namespace {

// The 18 record columns with the stored count, for the statements that
// answer the row they wrote.
constexpr std::string_view kStoredColumns =
    "id, profil_id, library_id, name, description, color, icon, cover, track_count, duration, position, "
    "is_smart, is_mix, pinned, server_id, source_id, created_at, updated_at";

std::string live_columns() {
    return "id, profil_id, library_id, name, description, color, icon, cover, " + std::string(kPlaylistTrackCount) +
           ", duration, position, is_smart, is_mix, pinned, server_id, source_id, created_at, updated_at";
}

// The totals of the playlists `which` selects, counted from their items;
// `playlist` names the row's id inside the counts.
std::string recount_sql(std::string_view playlist, std::string_view which) {
    const std::string id(playlist);
    return "UPDATE playlists SET\n"
           "  track_count = (SELECT COUNT(*) FROM playlist_items WHERE playlist_id = " + id + "),\n"
           "  duration = CAST(COALESCE((SELECT SUM(lt.duration) FROM playlist_items pi\n"
           "      INNER JOIN library_tracks lt ON lt.id = pi.library_track_id WHERE pi.playlist_id = " + id +
           "), 0) AS INTEGER),\n"
           "  updated_at = CURRENT_TIMESTAMP\n"
           "WHERE " + std::string(which);
}

const std::string kRecount = recount_sql("?1", "id = ?1");

// The plain playlists a track measured again or gone from the library
// marked (the triggers of playlist_durations_stale) are counted again, as
// an added or removed item has them counted, before a read answers their
// rows. One read finds nothing marked; a busy database leaves the marks
// for the next read, which answers the stored figures meanwhile.
void recount_marked_playlists(db::Pool& pool) {
    if (!pool.fetch_optional("SELECT 1 AS marked FROM playlist_durations_stale LIMIT 1")) return;
    static const std::string recount =
        recount_sql("playlists.id", "is_smart = 0 AND id IN (SELECT playlist_id FROM playlist_durations_stale)");
    try {
        auto conn = pool.acquire();
        conn->transaction(
            [](db::Connection& c) {
                c.execute(recount);
                c.execute("DELETE FROM playlist_durations_stale");
            },
            true);
    } catch (const db::DatabaseError&) {
    }
}

constexpr std::string_view kInsertItem =
    "INSERT INTO playlist_items (playlist_id, library_track_id, sort_index) VALUES (?, ?, ?) "
    "RETURNING id, playlist_id, library_track_id, sort_index, created_at";

}  // namespace

std::optional<entity::Playlist> get_playlist_row(db::Pool& pool, std::int64_t id) {
    recount_marked_playlists(pool);
    const std::string sql = "SELECT " + live_columns() + " FROM playlists WHERE id = ?";
    auto row = pool.fetch_optional(sql, db::params(id));
    if (!row) return std::nullopt;
    return entity::record::from_row<entity::Playlist>(*row);
}

std::optional<std::string> get_playlist_rules(db::Pool& pool, std::int64_t id) {
    auto row = pool.fetch_optional("SELECT rules FROM playlists WHERE id = ? AND is_smart = 1", db::params(id));
    if (!row) return std::nullopt;
    return row->get_opt_text("rules");
}

entity::Playlist insert_playlist(db::Pool& pool, const NewPlaylist& p) {
    const std::string sql =
        "INSERT INTO playlists (profil_id, library_id, name, description, color, icon, cover, position, source_id) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING " +
        std::string(kStoredColumns);
    const db::Row row = pool.fetch_one(sql, db::params(p.profil_id, p.library_id, p.name, p.description, p.color,
                                                        p.icon, p.cover, p.position, p.source_id));
    return entity::record::from_row<entity::Playlist>(row);
}

std::optional<entity::Playlist> update_playlist_row(db::Pool& pool, std::int64_t id, std::string_view name,
                                                    const std::optional<std::string>& description,
                                                    std::string_view color, std::string_view icon) {
    const std::string sql =
        "UPDATE playlists SET name = ?, description = ?, color = ?, icon = ?, updated_at = CURRENT_TIMESTAMP "
        "WHERE id = ? RETURNING " +
        std::string(kStoredColumns);
    auto row = pool.fetch_optional(sql, db::params(name, description, color, icon, id));
    if (!row) return std::nullopt;
    return entity::record::from_row<entity::Playlist>(*row);
}

std::int64_t update_playlist_pinned(db::Pool& pool, std::int64_t id, bool pinned) {
    return pool.execute("UPDATE playlists SET pinned = ? WHERE id = ? AND is_mix = 0", db::params(pinned, id));
}

void set_playlist_remote(db::Pool& pool, std::int64_t id, std::int64_t server_id, std::string_view remote_id) {
    pool.execute("UPDATE playlists SET server_id = ?, remote_id = ? WHERE id = ?",
                 db::params(server_id, remote_id, id));
}


void recount_playlist_totals(db::Pool& pool, std::int64_t id) { pool.execute(kRecount, db::params(id)); }
void recount_playlist_totals(db::Connection& db, std::int64_t id) { db.execute(kRecount, db::params(id)); }

std::int64_t get_playlist_source_id(db::Pool& pool, std::int64_t id) {
    auto row = pool.fetch_optional("SELECT source_id FROM playlists WHERE id = ?", db::params(id));
    return row ? row->get_int("source_id") : 0;
}

std::vector<entity::Playlist> list_playlists(db::Pool& pool, std::int64_t profil_id,
                                             std::optional<std::int64_t> source_id) {
    recount_marked_playlists(pool);
    std::string sql = "SELECT " + live_columns() + " FROM playlists WHERE profil_id = ?";
    std::vector<db::Value> values = db::params(profil_id);
    if (source_id) {
        sql += " AND source_id = ?";
        values.push_back(*source_id);
    } else {
        sql += " AND (source_id = 0 OR source_id IN (SELECT id FROM media_servers WHERE enabled = 1))";
    }
    sql += " ORDER BY position ASC, id DESC";
    return entity::record::from_rows<entity::Playlist>(pool.fetch_all(sql, values));
}

std::optional<RemoteRef> playlist_remote_ref(db::Pool& pool, std::int64_t id) {
    auto row = pool.fetch_optional("SELECT server_id, remote_id FROM playlists WHERE id = ?", db::params(id));
    if (!row) return std::nullopt;
    auto server = row->get_opt_int("server_id");
    auto remote = row->get_opt_text("remote_id");
    if (!server || !remote) return std::nullopt;
    return RemoteRef{*server, *remote};
}

void set_playlist_track_count(db::Pool& pool, std::int64_t id, std::int64_t count) {
    pool.execute("UPDATE playlists SET track_count = ? WHERE id = ?", db::params(count, id));
}

std::int64_t insert_smart_playlist(db::Pool& pool, const NewSmartPlaylist& p) {
    return pool
        .fetch_one(
            "INSERT INTO playlists (profil_id, name, color, icon, is_smart, rules, is_mix, pinned, source_id) "
            "VALUES (?, ?, ?, ?, 1, ?, ?, ?, ?) RETURNING id",
            db::params(p.profil_id, p.name, p.color, p.icon, p.rules, p.is_mix, p.pinned, p.source_id))
        .get_int("id");
}

void update_smart_playlist_row(db::Pool& pool, std::int64_t id, const std::optional<std::string>& name,
                               const std::optional<std::string>& color, const std::optional<std::string>& icon,
                               std::string_view rules) {
    pool.execute(
        "UPDATE playlists SET name = COALESCE(?, name), color = COALESCE(?, color), icon = COALESCE(?, icon), "
        "rules = ?, is_smart = 1, updated_at = CURRENT_TIMESTAMP WHERE id = ?",
        db::params(name, color, icon, rules, id));
}

void set_playlist_position(db::Connection& db, std::int64_t position, std::int64_t playlist_id,
                           std::int64_t profil_id) {
    db.execute("UPDATE playlists SET position = ? WHERE id = ? AND profil_id = ?",
               db::params(position, playlist_id, profil_id));
}

std::int64_t delete_playlist_row(db::Pool& pool, std::int64_t id) {
    return pool.execute("DELETE FROM playlists WHERE id = ?", db::params(id));
}

std::optional<std::string> first_track_of_file(db::Pool& pool, std::string_view file_id) {
    auto row = pool.fetch_optional("SELECT id FROM library_tracks WHERE file_id = ? LIMIT 1", db::params(file_id));
    if (!row) return std::nullopt;
    return row->get_text("id");
}

std::optional<std::int64_t> track_source_id(db::Pool& pool, std::string_view track_id) {
    auto row = pool.fetch_optional(
        "SELECT COALESCE(l.server_id, 0) AS source FROM library_tracks lt JOIN library l ON l.id = lt.library_id "
        "WHERE lt.id = ?",
        db::params(track_id));
    if (!row) return std::nullopt;
    return row->get_int("source");
}

std::int64_t next_sort_index(db::Pool& pool, std::int64_t playlist_id) {
    return pool
        .fetch_one("SELECT COALESCE(MAX(sort_index), -1) + 1 AS next FROM playlist_items WHERE playlist_id = ?",
                   db::params(playlist_id))
        .get_int("next");
}

entity::PlaylistItem insert_playlist_item(db::Pool& pool, std::int64_t playlist_id, std::string_view track_id,
                                          std::int64_t sort_index) {
    return entity::record::from_row<entity::PlaylistItem>(
        pool.fetch_one(kInsertItem, db::params(playlist_id, track_id, sort_index)));
}

entity::PlaylistItem insert_playlist_item(db::Connection& db, std::int64_t playlist_id, std::string_view track_id,
                                          std::int64_t sort_index) {
    return entity::record::from_row<entity::PlaylistItem>(
        db.fetch_one(kInsertItem, db::params(playlist_id, track_id, sort_index)));
}

void for_each_local_track_path(db::Pool& pool, std::int64_t profil_id,
                               const std::function<void(std::string_view path, std::string_view id)>& on_track) {
    auto conn = pool.acquire();
    db::for_each_view(*conn,
                      "SELECT lf.path AS path, lt.id AS id FROM library_files lf\n"
                      "INNER JOIN library_tracks lt ON lt.file_id = lf.id\n"
                      "INNER JOIN library l ON l.id = lf.library_id\n"
                      "WHERE l.profil_id = ? AND l.server_id IS NULL",
                      db::params(profil_id), [&](const db::RowView& row) {
                          on_track(row.text(0), row.text(1));
                          return true;
                      });
}

std::vector<std::string> list_playlist_names_lower(db::Pool& pool, std::int64_t profil_id) {
    std::vector<std::string> out;
    for (const db::Row& row : pool.fetch_all("SELECT lower(name) AS name FROM playlists WHERE profil_id = ?",
                                             db::params(profil_id)))
        out.push_back(row.get_text("name"));
    return out;
}

std::optional<entity::PlaylistItem> get_playlist_item(db::Pool& pool, std::int64_t item_id) {
    auto row = pool.fetch_optional(
        "SELECT id, playlist_id, library_track_id, sort_index, created_at FROM playlist_items WHERE id = ?",
        db::params(item_id));
    if (!row) return std::nullopt;
    return entity::record::from_row<entity::PlaylistItem>(*row);
}

void delete_playlist_item(db::Pool& pool, std::int64_t item_id) {
    pool.execute("DELETE FROM playlist_items WHERE id = ?", db::params(item_id));
}

namespace {

constexpr std::string_view kItemTrackColumns =
    "SELECT pi.id AS playlist_item_id, pi.playlist_id, pi.sort_index, lt.id AS library_track_id, lt.title,\n"
    "  lt.duration, COALESCE(lt.play_count, 0) AS play_count, lt.track_number, lt.disc_number,\n"
    "  la.id AS album_id, la.title AS album_title, ar.id AS artist_id, ar.name AS artist_name, lf.path,\n"
    "  lc.thumbnail_path\n";
constexpr std::string_view kItemTrackJoins =
    "LEFT JOIN library_files lf ON lf.id = lt.file_id\n"
    "LEFT JOIN library_cache lc ON lc.id = lt.cache_id\n"
    "LEFT JOIN library_albums la ON la.id = lt.library_album_id\n"
    "LEFT JOIN artists ar ON ar.id = lt.artist_id\n";

std::string item_tracks_sql() {
    return std::string(kItemTrackColumns) +
           "FROM playlist_items pi\n"
           "INNER JOIN library_tracks lt ON lt.id = pi.library_track_id\n" +
           std::string(kItemTrackJoins) + "WHERE pi.playlist_id = ?\nORDER BY pi.sort_index ASC, pi.id ASC";
}

// ---- long playlists as JSON text ----
//
// A playlist's tracks lie all over the track, file and tag tables, and
// joined in playlist order every row costs a look-up at a random place of
// each: on a large library that is one page read per table per row, most of
// them missed by the page cache. So the items are read first (an index walk
// of the playlist's places that also gives each item's id, place number and
// track rowid), then the tracks are joined in rowid order, where the pages
// of the track, file and tag tables follow one another (rows imported
// together lie together in all three), from that list held in memory
// (integer_rows), and each row's text is put back in its playlist place,
// which the list hands back with the row. The item's own columns come from
// the list too: looking each item up again by its track cost a third of the
// whole read. Both reads share one read transaction.

constexpr std::string_view kItemOrderSql =
    "SELECT lt.rowid AS track_row, pi.id AS item_id, pi.sort_index AS sort_index\n"
    "FROM playlist_items pi\n"
    "INNER JOIN library_tracks lt ON lt.id = pi.library_track_id\n"
    "WHERE pi.playlist_id = ?1\n"
    "ORDER BY pi.sort_index ASC, pi.id ASC\n"
    "LIMIT ?2 OFFSET ?3";

// The head of the rowid-ordered reads: the list's rows are (track rowid,
// item id, place number, playlist place), walked in list order (CROSS JOIN
// keeps the list outside); the first parameter is the list's token.
constexpr std::string_view kRowidWalk = "FROM integer_rows(?1) r\nCROSS JOIN library_tracks lt\n";
constexpr std::string_view kRowidMatch = "WHERE lt.rowid = r.c0";
constexpr std::string_view kWalkPlaceColumn = "place";

std::string item_tracks_by_rowid_sql() {
    // The item's columns as the list gives them, then the track's own as the
    // playlist-order statement reads them.
    constexpr std::string_view item_head =
        "SELECT pi.id AS playlist_item_id, pi.playlist_id, pi.sort_index, lt.id AS library_track_id,";
    if (!kItemTrackColumns.starts_with(item_head)) throw std::logic_error("the item columns no longer start as read");
    return "SELECT r.c1 AS playlist_item_id, ?2 AS playlist_id, r.c2 AS sort_index, lt.id AS library_track_id," +
           std::string(kItemTrackColumns.substr(item_head.size())) + "  , r.c3 AS place\n" +
           std::string(kRowidWalk) + std::string(kItemTrackJoins) + std::string(kRowidMatch);
}

std::string item_track_views_by_rowid_sql() {
    // The track list's own joins after its first line, so the two forms
    // cannot drift apart.
    constexpr std::string_view head = "FROM library_tracks lt\n";
    const std::string_view joins = library::kTrackListJoin;
    if (!joins.starts_with(head)) throw std::logic_error("the track list's joins no longer start from the tracks");
    return library::track_list_columns(true) + "  , r.c3 AS place\n" + std::string(kRowidWalk) +
           std::string(joins.substr(head.size())) + std::string(kRowidMatch);
}

// An answer from this size up has its pages backed while its rows are read.
constexpr std::size_t kPopulatedAnswerBytes = std::size_t{1} << 20;

// A list of at most this many places in rowid order is written straight
// into its answer (a few hundred kilobytes at most).
constexpr std::size_t kDirectPlaces = 1000;

// The playlist's rows as a JSON array of `Record`: `sql` reads them in
// rowid order from the list (first parameter) and, when `bind_playlist`,
// the playlist id (second); its last column, `place`, is the row's place.
template <class Record>
std::string playlist_rows_json(db::Pool& pool, const std::string& sql, std::int64_t playlist_id, bool bind_playlist,
                               PlaceSlice slice = {}) {
    auto conn = pool.acquire();
    return conn->transaction([&](db::Connection& c) {
        // The items' index walks the places in order: a first screen reads
        // its own rows, not the whole playlist's.
        constexpr std::size_t kWidth = 4;
        std::vector<std::int64_t> list;
        db::for_each_view(c, kItemOrderSql, db::params(playlist_id, slice.limit.value_or(-1), slice.offset),
                          [&](const db::RowView& row) {
                              for (int column = 0; column < 3; ++column) {
                                  const auto value = row.integer(column);
                                  if (!value)
                                      throw db::DatabaseError(db::decode_error_text(
                                          row.name(column), "an item's track row, id and place are integers"));
                                  list.push_back(*value);
                              }
                              list.push_back(static_cast<std::int64_t>(list.size() / kWidth));
                              return true;
                          });
        const std::size_t places = list.size() / kWidth;
        // Whether the places already lie in rowid order (a playlist made in
        // import order, the first screen of most).
        bool rowid_order = true;
        for (std::size_t i = kWidth; i < list.size() && rowid_order; i += kWidth)
            rowid_order = list[i - kWidth] < list[i];
        if (!rowid_order) {
            // Sorted by track rowid, each row carried whole.
            std::vector<std::array<std::int64_t, kWidth>> rows(places);
            for (std::size_t i = 0; i < places; ++i)
                std::copy_n(list.begin() + static_cast<std::ptrdiff_t>(i * kWidth), kWidth, rows[i].begin());
            std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; });
            for (std::size_t i = 0; i < places; ++i)
                std::copy_n(rows[i].begin(), kWidth, list.begin() + static_cast<std::ptrdiff_t>(i * kWidth));
        }
        const db::IntegerRows walk(std::move(list), kWidth);

        // Each record's text, one after the other in rowid order; `spans`
        // says where each place's lies. These texts are written into the
        // storage the last long read left, then copied once into their
        // places in the answer, the one text in fresh memory, whose pages
        // the kernel backs meanwhile on a thread of its own. Grown by
        // doubling, tens of megabytes would be copied whole at each step:
        // once a few rows show their mean size both texts are reserved.
        constexpr std::size_t kSampleRows = 32;
        // With room for the few bytes the shell writes around an answer,
        // so that it need not copy it.
        constexpr std::size_t kWrapRoom = 64;
        //
        // A short list already in rowid order is written straight into the
        // answer, its rows coming in place order, comma after comma: a first
        // screen then pays neither for the kept storage nor for the copy.
        // Should a row come before one already written, the answer is put
        // together from the spans as for any other list.
        const bool direct = rowid_order && places <= kDirectPlaces;
        std::optional<helper::memory::ScratchText> scratch;
        std::string out;
        if (!direct) scratch.emplace();
        std::string& texts = direct ? out : scratch->text();
        if (direct) texts += '[';
        std::size_t last_place = 0;
        bool in_order = direct;
        std::optional<helper::memory::PopulatedAhead> out_pages;  // ends before `out`
        std::vector<std::pair<std::size_t, std::size_t>> spans(places, {0, std::string::npos});
        std::size_t read = 0;
        std::vector<db::Value> values{db::Value(walk.token())};
        if (bind_playlist) values.emplace_back(playlist_id);
        // Each row is written straight from the statement: making its
        // record first cost as much again as writing it.
        int place_at = -1;
        entity::record::for_each_record_json<Record>(c, sql, values, [&](const db::RowView& row, const auto& write) {
            if (place_at < 0) {
                place_at = row.column_count() - 1;
                if (place_at < 0 || row.name(place_at) != kWalkPlaceColumn)
                    throw db::DatabaseError("no column found for name: " + std::string(kWalkPlaceColumn));
            }
            const auto place = row.integer(place_at);
            if (!place || *place < 0 || static_cast<std::size_t>(*place) >= places) return true;
            const auto at = static_cast<std::size_t>(*place);
            if (in_order && read > 0) {
                if (at == last_place) texts.resize(spans[at].first);  // the same place again: its last row stands
                else if (at < last_place) in_order = false;
                else texts += ',';
            }
            last_place = at;
            const std::size_t from = texts.size();
            entity::record::JsonWriter writer(texts);
            write(writer);
            // A track the joins yield twice keeps its last row, as a record
            // read again over its place would.
            spans[at] = {from, texts.size() - from};
            if (++read == kSampleRows && places > kSampleRows) {
                const std::size_t expected = texts.size() / kSampleRows * places * 21 / 20 + 4096;
                if (!direct) texts.reserve(expected);
                out.reserve(expected + places + 2 + kWrapRoom);
                if (!direct && out.capacity() >= kPopulatedAnswerBytes) out_pages.emplace(out.data(), out.capacity());
            }
            return true;
        });

        if (in_order) {
            out.reserve(out.size() + 1 + kWrapRoom);
            out += ']';
            return out;
        }
        // Rows out of place order in a direct answer: it is made again from
        // their spans.
        std::string written;
        if (direct) written.swap(out);
        const std::string& source = direct ? written : texts;
        if (out_pages) out_pages->wait();
        out.reserve(source.size() + places + 2 + kWrapRoom);
        out += '[';
        for (const auto& [from, size] : spans) {
            if (size == std::string::npos) continue;
            if (out.size() > 1) out += ',';
            out.append(source, from, size);
        }
        out += ']';
        return out;
    });
}

}  // namespace

std::vector<entity::PlaylistTrack> list_playlist_item_tracks(db::Pool& pool, std::int64_t playlist_id) {
    static const std::string sql = item_tracks_sql();
    return entity::record::from_rows<entity::PlaylistTrack>(pool.fetch_all(sql, db::params(playlist_id)));
}

std::string playlist_item_tracks_json(db::Pool& pool, std::int64_t playlist_id) {
    static const std::string sql = item_tracks_by_rowid_sql();
    return playlist_rows_json<entity::PlaylistTrack>(pool, sql, playlist_id, true);
}

std::optional<SmartMode> get_smart_playlist_mode(db::Pool& pool, std::int64_t id) {
    auto row = pool.fetch_optional("SELECT rules, is_mix FROM playlists WHERE id = ? AND is_smart = 1", db::params(id));
    if (!row) return std::nullopt;
    return SmartMode{row->get_opt_text("rules"), row->get_int("is_mix") != 0};
}

std::string playlist_track_views_json(db::Pool& pool, std::int64_t playlist_id, PlaceSlice slice) {
    static const std::string sql = item_track_views_by_rowid_sql();
    return playlist_rows_json<entity::TrackListView>(pool, sql, playlist_id, false, slice);
}

std::vector<entity::TrackListView> select_tracks_by_paths(db::Pool& pool, const std::vector<std::string>& paths) {
    if (paths.empty()) return {};
    std::string sql = library::track_list_columns(true) + std::string(library::kTrackListJoin) + "WHERE lf.path IN (";
    std::vector<db::Value> values;
    values.reserve(paths.size());
    for (const std::string& path : paths) {
        sql += values.empty() ? "?" : ",?";
        values.emplace_back(path);
    }
    sql += ')';
    return entity::record::from_rows<entity::TrackListView>(pool.fetch_all(sql, values));
}

}  // namespace tavrelo::repository::playlist
