#include "repository/library/import_index_repository.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helper/database/transaction.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;

namespace {

// Neither read by the import's statements nor used by the foreign key
// checks its upserts make (an upsert that meets its row assigns the row's
// id to itself, which checks the rows that point at it: the artist, album
// and file columns of the tracks and credits keep their indexes).
constexpr std::array<std::string_view, 15> kImportSetAsideIndexes{
    "idx_library_tracks_played", "idx_library_tracks_title", "idx_lt_library_id",  "idx_lt_file_id",
    "idx_lt_cache_id",           "idx_lt_play_count",        "idx_lt_library_title", "idx_lt_library_facts",
    "idx_lt_library_artist",     "idx_lt_rated",             "idx_lt_library_cache", "idx_lta_library_track",
    "idx_lta_library",           "idx_lf_sizes",             "idx_library_title",
};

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

std::size_t restore_set_aside_indexes(db::Connection& conn) {
    db::Transaction building(conn, db::Transaction::Mode::immediate);
    const auto rows = conn.fetch_all("SELECT name, sql FROM set_aside_indexes ORDER BY name");
    std::size_t built = 0;
    for (const auto& row : rows) {
        const std::string name = row.get_text("name");
        const bool exists =
            conn.fetch_optional("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?", db::params(name))
                .has_value();
        if (!exists) {
            // A statement this program read from the schema itself.
            conn.execute_script(row.get_text("sql"));
            ++built;
        }
    }
    if (!rows.empty()) conn.execute_script("DELETE FROM set_aside_indexes");
    building.commit();
    return built;
}

}  // namespace tavrelo::repository::library
