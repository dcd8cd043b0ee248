/*
 * Gives an import its view of the stored files and applies its small edits, all on the caller's
 * Connection so that reads and writes can share one transaction. The bulk lists go through
 * count_file_rows, which sizes the map, and for_each_file_row, which streams rows by column
 * position. The other functions look up paths, albums and libraries around those files. Deletes
 * and stamps hand back the number of rows touched, which tells a caller whether the row was still
 * there.
 */
#include "repository/library/library_files_repository.hpp"

#include <algorithm>

#include "entity/record/record.hpp"
#include "helper/database/row_view.hpp"
#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;

std::int64_t delete_library_file(Connection& conn, std::string_view id) {
    return conn.execute("DELETE FROM library_files WHERE id = ?", db::params(id));
}

std::int64_t set_library_file_stamp(Connection& conn, std::string_view id, std::string_view modified_at) {
    return conn.execute("UPDATE library_files SET modified_at = ? WHERE id = ?", db::params(modified_at, id));
}

namespace {

// A library's file rows read in place by position, into a map sized once
// for all of them: an unchanged rescan of 200,000 files reads every row,
// and a Row per row (names matched, values copied) or the map's growth cost
// more than the statement.
std::size_t count_file_rows(Connection& conn, std::int64_t library_id, std::string_view where) {
    // The `where` text is appended directly after the library condition, so it must be empty or
    // begin with " AND", and it may hold no placeholder because only library_id is bound.
    return static_cast<std::size_t>(
        conn.fetch_one("SELECT COUNT(*) AS n FROM library_files WHERE library_id = ?" + std::string(where),
                       db::params(library_id))
            .get_int("n"));
}

// Columns are read by position, so the SELECT order and the indexes 0 to 3 must change together.
// `status IS 'indexed'` gives 0 for a NULL status where `=` would give NULL. The path is handed
// over as a view into the current row, so a callback must copy it to keep it.
template <class OnRow>
void for_each_file_row(Connection& conn, std::int64_t library_id, std::string_view where, OnRow&& on_row) {
    db::for_each_view(conn,
                      "SELECT path, id, CAST(modified_at AS TEXT), (status IS 'indexed') FROM library_files "
                      "WHERE library_id = ?" + std::string(where),
                      db::params(library_id), [&](const db::RowView& row) {
                          std::optional<std::string> modified;
                          // A NULL time stays nullopt, distinct from an empty text.
                          if (row.storage(2) != db::StorageClass::Null) modified.emplace(row.text(2));
                          on_row(row.text(0), IndexedFile{std::string(row.text(1)), std::move(modified)},
                                 row.integer(3).value_or(0) != 0);
                          return true;
                      });
}

}  // namespace

IndexedFileMap list_indexed_files(Connection& conn, std::int64_t library_id) {
    constexpr std::string_view kIndexed = " AND status = 'indexed'";
    IndexedFileMap map;
    // The count is a size hint for the map; a differing number of rows would cost a rehash or
    // spare buckets, not a wrong result.
    map.reserve(count_file_rows(conn, library_id, kIndexed));
    for_each_file_row(conn, library_id, kIndexed, [&](std::string_view path, IndexedFile file, bool) {
        // Should a path come up twice, the row read last wins, and the query sets no order.
        map.insert_or_assign(std::string(path), std::move(file));
    });
    return map;
}

KnownFiles list_known_files(Connection& conn, std::int64_t library_id) {
    KnownFiles known;
    // Sized for all rows although some end in `others`, which avoids a second count by status.
    known.indexed.reserve(count_file_rows(conn, library_id, ""));
    for_each_file_row(conn, library_id, "", [&](std::string_view path, IndexedFile file, bool indexed) {
        if (indexed) known.indexed.insert_or_assign(std::string(path), std::move(file));
        else known.others.emplace_back(std::move(file.id), std::string(path));
    });
    return known;
}

// Id and path are tested inside the DELETE itself, so no move can slip in between a check and the
// removal. A result of 0 means the id is unknown or the path has changed.
std::int64_t delete_library_file_at(Connection& conn, std::string_view id, std::string_view path) {
    return conn.execute("DELETE FROM library_files WHERE id = ? AND path = ?", db::params(id, path));
}

