// The import of an export file's playlists: 20 playlists of 2,000 track
// references each (8 in 10 found by path, 3 in 20 by tags, the rest
// missing) brought into bench/gen_catalogue.py's 100,000-track catalogue,
// against the same catalogue query stepped through sqlite3 plus the same
// raw inserts (one playlist row and its items, each statement on its own as
// the import runs them). Prints the figure, its reference and their ratio
// (target <= 2), and the resident memory the run adds beyond what SQLite
// takes (the index and the run's rows; target <= 60 MiB).

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "best_of.hpp"
#include "entity/export.hpp"
#include "helper/database/sqlite.hpp"
#include "migrated_pool.hpp"
#include "proc_status.hpp"
#include "service/playlist/import_service.hpp"
#include "repository/schema/migrations.hpp"

namespace fs = std::filesystem;
namespace db = tavrelo::helper::database;
namespace entity = tavrelo::entity;

namespace {

constexpr int kPlaylists = 20;
constexpr int kReferences = 2000;

struct CatalogueTrack {
    std::string id, path;
    std::optional<std::string> title, artist, album;
};

void check(int rc, sqlite3* raw) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(raw));
}

// The reference: the catalogue read stepped whole, then the inserts.
void raw_import(sqlite3* raw, const std::vector<std::vector<std::string>>& resolved, std::int64_t profil_id) {
    sqlite3_stmt* read = nullptr;
    check(sqlite3_prepare_v2(raw,
                             "SELECT lt.id, lf.path, lt.title, a.name, la.title FROM library_tracks lt "
                             "INNER JOIN library_files lf ON lf.id = lt.file_id "
                             "LEFT JOIN library_albums la ON la.id = lt.library_album_id "
                             "LEFT JOIN artists a ON a.id = lt.artist_id",
                             -1, &read, nullptr),
          raw);
    std::size_t bytes = 0;
    while (sqlite3_step(read) == SQLITE_ROW)
        for (int c = 0; c < 5; ++c) bytes += static_cast<std::size_t>(sqlite3_column_bytes(read, c));
    sqlite3_finalize(read);
    if (bytes == 0) throw std::runtime_error("empty catalogue");
    sqlite3_stmt* playlist = nullptr;
    sqlite3_stmt* item = nullptr;
    check(sqlite3_prepare_v2(raw,
                             "INSERT INTO playlists (profil_id, name, color, icon, position, source_id) "
                             "VALUES (?, ?, '#fff', 'i', 0, 0) RETURNING id",
                             -1, &playlist, nullptr),
          raw);
    check(sqlite3_prepare_v2(raw,
                             "INSERT OR IGNORE INTO playlist_items (playlist_id, library_track_id, sort_index) "
                             "VALUES (?, ?, ?)",
                             -1, &item, nullptr),
          raw);
    for (std::size_t p = 0; p < resolved.size(); ++p) {
        const std::string name = "Raw " + std::to_string(p);
        sqlite3_reset(playlist);
        sqlite3_bind_int64(playlist, 1, profil_id);
        sqlite3_bind_text(playlist, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(playlist), raw);
        const std::int64_t id = sqlite3_column_int64(playlist, 0);
        check(sqlite3_step(playlist), raw);
        std::int64_t index = 0;
        for (const std::string& track : resolved[p]) {
            sqlite3_reset(item);
            sqlite3_bind_int64(item, 1, id);
            sqlite3_bind_text(item, 2, track.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int64(item, 3, index++);
            check(sqlite3_step(item), raw);
        }
    }
    sqlite3_finalize(playlist);
    sqlite3_finalize(item);
}

}  // namespace

