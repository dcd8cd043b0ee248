#include "repository/library/kept_list_upkeep.hpp"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <stdexcept>
#include <utility>

#include <boost/json.hpp>

#include "entity/record/json_writer.hpp"
#include "repository/library/library_artist_repository.hpp"
#include "repository/library/library_track_repository.hpp"
#include "repository/library/track_tally_repository.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;

namespace {

std::atomic<bool> g_upkeep_enabled{true};

// More touched artists than this and the list is made again whole: the
// restricted read would cost what the whole one does.
constexpr std::int64_t kMostTouchedArtists = 5'000;

// The keys each list's entries hang on, noted by the connection's own
// temporary triggers as the transaction writes: for the artists' list,
// every artist whose tracks (main or credited: their library, duration or
// cover), albums, library link, name or portrait changed. The triggers
// fire on this connection's writes alone. The table takes an artist as
// often as it is touched (read DISTINCT): an OR IGNORE in a trigger gives
// way to the conflict clause of the statement that fired it.
constexpr std::string_view kArtistCaptureHead = R"(
CREATE TEMP TABLE IF NOT EXISTS kept_touched_artists (id TEXT);
DELETE FROM temp.kept_touched_artists;
CREATE TEMP TRIGGER IF NOT EXISTS kept_touch_track_insert AFTER INSERT ON main.library_tracks
BEGIN
    INSERT INTO kept_touched_artists SELECT new.artist_id WHERE new.artist_id IS NOT NULL;
    INSERT INTO kept_touched_artists SELECT artist_id FROM main.library_track_artists WHERE library_track_id = new.id;
END;
CREATE TEMP TRIGGER IF NOT EXISTS kept_touch_track_update AFTER UPDATE ON main.library_tracks
WHEN (old.id, old.library_id, old.artist_id, old.cache_id, old.duration)
    IS NOT (new.id, new.library_id, new.artist_id, new.cache_id, new.duration)
BEGIN
    INSERT INTO kept_touched_artists SELECT old.artist_id WHERE old.artist_id IS NOT NULL;
    INSERT INTO kept_touched_artists SELECT new.artist_id WHERE new.artist_id IS NOT NULL;
    INSERT INTO kept_touched_artists SELECT artist_id FROM main.library_track_artists
        WHERE library_track_id IN (old.id, new.id);
END;
CREATE TEMP TRIGGER IF NOT EXISTS kept_touch_track_delete AFTER DELETE ON main.library_tracks
BEGIN
    INSERT INTO kept_touched_artists SELECT old.artist_id WHERE old.artist_id IS NOT NULL;
    INSERT INTO kept_touched_artists SELECT artist_id FROM main.library_track_artists WHERE library_track_id = old.id;
END;
)";

// The tracks whose place in a kept order of the track table may have
// moved: every track written, and the tracks of a file, cache row, album
// or artist whose sorted columns changed (track_touches).
constexpr std::string_view kTrackCaptureHead = R"(
CREATE TEMP TABLE IF NOT EXISTS kept_touched_tracks (r INTEGER);
DELETE FROM temp.kept_touched_tracks;
CREATE TEMP TRIGGER IF NOT EXISTS kept_touch_order_track_insert AFTER INSERT ON main.library_tracks
BEGIN
    INSERT INTO kept_touched_tracks VALUES (new.rowid);
END;
CREATE TEMP TRIGGER IF NOT EXISTS kept_touch_order_track_update AFTER UPDATE ON main.library_tracks
BEGIN
    INSERT INTO kept_touched_tracks VALUES (old.rowid);
    INSERT INTO kept_touched_tracks SELECT new.rowid WHERE new.rowid IS NOT old.rowid;
END;
CREATE TEMP TRIGGER IF NOT EXISTS kept_touch_order_track_delete AFTER DELETE ON main.library_tracks
BEGIN
    INSERT INTO kept_touched_tracks VALUES (old.rowid);
END;
)";

// The old and new of each of `columns` (comma-separated), for a WHEN.
std::pair<std::string, std::string> old_and_new(std::string_view columns) {
    std::string old_columns, new_columns;
    for (std::size_t at = 0; at <= columns.size();) {
        const std::size_t comma = std::min(columns.find(',', at), columns.size());
        const std::string name(columns.substr(at, comma - at));
        old_columns += (old_columns.empty() ? "old." : ", old.") + name;
        new_columns += (new_columns.empty() ? "new." : ", new.") + name;
        at = comma + 1;
    }
    return {old_columns, new_columns};
}

