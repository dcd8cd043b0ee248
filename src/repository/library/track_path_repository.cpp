/*
 * Rewrites stored paths, by exact match for one file or by prefix for a whole root, and tells
 * whether a path is still listed. Both rewrites run on the caller's connection, whose transaction
 * keeps the tables in step, since relocation handles one column per call. The lookup only reads,
 * through the pool.
 */
#include "repository/library/track_path_repository.hpp"

#include <string>

#include "helper/database/sqlite.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;

void rewrite_track_path(db::Connection& conn, std::string_view old_path, std::string_view new_path) {
    // Only "/" separates on this platform: a backslash belongs to the name.
    const auto slash = new_path.rfind('/');
    // Without a slash the whole path is the file name; "/m/a.mp3" gives "a.mp3".
    const std::string_view filename = slash == std::string_view::npos ? new_path : new_path.substr(slash + 1);
    conn.execute("UPDATE library_files SET path = ?, filename = ? WHERE path = ?",
                 db::params(new_path, filename, old_path));
    conn.execute("UPDATE library_cache SET path = ? WHERE path = ?", db::params(new_path, old_path));
    conn.execute("UPDATE recent_files SET path = ? WHERE path = ?", db::params(new_path, old_path));
    conn.execute("UPDATE track_liked SET path = ? WHERE path = ?", db::params(new_path, old_path));
    conn.execute("UPDATE queue_tracks SET path = ? WHERE path = ?", db::params(new_path, old_path));
}

bool path_is_kept(db::Pool& pool, std::string_view path) {
    // A path found only in library_files answers false, as that table is not asked.
    return pool
        .fetch_optional("SELECT 1 FROM queue_tracks WHERE path = ?1 UNION ALL SELECT 1 FROM recent_files WHERE path = ?1 "
                        "UNION ALL SELECT 1 FROM track_liked WHERE path = ?1 "
                        "UNION ALL SELECT 1 FROM library_cache WHERE path = ?1 LIMIT 1",
                        db::params(path))
        .has_value();
}

std::int64_t relocate_column(db::Connection& conn, const RelocatedColumn& c, std::string_view old_root,
                             std::string_view new_root) {
    // Table and column names come from kRelocatedColumns only; both roots
    // are bound. length() and substr() count characters, as the roots do.
    const std::string t(c.table), col(c.column);
    // With "/m" moved to "/n/x", "/m/a" keeps its tail from character 3, "/a", and becomes
    // "/n/x/a"; "/m" itself has an empty tail and becomes "/n/x". Comparing the "/" too leaves
    // "/m2/a" alone, and substr() rather than LIKE keeps "%" and "_" literal.
    const std::string sql = std::string("UPDATE ") + (c.or_ignore ? "OR IGNORE " : "") + t + " SET " + col +
                            " = ?2 || substr(" + col + ", length(?1) + 1) WHERE " + col + " = ?1 OR substr(" + col +
                            ", 1, length(?1) + 1) = ?1 || '/'";
    return conn.execute(sql, db::params(old_root, new_root));
}

}  // namespace tavrelo::repository::library
