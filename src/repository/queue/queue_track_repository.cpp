/*
 * Stores and reads the queue entries of a profile, and looks up file paths in the library tables
 * so that stale entries can be repaired. A load reads the entries, gathers what the library and
 * its cache know of their paths, then writes back just the repaired ones. Both look-ups share one
 * slicing routine and differ in their SQL body and the values bound after the paths. Statements
 * that touch a single entry match on queue id and profile together, so a queue id of another
 * profile changes nothing.
 */
#include "repository/queue/queue_track_repository.hpp"

#include <algorithm>
#include <iostream>

#include "entity/record/row_stream.hpp"
#include "helper/database/row_view.hpp"
#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::queue {

namespace db = helper::database;

namespace {

constexpr std::string_view kTracksOfProfile = R"(
            SELECT queue_id, profil_id, position, path, title, artist, duration, cover
            FROM queue_tracks
            WHERE profil_id = ?
            ORDER BY position ASC
            )";

constexpr std::string_view kCountOfProfile = "SELECT count(*) AS n FROM queue_tracks WHERE profil_id = ?";

constexpr std::string_view kDeleteOfProfile = "DELETE FROM queue_tracks WHERE profil_id = ?";

// insert_params and the numbered binds in save_queue_tracks both follow this column order; a
// column added or moved here has to change in both.
constexpr std::string_view kInsert = R"(
            INSERT INTO queue_tracks (queue_id, profil_id, position, path, title, artist, duration, cover)
            VALUES (?, ?, ?, ?, ?, ?, ?, ?)
            )";

constexpr std::string_view kRemove = "DELETE FROM queue_tracks WHERE queue_id = ? AND profil_id = ?";

constexpr std::string_view kUpdateRepaired = R"(
            UPDATE queue_tracks
            SET path = ?, title = ?, artist = ?, duration = ?, cover = ?
            WHERE queue_id = ? AND profil_id = ?
            )";

constexpr std::string_view kUpdateFilled = R"(
            UPDATE queue_tracks
            SET title = ?, artist = ?, duration = ?, cover = ?
            WHERE queue_id = ? AND profil_id = ?
            )";

// DISTINCT gives a folder shared by several libraries once.
constexpr std::string_view kLibraryDirPaths = "SELECT DISTINCT path FROM library_dirs";

// The look-ups by path join a list of the slice's paths to the tables:
// SQLite reads that as one index search a path, where an IN list of
// hundreds of values is first sorted into a table of its own (twice the
// time of the whole look-up).
constexpr std::string_view kRecordsByPaths = R"(
            SELECT f.path AS path,
                   t.id AS track_id,
                   COALESCE(t.title, c.title) AS title,
                   a.name AS artist,
                   COALESCE(t.duration, c.duration) AS duration,
                   COALESCE(c.thumbnail_path, la.cover_url) AS thumbnail_path
            FROM wanted w
            JOIN library_files f ON f.path = w.path
            LEFT JOIN library_tracks t ON t.file_id = f.id
            LEFT JOIN library_cache c ON c.id = COALESCE(t.cache_id, f.cache_id)
            LEFT JOIN library_albums la ON la.id = t.library_album_id
            LEFT JOIN artists a ON a.id = t.artist_id
            WHERE (? IS NULL OR f.library_id = ?))";

// Gives the same column names as kRecordsByPaths, with a NULL track_id, so that both bodies fill
// the same record type.
constexpr std::string_view kCacheRecordsByPaths = R"(
            SELECT c.path AS path, NULL AS track_id, c.title AS title, c.artist AS artist,
                   c.duration AS duration, c.thumbnail_path AS thumbnail_path
            FROM wanted w
            JOIN library_cache c ON c.path = w.path)";

std::vector<db::Value> insert_params(std::int64_t profil_id, const entity::QueueTrack& t) {
    return db::params(t.queue_id, profil_id, t.position, t.path, t.title, t.artist, t.duration, t.cover);
}