// The triggers that note, in `capture`, the `key` of the `source` rows
// whose `via` names a `table` row (by its id) inserted, deleted, or
// updated in one of `read`; `label` tells the triggers of each capture
// apart.
std::string related_touches(std::string_view label, std::string_view capture, std::string_view table,
                            std::string_view read, std::string_view key, std::string_view source,
                            std::string_view via) {
    const auto [old_columns, new_columns] = old_and_new(read);
    const std::string t(table);
    const auto trigger = [&](std::string_view event, std::string_view when, std::string_view ids) {
        return "CREATE TEMP TRIGGER IF NOT EXISTS kept_touch_" + std::string(label) + "_" + t + "_" +
               std::string(event) + " AFTER " + std::string(event) + " ON main." + t + "\n" + std::string(when) +
               "BEGIN\n    INSERT INTO " + std::string(capture) + " SELECT " + std::string(key) + " FROM main." +
               std::string(source) + " WHERE " + std::string(via) + " IN (" + std::string(ids) + ") AND " +
               std::string(key) + " IS NOT NULL;\nEND;\n";
    };
    return trigger("insert", "", "new.id") +
           trigger("update", "WHEN (" + old_columns + ") IS NOT (" + new_columns + ")\n", "old.id, new.id") +
           trigger("delete", "", "old.id");
}

// The triggers that note, in `capture`, the key a `table` row names in
// `column`, inserted, deleted, or updated in one of `read` (the columns
// the list reads of it).
std::string key_touches(std::string_view capture, std::string_view table, std::string_view column,
                        std::string_view read) {
    const auto [old_columns, new_columns] = old_and_new(read);
    const std::string t(table), c(column), into(capture);
    const auto noted = [&](std::string_view side) {
        const std::string value = std::string(side) + "." + c;
        return "    INSERT INTO " + into + " SELECT " + value + " WHERE " + value + " IS NOT NULL;\n";
    };
    const std::string head = "CREATE TEMP TRIGGER IF NOT EXISTS kept_touch_" + into.substr(13) + "_" + t + "_";
    return head + "insert AFTER INSERT ON main." + t + "\nBEGIN\n" + noted("new") + "END;\n" + head +
           "update AFTER UPDATE ON main." + t + "\nWHEN (" + old_columns + ") IS NOT (" + new_columns +
           ")\nBEGIN\n" + noted("old") + noted("new") + "END;\n" + head + "delete AFTER DELETE ON main." + t +
           "\nBEGIN\n" + noted("old") + "END;\n";
}

// The artist a `table` row names in `column` (key_touches).
std::string artist_touches(std::string_view table, std::string_view column, std::string_view read) {
    return key_touches("kept_touched_artists", table, column, read);
}

const std::string& artist_capture() {
    static const std::string script =
        std::string(kArtistCaptureHead) +
        related_touches("artists", "kept_touched_artists", "library_cache", "id,thumbnail_path", "artist_id",
                        "library_tracks", "cache_id") +
        artist_touches("library_track_artists", "artist_id", "id,library_id,library_track_id,artist_id") +
        artist_touches("library_albums", "artist_id", "library_id,artist_id") +
        artist_touches("artists", "id", "id,name,image_url") +
        artist_touches("library_artists", "artist_id", "library_id,artist_id");
    return script;
}

// The albums whose entry in the album grid may have changed: every album
// row written (any column the grid reads), the albums a track joined or
// left or whose length, quality or library changed, the albums of a cache
// row whose quality changed, and the albums of an artist renamed.
constexpr std::string_view kAlbumCaptureHead = R"(
CREATE TEMP TABLE IF NOT EXISTS kept_touched_albums (id TEXT);
DELETE FROM temp.kept_touched_albums;
)";