// The outer joins keep files that have no cache or track row, with NULL tags or album. The track's
// duration wins over the cached one. A file with two track rows would appear twice.
std::vector<entity::TrackFileFacts> list_stored_file_facts(Connection& conn, std::int64_t library_id) {
    std::vector<entity::TrackFileFacts> out;
    conn.for_each(
        "SELECT lf.path, lf.size, CAST(lf.modified_at AS TEXT) AS modified_at,\n"
        "                    lc.title, lc.artist, COALESCE(lt.duration, lc.duration) AS duration, "
        "lt.library_album_id\n"
        "             FROM library_files lf\n"
        "             LEFT JOIN library_cache lc ON lc.id = lf.cache_id\n"
        "             LEFT JOIN library_tracks lt ON lt.file_id = lf.id\n"
        "             WHERE lf.library_id = ? AND lf.status = 'indexed'",
        db::params(library_id), [&](const db::Row& row) {
            // A row stored without a size can never be paired by size: it
            // is left out rather than failing the whole list.
            if (row.is_null("size")) return true;
            out.push_back(entity::record::from_row<entity::TrackFileFacts>(row));
            return true;
        });
    return out;
}

std::unordered_set<std::string> find_known_paths(Connection& conn, const std::vector<std::string>& paths) {
    // Each chunk is bound twice, once per IN list, so a statement carries at most 1000 parameters.
    // For 1200 paths the chunks hold 500, 500 and 200. With no paths the loop does not run and no
    // statement is sent.
    constexpr std::size_t kChunk = 500;
    std::unordered_set<std::string> known;
    for (std::size_t start = 0; start < paths.size(); start += kChunk) {
        const std::size_t n = std::min(kChunk, paths.size() - start);
        std::string marks;
        for (std::size_t i = 0; i < n; ++i) marks += i == 0 ? "?" : ",?";
        const std::string sql = "SELECT path FROM library_cache WHERE path IN (" + marks +
                                ")\n                 UNION SELECT path FROM recent_files WHERE path IN (" + marks +
                                ")";
        std::vector<db::Value> binds;
        binds.reserve(2 * n);
        // The marks are plain "?" and numbered from left to right, so the whole chunk must be
        // bound for the first list and then again in full for the second.
        for (int twice = 0; twice < 2; ++twice)
            for (std::size_t i = 0; i < n; ++i) binds.emplace_back(paths[start + i]);
        for (const auto& row : conn.fetch_all(sql, binds)) known.insert(row.get_text("path"));
    }
    return known;
}

std::vector<std::string> list_album_track_paths(Connection& conn, std::string_view album_id) {
    std::vector<std::string> out;
    for (const auto& row : conn.fetch_all("SELECT lf.path FROM library_tracks lt JOIN library_files lf ON lf.id = "
                                          "lt.file_id WHERE lt.library_album_id = ?",
                                          db::params(album_id)))
        out.push_back(row.get_text("path"));
    return out;
}

void set_album_dir(Connection& conn, std::string_view album_dir, std::string_view album_id) {
    conn.execute("UPDATE library_albums SET album_dir = ? WHERE id = ?", db::params(album_dir, album_id));
}

// The comparison with ?2 sorts the given library first: a path held by 2, 5 and 7 of one profile,
// asked for 5, gives 5, 2, 7. With no library given the comparison is NULL for all rows and the
// ids simply ascend. An unknown library id gives an empty list, since its profile is NULL and
// equals nothing.
std::vector<std::int64_t> list_libraries_holding(Connection& conn, std::string_view path,
                                                 std::optional<std::int64_t> profile_library) {
    std::vector<std::int64_t> out;
    conn.for_each(
        "SELECT lf.library_id FROM library_files lf JOIN library l ON l.id = lf.library_id\n"
        "WHERE lf.path = ?1 AND (?2 IS NULL OR l.profil_id = (SELECT profil_id FROM library WHERE id = ?2))\n"
        "ORDER BY lf.library_id = ?2 DESC, lf.library_id",
        db::params(path, profile_library), [&](const db::Row& row) {
            out.push_back(row.get_int("library_id"));
            return true;
        });
    return out;
}

}  // namespace tavrelo::repository::library