// `body` read over a list "wanted" of `paths` values bound first.
std::string records_statement(std::string_view body, std::size_t paths) {
    // Three paths give "WITH wanted(path) AS (VALUES (?),(?),(?))" followed by the body. At least
    // one path is required, since an empty VALUES list is a syntax error.
    std::string sql = "WITH wanted(path) AS (VALUES ";
    // Each path takes at most four characters, ",(?)", and the last 1 is for the closing
    // parenthesis: 400 paths reserve 1600 for the list, and the text is built without growing
    // again.
    sql.reserve(sql.size() + paths * 4 + body.size() + 1);
    for (std::size_t i = 0; i < paths; ++i) sql += i == 0 ? "(?)" : ",(?)";
    sql += ")";
    sql += body;
    return sql;
}

}  // namespace

std::vector<entity::QueueTrack> get_queue_tracks(Connection& conn, std::int64_t profil_id) {
    // Counted first: a list of tens of thousands of entries grown by
    // doubling moves each of them many times.
    const auto count = conn.fetch_one(kCountOfProfile, db::params(profil_id)).get_int("n");
    // The floor at 0 keeps a negative count from turning into a huge unsigned size in the cast.
    return entity::record::select_records<entity::QueueTrack>(conn, kTracksOfProfile, db::params(profil_id),
                                                              static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
}

void save_queue_tracks(Pool& pool, std::int64_t profil_id, const std::vector<entity::QueueTrack>& tracks) {
    auto conn = pool.acquire();
    conn->transaction(
        [&](db::Connection& c) {
            // The delete has to come first, or it would take the new rows with it. With an empty
            // list it is the only statement run, which leaves the profile without entries.
            c.execute(kDeleteOfProfile, db::params(profil_id));
            // A queue is tens of thousands of rows: its texts are bound
            // where they lie.
            db::RepeatedWrite insert(c, kInsert);
            // The loop takes references, not copies: a bound text has to stay alive until run()
            // has used it, and the caller's list outlives the whole transaction.
            for (const auto& t : tracks) {
                // Parameter numbers start at 1 in SQLite.
                insert.bind_text(1, t.queue_id);
                insert.bind_integer(2, profil_id);
                insert.bind_integer(3, t.position);
                insert.bind_text(4, t.path);
                insert.bind_text(5, t.title);
                insert.bind_text(6, t.artist);
                insert.bind_real(7, t.duration);
                insert.bind_text(8, t.cover);
                insert.run();
            }
        },
        true);
}

void insert_queue_track(Pool& pool, std::int64_t profil_id, const entity::QueueTrack& track) {
    // The position is stored as given and no other entry is renumbered; making room for it is up
    // to the caller.
    pool.execute(kInsert, insert_params(profil_id, track));
}

void remove_queue_track(Pool& pool, std::int64_t profil_id, std::string_view queue_id) {
    // The positions of the remaining entries are left alone: removing the middle one of 4, 5, 6
    // leaves 4 and 6, which still sort correctly.
    pool.execute(kRemove, db::params(queue_id, profil_id));
}

std::size_t update_repaired_queue_tracks(Pool& pool, std::int64_t profil_id,
                                         const std::vector<RepairedQueueTrack>& tracks) {
    auto conn = pool.acquire();
    return conn->transaction(
        [&](db::Connection& c) {
            // Both statements are readied once, because one list can mix the two kinds of repair.
            db::RepeatedWrite repaired(c, kUpdateRepaired);
            db::RepeatedWrite filled(c, kUpdateFilled);
            std::size_t written = 0;
            // The track pointer is followed without a check, so each item must point to an entry
            // that lives until the call returns.
            for (const auto& [t, path_repaired] : tracks) {
                db::RepeatedWrite& update = path_repaired ? repaired : filled;
                // The optional path shifts every later placeholder by one, hence the running
                // counter: with a path the title is 2 and the profile 7, without it they are 1 and
                // 6.
                int i = 1;
                if (path_repaired) update.bind_text(i++, t->path);
                update.bind_text(i++, t->title);
                update.bind_text(i++, t->artist);
                update.bind_real(i++, t->duration);
                update.bind_text(i++, t->cover);
                update.bind_text(i++, t->queue_id);
                update.bind_integer(i, profil_id);
                // An entry deleted since the load matches no row and adds 0, so five repairs of
                // which two are gone answer 3.
                written += static_cast<std::size_t>(update.run());
            }
            return written;
        },
        true);
}

std::vector<std::string> list_library_dir_paths(Connection& conn) {
    std::vector<std::string> out;
    for (const auto& row : conn.fetch_all(kLibraryDirPaths)) out.push_back(row.get_text("path"));
    return out;
}

namespace {

// The look-ups by path in slices: `body` reads the list "wanted" of the
// slice's paths and takes the `trailing` values after them.
void select_path_records_in_slices(
    Connection& conn, std::string_view body, const std::vector<db::Value>& trailing,
    const std::vector<std::string_view>& paths,
    const std::function<void(std::vector<entity::TrackRecordByPath>&)>& on_slice, std::size_t* statements) {
    std::vector<db::Value> values;
    // Every slice but the last has the full count: one statement serves them.
    db::PreparedView full_slice(records_statement(body, kPathsPerLookup));
    // With 950 paths the slices start at 0, 400 and 800 and hold 400, 400 and 150: the first two
    // run on full_slice, the last on a statement of its own size. With 800 paths both are full.
    // Without paths the loop does not run and on_slice is not called.
    for (std::size_t start = 0; start < paths.size(); start += kPathsPerLookup) {
        const std::size_t count = std::min(kPathsPerLookup, paths.size() - start);
        // One buffer serves all slices; clearing it drops the previous slice's values, which would
        // otherwise be bound again.
        values.clear();
        values.reserve(count + trailing.size());
        for (std::size_t i = 0; i < count; ++i) values.emplace_back(std::string(paths[start + i]));
        // The trailing values go last because the placeholders of the body come after the VALUES
        // list in the text.
        values.insert(values.end(), trailing.begin(), trailing.end());
        // Counted before the read, so a slice that fails is counted too.
        if (statements != nullptr) ++*statements;
        // A slice that fails part-way contributes no rows at all.
        std::vector<entity::TrackRecordByPath> slice;
        // Just the reading is guarded: an exception thrown by on_slice leaves the loop and reaches
        // the caller.
        try {
            if (count == kPathsPerLookup)
                entity::record::for_each_record<entity::TrackRecordByPath>(
                    full_slice, conn, values, [&slice](entity::TrackRecordByPath&& record) {
                        slice.push_back(std::move(record));
                        return true;
                    });
            else
                slice = entity::record::select_records<entity::TrackRecordByPath>(
                    conn, records_statement(body, count), values);
        } catch (const std::exception& e) {
            std::cerr << "[bibliothèque] fiches par chemin : " << e.what() << '\n';
            // Skips on_slice, so rows read before the failure are dropped with the slice.
            continue;
        }
        // Called even when no path of the slice matched, with an empty list. The vector is fresh
        // in each round and passed as non-const, so the callee may move records out of it.
        on_slice(slice);
    }
}

}  // namespace

void select_track_records_by_paths(Connection& conn, std::optional<std::int64_t> library_id,
                                   const std::vector<std::string_view>& paths,
                                   const std::function<void(std::vector<entity::TrackRecordByPath>&)>& on_slice,
                                   std::size_t* statements) {
    // The library id is bound twice, once for each placeholder of the WHERE clause: the NULL test
    // and the comparison. Without an id the first is true and files of every library match.
    select_path_records_in_slices(conn, kRecordsByPaths, {db::to_value(library_id), db::to_value(library_id)}, paths,
                                  on_slice, statements);
}

void select_cache_records_by_paths(Connection& conn, const std::vector<std::string_view>& paths,
                                   const std::function<void(std::vector<entity::TrackRecordByPath>&)>& on_slice,
                                   std::size_t* statements) {
    // No trailing values, since this body has no placeholder of its own.
    select_path_records_in_slices(conn, kCacheRecordsByPaths, {}, paths, on_slice, statements);
}

}  // namespace tavrelo::repository::queue