const std::string& album_capture() {
    static const std::string script =
        std::string(kAlbumCaptureHead) +
        related_touches("albums", "kept_touched_albums", "library_cache", "id,bits_per_sample,sample_rate",
                        "library_album_id", "library_tracks", "cache_id") +
        related_touches("albums", "kept_touched_albums", "artists", "id,name", "id", "library_albums", "artist_id") +
        key_touches("kept_touched_albums", "library_albums", "id",
                    "id,library_id,title,title_normalized,album_type,musicbrainz_id,artist_id,year,genre,"
                    "cover_url,notes,created_at,updated_at") +
        key_touches("kept_touched_albums", "library_tracks", "library_album_id",
                    "library_album_id,library_id,duration,cache_id,sample_rate,id");
    return script;
}

// The tracks of a `table` row (the tracks' own `column` names it).
std::string track_touches(std::string_view table, std::string_view column, std::string_view sorted) {
    return related_touches("order", "kept_touched_tracks", table, sorted, "rowid", "library_tracks", column);
}

const std::string& track_capture() {
    static const std::string script = std::string(kTrackCaptureHead) +
                                      track_touches("library_files", "file_id", "id,path,filename,extension,size") +
                                      track_touches("library_cache", "cache_id",
                                                    "id,album_artist,genre,year,bits_per_sample,channels,"
                                                    "audio_format,sample_rate,file_size") +
                                      track_touches("library_albums", "library_album_id", "id,title") +
                                      track_touches("artists", "artist_id", "id,name");
    return script;
}

// Drops the capture's triggers (by their prefix) and tables.
void drop_capture(db::Connection& conn) {
    for (const auto& row : conn.fetch_all("SELECT name FROM sqlite_temp_master WHERE type = 'trigger'\n"
                                          "AND substr(name, 1, 11) = 'kept_touch_'"))
        conn.execute("DROP TRIGGER IF EXISTS temp.\"" + row.get_text("name") + "\"");
    conn.execute_script(
        "DROP TABLE IF EXISTS temp.kept_touched_artists;\nDROP TABLE IF EXISTS temp.kept_touched_tracks;\n"
        "DROP TABLE IF EXISTS temp.kept_touched_albums;");
}

// The catalogue's two counts (n, shape).
std::pair<std::int64_t, std::int64_t> counts_now(db::Connection& conn) {
    const db::Row row = conn.fetch_one("SELECT n, shape FROM catalogue_generation WHERE id = 1");
    return {row.get_int("n"), row.get_int("shape")};
}

// More touched tracks than this and the track table's orders are sorted
// again: each touched one costs a few dozen look-ups.
constexpr std::int64_t kMostTouchedTracks = 2'000;

// Keeps the track table's orders kept at the starting counts for the
// ending ones (move_in_kept_orders), both the orders by how tracks are
// listened to (kept at n) and the others (kept at shape).
void keep_orders(db::Connection& conn, std::pair<std::int64_t, std::int64_t> before,
                 std::pair<std::int64_t, std::int64_t> after) {
    std::vector<std::int64_t> touched;
    for (const auto& row : conn.fetch_all("SELECT DISTINCT r FROM temp.kept_touched_tracks WHERE r IS NOT NULL"))
        touched.push_back(row.get_int("r"));
    if (static_cast<std::int64_t>(touched.size()) > kMostTouchedTracks) return;
    if (after.first != before.first) move_in_kept_orders(conn, "n", before.first, after.first, touched);
    if (after.second != before.second) move_in_kept_orders(conn, "shape", before.second, after.second, touched);
}

// The [begin, end) of each element of a JSON array, by one walk of its
// text (strings and nesting skipped).
std::vector<std::pair<std::size_t, std::size_t>> array_elements(std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::size_t i = text.find('[');
    if (i == std::string_view::npos) throw std::runtime_error("liste gardée sans tableau");
    int depth = 0;
    std::size_t start = std::string_view::npos;
    for (++i; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            continue;
        }
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') continue;
        if (depth == 0 && (c == ',' || c == ']')) {
            if (start != std::string_view::npos) out.emplace_back(start, i);
            start = std::string_view::npos;
            if (c == ']') return out;
            continue;
        }
        if (start == std::string_view::npos) start = i;
        if (c == '{' || c == '[') ++depth;
        else if (c == '}' || c == ']') --depth;
    }
    throw std::runtime_error("liste gardée inachevée");
}