int main() {
    // SQLite's own share of the memory is reported below.
    tavrelo::helper::database::keep_sqlite_memory_statistics();
    const fs::path file = tavrelo::bench::generated_catalogue("import_bundle_bench", "--size large");
    const fs::path dir = file.parent_path();

    db::PoolOptions options;
    options.path = file.string();
    auto pool = db::Pool::open(options);
    std::vector<CatalogueTrack> catalogue;
    for (const auto& row : pool->fetch_all(
             "SELECT lt.id, lf.path, lt.title, a.name AS artist, la.title AS album FROM library_tracks lt "
             "JOIN library_files lf ON lf.id = lt.file_id LEFT JOIN library_albums la ON la.id = lt.library_album_id "
             "LEFT JOIN artists a ON a.id = lt.artist_id ORDER BY lt.id"))
        catalogue.push_back({row.get_text("id"), row.get_text("path"), row.get_opt_text("title"),
                             row.get_opt_text("artist"), row.get_opt_text("album")});

    // The bundle, and the ids the import will find, for the reference.
    std::mt19937 rng(29);
    entity::ExportBundle bundle;
    bundle.app_version = "bench";
    bundle.exported_at = "now";
    entity::ExportProfil profil{"Bench", "#000", std::nullopt, std::nullopt, "user", {}, {}};
    std::vector<std::vector<std::string>> resolved(kPlaylists);
    for (int p = 0; p < kPlaylists; ++p) {
        entity::ExportPlaylist playlist;
        playlist.name = "Liste " + std::to_string(p);
        playlist.color = "#fff";
        playlist.icon = "i";
        for (int r = 0; r < kReferences; ++r) {
            const CatalogueTrack& t = catalogue[rng() % catalogue.size()];
            const unsigned pick = rng() % 20;
            entity::ExportTrackRef ref{t.path, t.title, t.artist, t.album, 200.0};
            if (pick >= 16) ref.path = "/elsewhere/" + std::to_string(r) + ".flac";
            if (pick >= 19) ref.title = "absent " + std::to_string(r);
            if (pick < 16) resolved[p].push_back(t.id);
            playlist.tracks.push_back(std::move(ref));
        }
        profil.playlists.push_back(std::move(playlist));
    }
    bundle.profils.push_back(std::move(profil));
    const entity::ImportOptions import_options{false, true, false, false};

    auto clear = [&pool] {
        pool->execute("DELETE FROM playlists WHERE profil_id = (SELECT id FROM profil WHERE name = 'Bench')");
    };
    // The resident set the first run adds, less what SQLite itself took
    // meanwhile (its page cache fills with the catalogue): the index and
    // the run's own rows. The peak is reset just before.
    entity::ImportSummary summary;
    const long rss_before = tavrelo::bench::status_kib("VmRSS:");
    sqlite3_int64 sqlite_now = 0, sqlite_peak = 0;
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &sqlite_now, &sqlite_peak, 1);
    const sqlite3_int64 sqlite_before = sqlite_now;
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    summary = tavrelo::service::playlist::import_bundle(*pool, bundle, import_options, false);
    const long peak = tavrelo::bench::status_kib("VmHWM:");
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &sqlite_now, &sqlite_peak, 0);
    const double sqlite_mib = static_cast<double>(sqlite_peak - sqlite_before) / (1024.0 * 1024.0);
    clear();
    const double ours = tavrelo::bench::best_of(3, [&] {
        summary = tavrelo::service::playlist::import_bundle(*pool, bundle, import_options, false);
        clear();
    });
    const std::int64_t profil_id = pool->fetch_one("SELECT id FROM profil WHERE name = 'Bench'").get_int("id");
    pool->close();

    // A connection with the pool's own settings (WAL, foreign keys, cache).
    auto own = db::Connection::open(file.string(), false, 16);
    sqlite3* raw = own->raw();
    const double reference = tavrelo::bench::best_of(3, [&] {
        raw_import(raw, resolved, profil_id);
        check(sqlite3_exec(raw, "DELETE FROM playlists WHERE name LIKE 'Raw %'", nullptr, nullptr, nullptr), raw);
    });
    own.reset();

    std::printf("references: %llu by path, %llu by tags, %llu missing\n",
                static_cast<unsigned long long>(summary.tracks_matched_by_path),
                static_cast<unsigned long long>(summary.tracks_matched_by_tags),
                static_cast<unsigned long long>(summary.tracks_missing));
    std::printf("import_bundle 20 x 2000 on 100,000 tracks: %.1f ms, reference (catalogue query + raw inserts) "
                "%.1f ms, ratio %.2f (target <= 2)\n",
                ours, reference, ours / reference);
    const double added = (peak - rss_before) / 1024.0;
    std::printf("resident memory added by the first run: %.1f MiB, of which SQLite %.1f MiB; the run's own %.1f MiB "
                "(target <= 60)\n",
                added, sqlite_mib, added - sqlite_mib);
    fs::remove_all(dir);
    return 0;
}
