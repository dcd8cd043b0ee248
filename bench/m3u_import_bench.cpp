// An M3U8 file of 5,000 entries (absolute paths, the same with "\" and
// another case, relative ones, a tenth missing) made into a playlist of
// bench/gen_catalogue.py's 100,000-track catalogue by `import_m3u_file`,
// against the same catalogue query stepped through sqlite3 plus the same
// raw inserts (the playlist row, then its items in one transaction).
// Prints the figure, its reference and their ratio (target <= 2).

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "best_of.hpp"
#include "helper/database/sqlite.hpp"
#include "migrated_pool.hpp"
#include "service/playlist/m3u_service.hpp"
#include "repository/schema/migrations.hpp"

namespace fs = std::filesystem;
namespace db = tavrelo::helper::database;

namespace {

// Draws a reproducible playlist file from the generated catalogue, then times two ways of storing
// it, one after the other, on the same database file. While writing the list, main also collects
// the ids of the tracks it names, and raw_import inserts exactly those, so the baseline does no
// path matching. Each timed run ends by deleting its playlist, so the next run starts from the
// same tables and both figures include a delete.
constexpr int kEntries = 5000;

// Accepts the three codes that mean success, so one check serves prepare, exec and step results;
// any other code throws with the connection's current message, so call it before another call on
// `raw` replaces that message.
void ok(int rc, sqlite3* raw) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(raw));
}

void raw_import(sqlite3* raw, const std::vector<std::string>& ids) {
    sqlite3_stmt* read = nullptr;
    ok(sqlite3_prepare_v2(raw,
                          "SELECT lf.path, lt.id FROM library_files lf INNER JOIN library_tracks lt ON lt.file_id = lf.id "
                          "INNER JOIN library l ON l.id = lf.library_id WHERE l.profil_id = 1 AND l.server_id IS NULL",
                          -1, &read, nullptr),
       raw);
    // Summing the column lengths makes SQLite produce both values of every row, and a zero total
    // reveals a query that matched nothing.
    std::size_t bytes = 0;
    while (sqlite3_step(read) == SQLITE_ROW)
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(read, 0) + sqlite3_column_bytes(read, 1));
    sqlite3_finalize(read);
    if (bytes == 0) throw std::runtime_error("empty catalogue");
    ok(sqlite3_exec(raw, "INSERT INTO playlists (profil_id, name, color, icon) VALUES (1, 'Raw', '#8b5cf6', 'i')",
                    nullptr, nullptr, nullptr),
       raw);
    // Read before the item inserts, since each of them replaces the connection's last row id.
    const std::int64_t id = sqlite3_last_insert_rowid(raw);
    ok(sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr), raw);
    sqlite3_stmt* item = nullptr;
    ok(sqlite3_prepare_v2(raw,
                          "INSERT INTO playlist_items (playlist_id, library_track_id, sort_index) VALUES (?, ?, ?) "
                          "RETURNING id, playlist_id, library_track_id, sort_index, created_at",
                          -1, &item, nullptr),
       raw);
    std::int64_t index = 0;
    for (const std::string& track : ids) {
        sqlite3_reset(item);
        sqlite3_bind_int64(item, 1, id);
        // SQLITE_STATIC makes SQLite keep the pointer without copying; `ids` outlives the
        // statement and isn't changed here.
        sqlite3_bind_text(item, 2, track.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(item, 3, index++);
        // RETURNING hands back a row per insert, so one step isn't the end: the loop goes on until
        // no row is left.
        while (sqlite3_step(item) == SQLITE_ROW) {
        }
    }
    sqlite3_finalize(item);
    ok(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), raw);
}

}  // namespace

int main() {
    const fs::path file = tavrelo::bench::generated_catalogue("m3u_import_bench", "--size large");
    const fs::path dir = file.parent_path();

    db::PoolOptions options;
    options.path = file.string();
    auto pool = db::Pool::open(options);
    std::vector<std::pair<std::string, std::string>> tracks;
    for (const auto& row : pool->fetch_all(
             "SELECT lf.path, lt.id FROM library_files lf JOIN library_tracks lt ON lt.file_id = lf.id ORDER BY lt.id"))
        tracks.emplace_back(row.get_text("path"), row.get_text("id"));

    // The fixed seed and the ORDER BY above give the same list on each run over the same
    // catalogue.
    std::mt19937 rng(29);
    const fs::path list_dir = dir / "lists";
    fs::create_directories(list_dir);
    const fs::path list = list_dir / "Bench.m3u8";
    std::vector<std::string> ids;
    std::set<std::string> listed;
    {
        std::ofstream out(list, std::ios::binary);
        out << "#EXTM3U\r\n";
        for (int i = 0; i < kEntries; ++i) {
            const auto& [path, id] = tracks[rng() % tracks.size()];
            const unsigned pick = rng() % 10;
            std::string entry = path;
            if (pick == 0) {
                entry = "/nowhere/missing " + std::to_string(i) + ".flac";
            } else {
                // A track drawn twice is written twice to the list but enters `ids` once, so the
                // reference count can be below the number of entries that aren't missing.
                if (listed.insert(id).second) ids.push_back(id);
                if (pick == 1) {
                    for (char& c : entry)
                        if (c == '/') c = '\\';
                } else if (pick == 2) {
                    // Keeps the last folder and the file name: "/m/A/B/01.flac" becomes
                    // "../B/01.flac", which is relative to the list's own folder.
                    entry = "../" + entry.substr(entry.rfind('/', entry.rfind('/') - 1) + 1);
                }
            }
            out << "#EXTINF:200,Artist - Title " << i << "\r\n" << entry << "\r\n";
        }
    }

    auto clear = [&pool] { pool->execute("DELETE FROM playlists WHERE name LIKE 'Bench%' OR name = 'Raw'"); };
    tavrelo::entity::M3uImportReport report;
    const double ours = tavrelo::bench::best_of(3, [&] {
        // Overwritten by each run, so the counts printed below are those of the last one.
        report = tavrelo::service::playlist::import_m3u_file(*pool, 1, list.string());
        clear();
    });
    pool->close();

    // A connection with the pool's own settings (WAL, foreign keys, cache).
    auto own = db::Connection::open(file.string(), false, 16);
    sqlite3* raw = own->raw();
    const double reference = tavrelo::bench::best_of(3, [&] {
        raw_import(raw, ids);
        ok(sqlite3_exec(raw, "DELETE FROM playlists WHERE name = 'Raw'", nullptr, nullptr, nullptr), raw);
    });
    own.reset();

    std::printf("entries: %llu added, %llu missing (reference inserts %zu)\n",
                static_cast<unsigned long long>(report.added), static_cast<unsigned long long>(report.missing),
                ids.size());
    std::printf("import_m3u_file 5,000 entries on 100,000 tracks: %.1f ms, reference (catalogue query + raw "
                "inserts) %.1f ms, ratio %.2f (target <= 2)\n",
                ours, reference, ours / reference);
    fs::remove_all(dir);
    // The target is only printed; the exit status is 0 whatever the ratio.
    return 0;
}