// SQLite's NOCASE: ASCII letters folded, bytes compared, the shorter first.
int compare_nocase(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        auto fold = [](char ch) {
            const auto u = static_cast<unsigned char>(ch);
            return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + 32) : u;
        };
        const unsigned char x = fold(a[i]), y = fold(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// An element's string member `name` (the writer's elements are flat
// objects).
std::string string_member(std::string_view element, std::string_view name) {
    const boost::json::value v = boost::json::parse(element);
    const auto* object = v.if_object();
    const auto* member = object ? object->if_contains(name) : nullptr;
    return member && member->is_string() ? std::string(member->get_string()) : std::string();
}

// The id an element of a kept list (artists, albums) opens with, read
// without parsing the element (the writer writes "id" first); parsed if
// escaped.
std::string id_of(std::string_view element) {
    constexpr std::string_view opening = "{\"id\":\"";
    if (element.substr(0, opening.size()) == opening) {
        const std::size_t end = element.find('"', opening.size());
        if (end != std::string_view::npos) {
            const std::string_view id = element.substr(opening.size(), end - opening.size());
            if (id.find('\\') == std::string_view::npos) return std::string(id);
        }
    }
    return string_member(element, "id");
}

// Keeps the artists' lists kept at shape `before` for shape `after`: the
// touched artists' entries read again and spliced in. Too many touched
// artists leave the lists to be made again.
void keep_artists(db::Connection& conn, std::int64_t before, std::int64_t after) {
    const db::Row touched =
        conn.fetch_one("SELECT COUNT(*) AS n, json_group_array(id) AS ids\n"
                       "FROM (SELECT DISTINCT id FROM temp.kept_touched_artists WHERE id IS NOT NULL)");
    const std::int64_t count = touched.get_int("n");
    const auto kept = conn.fetch_all(
        "SELECT rowid AS kept, library_id, answer FROM kept_library_lists WHERE name = 'artists' AND generation = ?1",
        db::params(before));
    if (kept.empty() || count > kMostTouchedArtists) return;
    const std::string ids = touched.get_text("ids");
    std::unordered_set<std::string> gone;
    for (const auto& row : conn.fetch_all("SELECT DISTINCT id FROM temp.kept_touched_artists WHERE id IS NOT NULL"))
        gone.insert(row.get_text("id"));
    // The list's order: the name with ASCII case ignored, then the id.
    const auto before_element = [](std::string_view entry, std::string_view element) {
        const int by_name = compare_nocase(string_member(entry, "name"), string_member(element, "name"));
        if (by_name != 0) return by_name < 0;
        return id_of(entry) < id_of(element);
    };
    for (const auto& row : kept) {
        std::vector<std::string> entries;
        for (const auto& artist : list_artists_among(conn, row.get_int("library_id"), ids))
            entries.push_back(entity::record::to_json_text(artist));
        const std::string answer =
            splice_kept_array(row.get_text("answer"), id_of, gone, entries, before_element);
        conn.execute("UPDATE kept_library_lists SET generation = ?2, answer = ?3 WHERE rowid = ?1",
                     db::params(row.get_int("kept"), after, answer));
    }
}

// More touched albums than this and the album grids are made again whole.
constexpr std::int64_t kMostTouchedAlbums = 5'000;

// Keeps the album grids (whole and without covers) kept at shape `before`
// for shape `after`, as keep_artists does: the touched albums' entries
// read again and spliced in, by (title_normalized, id) in bytes.
void keep_albums(db::Connection& conn, std::int64_t before, std::int64_t after) {
    const db::Row touched =
        conn.fetch_one("SELECT COUNT(*) AS n, json_group_array(id) AS ids\n"
                       "FROM (SELECT DISTINCT id FROM temp.kept_touched_albums WHERE id IS NOT NULL)");
    const auto kept = conn.fetch_all(
        "SELECT rowid AS kept, name, library_id, answer FROM kept_library_lists\n"
        "WHERE name IN ('albums', 'albums_missing_cover') AND generation = ?1",
        db::params(before));
    if (kept.empty() || touched.get_int("n") > kMostTouchedAlbums) return;
    const std::string ids = touched.get_text("ids");
    std::unordered_set<std::string> gone;
    for (const auto& row : conn.fetch_all("SELECT DISTINCT id FROM temp.kept_touched_albums WHERE id IS NOT NULL"))
        gone.insert(row.get_text("id"));
    const auto before_element = [](std::string_view entry, std::string_view element) {
        const int by_title = string_member(entry, "title_normalized").compare(string_member(element, "title_normalized"));
        if (by_title != 0) return by_title < 0;
        return id_of(entry) < id_of(element);
    };
    for (const auto& row : kept) {
        const std::string among =
            tally_albums_json_among(conn, row.get_int("library_id"), row.get_text("name") != "albums", ids);
        std::vector<std::string> entries;
        for (const auto& [begin, end] : array_elements(among)) entries.emplace_back(among.substr(begin, end - begin));
        const std::string answer = splice_kept_array(row.get_text("answer"), id_of, gone, entries, before_element);
        conn.execute("UPDATE kept_library_lists SET generation = ?2, answer = ?3 WHERE rowid = ?1",
                     db::params(row.get_int("kept"), after, answer));
    }
}

}  // namespace

