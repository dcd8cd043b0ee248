#include "repository/library/import_index_repository.hpp"

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helper/database/sqlite.hpp"
#include "helper/database/transaction.hpp"
#include "helper/database/transaction_state.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;

namespace {

// Neither read by the import's statements nor used by the foreign key
// checks its upserts make (an upsert that meets its row assigns the row's id
// to itself, which checks the rows that point at it, through the indexes
// led by the pointing column: those stay). Some are keyed by titles, names
// or paths, which a folder walk meets in no order, so that each file of an
// import dirtied a page of each; the wide ones that cover the track lists
// took several pages of the log for each batch of 8 files. Built once at
// the end, each in a transaction of its own, they cost a fraction of their
// upkeep. The others grow at their end (the new rows' ids sort by creation
// time) or by album as the folders are walked, and cost little to keep up.
// Four of the twelve grow at their end too (those on the files' and tracks'
// ids and the track list led by the cache row); kept up during the batches
// they spared four builds of 0.3 to 0.8 s under the write lock at 200,000
// tracks, but made the writer about a sixth slower at 20,000 files, so they
// stay set aside.
constexpr std::array<std::string_view, 12> kImportSetAsideIndexes{
    "idx_library_tracks_title", "idx_lt_file_id",        "idx_lt_library_title", "idx_lta_library_track",
    "idx_lf_sizes",             "idx_library_title",     "idx_library_artist",   "idx_library_album",
    "idx_lc_genre",             "idx_lt_library_facts",  "idx_lt_library_cache", "idx_lf_path",
};

// Called inside each build's transaction, the index's name given.
std::function<void(const std::string&)>& index_build_hook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

// SQLite's sorter threads for the builds below: with them, a build whose
// keys pass the sorter's memory sorts its runs side by side (about 15 % off
// the twelve builds over 200,000 tracks). The connection's own setting
// comes back after.
constexpr int kIndexBuildSorterThreads = 4;

}  // namespace

std::size_t set_aside_import_indexes(db::Connection& conn) {
    db::Transaction aside(conn, db::Transaction::Mode::immediate);
    const auto busy = conn.fetch_one(
        "SELECT EXISTS (SELECT 1 FROM library_tracks) OR EXISTS (SELECT 1 FROM library_files) "
        "OR EXISTS (SELECT 1 FROM set_aside_indexes) AS busy");
    if (busy.get_int("busy") != 0) return 0;
    std::vector<std::pair<std::string, std::string>> found;
    for (std::string_view name : kImportSetAsideIndexes) {
        auto row = conn.fetch_optional("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?",
                                       db::params(name));
        if (!row) continue;
        auto sql = row->get_opt_text("sql");
        if (sql && !sql->empty()) found.emplace_back(std::string(name), std::move(*sql));
    }
    for (const auto& [name, sql] : found) {
        conn.execute("INSERT INTO set_aside_indexes (name, sql) VALUES (?, ?)", db::params(name, sql));
        // The name comes from the list above, never from outside.
        conn.execute_script("DROP INDEX IF EXISTS \"" + name + "\"");
    }
    aside.commit();
    return found.size();
}

bool cache_rows_under(db::Connection& conn, std::string_view folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    // The paths under it sort between "folder/" and "folder0" ('0' follows '/').
    const std::string base(folder == "/" ? "" : folder);
    return conn.fetch_one("SELECT EXISTS (SELECT 1 FROM library_cache WHERE path > ? AND path < ?) AS found",
                          db::params(base + "/", base + "0"))
               .get_int("found") != 0;
}

std::size_t restore_set_aside_indexes(db::Connection& conn) {
    const auto rows = conn.fetch_all("SELECT name FROM set_aside_indexes ORDER BY name");
    std::size_t built = 0;
    const db::ScopedSorterThreads sorters(conn, kIndexBuildSorterThreads);
    // One index a transaction, and a short write waiting meanwhile goes
    // first: a build over a large catalogue holds the write lock for a
    // while, and all of them at once held a rating back for seconds.
    for (const auto& row : rows) {
        const std::string name = row.get_text("name");
        db::Transaction building(conn, db::Transaction::Mode::immediate);
        const auto statement = conn.fetch_optional(
            "SELECT s.sql, (SELECT 1 FROM sqlite_master m WHERE m.type = 'index' AND m.name = s.name) AS present "
            "FROM set_aside_indexes s WHERE s.name = ?",
            db::params(name));
        if (statement && !statement->get_opt_int("present")) {
            if (const auto& hook = index_build_hook()) hook(name);
            // A statement this program read from the schema itself.
            conn.execute_script(statement->get_text("sql"));
            ++built;
        }
        conn.execute("DELETE FROM set_aside_indexes WHERE name = ?", db::params(name));
        building.commit();
        // The new index is tens of megabytes of log: copied back at once,
        // while the write that waited for the build commits beside the
        // copy, instead of by that write's own automatic checkpoint (a
        // rating then waited for the whole copy and its syncs).
        try {
            db::checkpoint_passive(conn);
        } catch (const db::DatabaseError&) {
            // Only the log's size depends on it.
        }
        // Longer than between two batches: a write that waited for a
        // build is let in even when its thread wakes late, instead of
        // meeting the next build (a few builds, nothing to wait for most
        // of the time).
        db::give_way_to_lock_waiters(conn, std::chrono::milliseconds(200));
    }
    return built;
}

namespace testing {
void set_index_build_hook(std::function<void(const std::string&)> hook) { index_build_hook() = std::move(hook); }
}  // namespace testing

}  // namespace tavrelo::repository::library