void set_kept_list_upkeep_enabled(bool enabled) { g_upkeep_enabled = enabled; }

std::string splice_kept_array(std::string_view array,
                              const std::function<std::string(std::string_view element)>& key_of,
                              const std::unordered_set<std::string>& gone, const std::vector<std::string>& entries,
                              const std::function<bool(std::string_view entry, std::string_view element)>& before) {
    std::vector<std::string_view> staying;
    for (const auto& [begin, end] : array_elements(array)) {
        const std::string_view element = array.substr(begin, end - begin);
        if (!gone.contains(key_of(element))) staying.push_back(element);
    }
    std::string out;
    out.reserve(array.size() + 256 * entries.size());
    out += '[';
    const auto add = [&out](std::string_view element) {
        if (out.size() > 1) out += ',';
        out += element;
    };
    std::size_t next = 0;  // the first staying element not yet written
    for (const std::string& entry : entries) {
        // The entries come in the list's order: each goes after the
        // previous one, before the first staying element it precedes.
        std::size_t low = next, high = staying.size();
        while (low < high) {
            const std::size_t mid = low + (high - low) / 2;
            if (before(entry, staying[mid])) high = mid;
            else low = mid + 1;
        }
        for (; next < low; ++next) add(staying[next]);
        add(entry);
    }
    for (; next < staying.size(); ++next) add(staying[next]);
    out += ']';
    return out;
}

KeptListUpkeep::KeptListUpkeep(db::Connection& conn) noexcept : conn_(conn) {
    if (!g_upkeep_enabled) return;
    set_ = true;  // whatever part of the capture was made goes with the upkeep
    try {
        counts_ = counts_now(conn_);
        conn_.execute_script(artist_capture());
        conn_.execute_script(track_capture());
        conn_.execute_script(album_capture());
        on_ = true;
    } catch (const std::exception& e) {
        std::cerr << "[bibliothèque] listes gardées non suivies : " << e.what() << '\n';
    }
}

KeptListUpkeep::~KeptListUpkeep() {
    if (!set_) return;
    try {
        drop_capture(conn_);
    } catch (const std::exception& e) {
        std::cerr << "[bibliothèque] suivi des listes gardées non retiré : " << e.what() << '\n';
    }
}

void KeptListUpkeep::keep() noexcept {
    if (!on_) return;
    // The lists are only kept: one left at the earlier count is made again
    // by the next pass or call.
    const auto step = [](const char* what, const std::function<void()>& body) {
        try {
            body();
        } catch (const std::exception& e) {
            std::cerr << "[bibliothèque] " << what << " non tenus : " << e.what() << '\n';
        }
    };
    std::pair<std::int64_t, std::int64_t> after;
    step("compteurs du catalogue", [&] { after = counts_now(conn_); });
    if (after.second == 0 && after.first == 0) return;
    if (after.second != counts_.second)
        step("artistes gardés", [&] { keep_artists(conn_, counts_.second, after.second); });
    if (after.second != counts_.second)
        step("albums gardés", [&] { keep_albums(conn_, counts_.second, after.second); });
    if (after != counts_) step("ordres gardés", [&] { keep_orders(conn_, counts_, after); });
}

}  // namespace tavrelo::repository::library
