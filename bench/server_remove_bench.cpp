// Removing a media server's rows against the same statements run as a
// script by the sqlite3 program, in the same run and on copies of one file:
// a local library and a server library of 50,000 tracks each (5,000 albums,
// 2,000 artists), with likes, history, queue, playlists and offline rows on
// both sides. Target: at most 2x. The absolute times are what the indexes
// on the source and server columns are for; `--without-indexes` drops them
// first to show what they save (slow: minutes).
//
//   server_remove_bench [--without-indexes]

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "best_of.hpp"
#include "helper/database/sqlite.hpp"
#include "migrated_pool.hpp"
#include "repository/server/server_repository.hpp"
#include "repository/schema/migrations.hpp"

namespace {

namespace fs = std::filesystem;
namespace db = tavrelo::helper::database;

constexpr std::int64_t kServer = 7;
// Has to stay below 1,000,000: library_cache ids are library * 1000000 + i, so library 101 ends at
// 101049999, well before library 102 begins at 102000000.
constexpr int kTracks = 50'000;

// Opens an INSERT ... SELECT over the rows i = 0 to count - 1. The recursion adds one to each row
// below count - 1, so numbers(5) carries "i < 4" and yields 0, 1, 2, 3, 4. The first row is there
// unconditionally, so a count of 0 would still give one row.
std::string numbers(int count) {
    return "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count - 1) +
           ") ";
}

// One library's catalogue and the rows that point at it. `prefix` starts
// every path; `source` is 0 for this computer.
std::string library_rows(int library, std::string_view prefix, std::int64_t source) {
    // P is a finished SQL literal, so the prefix must hold no single quote.
    const std::string L = std::to_string(library), S = std::to_string(source), P = "'" + std::string(prefix) + "'";
    // The quote is left open on purpose: each use closes it after a suffix of its own, so id + "f'
    // || i" becomes 'L101f' || i. The suffixes keep ids readable, and the library number keeps the
    // two libraries apart.
    const std::string id = "'L" + L;
    const std::string path = P + " || 'al' || (i % 5000) || '/s' || i";
    std::string sql;
    // Comes first because the rows that follow carry this library's id. With source 0 the server
    // id is NULL, which keeps the local library out of a removal that selects by server_id.
    sql += "INSERT INTO library (id, profil_id, name, is_default, server_id, remote_folder_id) VALUES (" + L +
           ", 1, 'Bench " + L + "', 0, " + (source ? S + ", 'f1'" : "NULL, NULL") + ");\n";
    // Both libraries refer to the same 2,000 rows of artists, which main inserts before calling
    // this, so removing one library must leave artists the other still uses.
    sql += "INSERT INTO library_artists (id, library_id, artist_id) " + numbers(2000) + "SELECT " + id +
           "ar' || i, " + L + ", 'ar' || i FROM n;\n";
    sql += "INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized, album_dir) " +
           numbers(5000) + "SELECT " + id + "al' || i, " + L + ", 'ar' || (i % 2000), 'Album ' || i, 'album ' || i, " +
           P + " || 'al' || i FROM n;\n";
    sql += "INSERT INTO library_album_artists (id, library_id, library_album_id, artist_id, role) " + numbers(5000) +
           "SELECT " + id + "laa' || i, " + L + ", " + id + "al' || i, 'ar' || (i % 2000), 'primary' FROM n;\n";
    // The numeric id is computed, not assigned by SQLite, so that files, tracks, likes and history
    // can name it without a lookup: track 3 of library 102 is 102000003.
    sql += "INSERT INTO library_cache (id, path, title, artist, album, duration) " + numbers(kTracks) + "SELECT " + L +
           " * 1000000 + i, " + path + ", 'Song ' || i, 'Artist', 'Album', 200 FROM n;\n";
    sql += "INSERT INTO library_files (id, library_id, cache_id, path, filename, status) " + numbers(kTracks) +
           "SELECT " + id + "f' || i, " + L + ", " + L + " * 1000000 + i, " + path + ", 's' || i, 'indexed' FROM n;\n";
    // Track i takes album i % 5000 and artist i % 2000 separately, so the two need not agree:
    // track 5000 sits on album 0, whose artist is ar0, but has the artist ar1000 itself.
    sql += "INSERT INTO library_tracks (id, library_id, file_id, cache_id, artist_id, library_album_id, title, "
           "title_normalized, duration) " +
           numbers(kTracks) + "SELECT " + id + "t' || i, " + L + ", " + id + "f' || i, " + L + " * 1000000 + i, " +
           "'ar' || (i % 2000), " + id + "al' || (i % 5000), 'Song', 'song', 200 FROM n;\n";
    sql += "INSERT INTO library_track_artists (id, library_id, library_track_id, artist_id) " + numbers(kTracks) +
           "SELECT " + id + "lta' || i, " + L + ", " + id + "t' || i, 'ar' || (i % 2000) FROM n;\n";
    // A fifth liked, a tenth in the history, 2,000 queued, 1,000 offline.
    sql += "INSERT INTO track_liked (profil_id, library_cache_id, path, source_id) " + numbers(kTracks / 5) +
           "SELECT 1, " + L + " * 1000000 + i * 5, " + P + " || 'al' || (i * 5 % 5000) || '/s' || (i * 5), " + S +
           " FROM n;\n";
    // Multiplying i by 10 spreads the 5,000 rows over the whole catalogue; the last one is track
    // 49990, still below kTracks, so cache id and path both exist.
    sql += "INSERT INTO recent_files (profil_id, library_cache_id, path, last_played_at, source_id) " +
           numbers(kTracks / 10) + "SELECT 1, " + L + " * 1000000 + i * 10, " + P +
           " || 'al' || (i * 10 % 5000) || '/s' || (i * 10), '2026-12-01 10:00:00', " + S + " FROM n;\n";
    // These rows have no source or server column, so only their path tells whose they are.
    // Positions start at library * 10000: library 101 uses 1010000 to 1011999 and library 102
    // starts at 1020000, so they never overlap.
    sql += "INSERT INTO queue_tracks (queue_id, profil_id, position, path, title) " + numbers(2000) + "SELECT " + id +
           "q' || i, 1, " + L + " * 10000 + i, " + P + " || 'al' || (i * 3 % 5000) || '/s' || (i * 3), 'Song' FROM n;\n";
    // The row stores the source as its server id, so a library of this computer gets none.
    if (source)
        sql += "INSERT INTO offline_tracks (path, server_id, file, size) " + numbers(1000) + "SELECT " + P +
               " || 'al' || (i * 7 % 5000) || '/s' || (i * 7), " + S + ", '/tmp/o' || i, 1000 FROM n;\n";
    // 20 playlists of 500 items on the library, and 5 of the server's own.
    sql += "INSERT INTO playlists (id, profil_id, library_id, name, position, source_id) " + numbers(20) + "SELECT " +
           L + " * 100 + i, 1, " + L + ", 'Playlist ' || i, " + L + " * 100 + i, " + S + " FROM n;\n";
    // Integer division picks the playlist and the remainder the place in it. In library 102, i =
    // 4321 goes to playlist 10208 at index 321 with track 56173 % 50000 = 6173. As 13 shares no
    // factor with 50,000, the 10,000 items are all different tracks, scattered rather than in
    // order.
    sql += "INSERT INTO playlist_items (playlist_id, library_track_id, sort_index) " + numbers(20 * 500) + "SELECT " +
           L + " * 100 + i / 500, " + id + "t' || ((i * 13) % " + std::to_string(kTracks) + "), i % 500 FROM n;\n";
    // These have no library_id, so detaching a library does not touch them; source_id is what ties
    // them to the server, as it does the 20 above.
    if (source)
        sql += "INSERT INTO playlists (profil_id, name, position, server_id, remote_id, source_id) " + numbers(5) +
               "SELECT 1, 'Server ' || i, 1000 + i, " + S + ", 'pl' || i, " + S + " FROM n;\n";
    return sql;
}

// The whole removal as one transaction. Playlists are detached from the library first, the
// catalogue goes next, then the rows found by source or path, and the server's own row last.
// library_artists and playlist_items get no DELETE of their own: what happens to them rests with
// the schema, hence foreign_keys = ON, and census counts both.
std::string reference_script() {
    // The bounds come from the repository's own helper, so the script follows the program's idea
    // of a server's paths. Low is included and high is not; a plain comparison like this can be
    // answered from an index on path.
    const auto [low, high] = tavrelo::repository::server::server_path_range(kServer);
    const std::string S = std::to_string(kServer), range = " WHERE path >= '" + low + "' AND path < '" + high + "';\n";
    // The subquery looks the libraries up in the library table, so every statement using it has to
    // run before DELETE FROM library; afterwards it would match nothing.
    const std::string in_libraries = " WHERE library_id IN (SELECT id FROM library WHERE server_id = " + S + ");\n";
    std::string catalogue;
    // Rows that point at others go first: track artists name tracks, and tracks name files and
    // albums.
    for (const char* table :
         {"library_track_artists", "library_tracks", "library_files", "library_album_artists", "library_albums"})
        catalogue += std::string("DELETE FROM ") + table + in_libraries;
    // The connection settings of the program's own pool.
    return "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;\n"
           "PRAGMA cache_size = -64000; PRAGMA temp_store = MEMORY;\nBEGIN;\n"
           "UPDATE playlists SET library_id = NULL WHERE library_id IN (SELECT id FROM library WHERE server_id = " + S +
           ");\n" + catalogue + "DELETE FROM library WHERE server_id = " + S + ";\n"
           "DELETE FROM track_liked WHERE source_id = " + S + ";\n"
           "DELETE FROM recent_files WHERE source_id = " + S + ";\n"
           "DELETE FROM playlists WHERE source_id = " + S + ";\n"
           "DELETE FROM queue_tracks" + range + "DELETE FROM offline_tracks" + range +
           "DELETE FROM library_cache" + range + "DELETE FROM media_servers WHERE id = " + S + ";\nCOMMIT;\n";
}

// Rows left, table by table: both removals must leave the same.
std::string census(const fs::path& file) {
    // Opened anew on the file once the removal is over, so the counting is never part of a
    // measured time.
    auto pool = db::Pool::open(db::PoolOptions{.path = file.string()});
    std::string out;
    for (const char* table : {"library", "library_files", "library_tracks", "library_albums", "library_artists",
                              "library_cache", "track_liked", "recent_files", "queue_tracks", "offline_tracks",
                              "playlists", "playlist_items", "media_servers"})
        out += std::string(table) + "=" +
               std::to_string(pool->fetch_one(std::string("SELECT COUNT(*) AS n FROM ") + table).get_int("n")) + " ";
    return out;
}

}  // namespace

// Returns 1 when a removal failed or the two disagree. A missed ratio is only printed and still
// returns 0.
int main(int argc, char** argv) {
    const bool without_indexes = argc > 1 && std::string_view(argv[1]) == "--without-indexes";
    // The process id keeps two runs at the same time out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("server_remove_bench." + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path seed = dir / "seed.db";
    {
        auto pool = tavrelo::bench::open_migrated_pool(dir / "build.db");
        tavrelo::repository::schema::create_startup_indexes(*pool);
        auto conn = pool->acquire();
        // One transaction for the whole fill, which spares a commit per statement. Artists and the
        // server come before the libraries that refer to them.
        std::string fill = "BEGIN;\nINSERT INTO artists (id, name, name_normalized, sort_name) " + numbers(2000) +
                           "SELECT 'ar' || i, 'Artist ' || i, 'artist ' || i, 'Artist ' || i FROM n;\n"
                           "INSERT INTO media_servers (id, profil_id, kind, name, url, username) VALUES (" +
                           std::to_string(kServer) + ", 1, 'subsonic', 'Bench', 'http://127.0.0.1:1', 'ann');\n";
        fill += library_rows(101, "/home/bench/Music/", 0);
        fill += library_rows(102, "remote://" + std::to_string(kServer) + "/", kServer);
        fill += "COMMIT;\n";
        // Placed after COMMIT and before the seed is written, so both sides work on a file without
        // these indexes. There is no IF EXISTS: renaming one of them in the schema means renaming
        // it here.
        if (without_indexes)
            fill += "DROP INDEX idx_track_liked_source_id; DROP INDEX idx_recent_files_source_id;"
                    "DROP INDEX idx_playlists_source_id; DROP INDEX idx_library_server; DROP INDEX idx_playlists_library;"
                    "DROP INDEX idx_library_files_cache; DROP INDEX idx_track_liked_cache;\n";
        conn->execute_script(fill);
        // Must follow the COMMIT, as SQLite refuses VACUUM inside a transaction. It writes a
        // compact database in a single file, which is why copying seed.db alone is enough later.
        conn->execute("VACUUM INTO ?", db::params(seed.string()));
    }
    {
        // The temporary stream is closed at the end of this statement, so the script is fully on
        // disk before sqlite3 reads it.
        std::ofstream(dir / "reference.sql") << reference_script();
    }

    const int runs = without_indexes ? 1 : 3;
    // A removal uses up its data, so each run gets its own copy; the counter runs on through both
    // loops, giving ours0 to ours2 and then reference3 to reference5.
    int copy = 0, status = 0;
    std::string ours_left, reference_left;
    double ours = 1e300;
    for (int run = 0; run < runs; ++run) {
        const fs::path file = dir / ("ours" + std::to_string(copy++) + ".db");
        fs::copy_file(seed, file);
        auto pool = db::Pool::open(db::PoolOptions{.path = file.string()});
        (void)pool->fetch_one("SELECT COUNT(*) AS n FROM media_servers");  // the connection opened
        // One call per measurement, because a second on the same file would find nothing to
        // delete; the best is taken across the copies instead.
        ours = std::min(ours, tavrelo::bench::best_of(1, [&] {
                            tavrelo::repository::server::delete_server(*pool, kServer);
                        }));
        // Lets go of this handle before census opens the same file through a pool of its own.
        pool.reset();
        ours_left = census(file);
    }
    double reference = 1e300;
    for (int run = 0; run < runs; ++run) {
        const fs::path file = dir / ("reference" + std::to_string(copy++) + ".db");
        fs::copy_file(seed, file);
        reference = std::min(reference, tavrelo::bench::best_of(1, [&] {
                                 // This time includes starting the shell and sqlite3 and parsing
                                 // the script. The status is or-ed in, so a failure in one run is
                                 // not hidden by a later good one.
                                 status |= std::system(("sqlite3 -batch '" + file.string() + "' < '" +
                                                        (dir / "reference.sql").string() + "' > /dev/null")
                                                           .c_str());
                             }));
        reference_left = census(file);
    }
    // Being set is enough, whatever the value. The files go before the results are checked, so a
    // failed run cleans up as well.
    if (std::getenv("SERVER_REMOVE_BENCH_KEEP")) std::fprintf(stderr, "kept: %s\n", dir.c_str());
    else fs::remove_all(dir);
    // The counts are compared with each other, not with fixed figures. The test for
    // media_servers=0 catches the case where both sides agree because neither removed anything.
    if (status != 0 || ours_left != reference_left || ours_left.find("media_servers=0") == std::string::npos) {
        std::fprintf(stderr, "run failed: sqlite3 status %d\nours:      %s\nreference: %s\n", status, ours_left.c_str(),
                     reference_left.c_str());
        return 1;
    }
    const double ratio = ours / reference;
    std::printf("server removal, %d of %d tracks%s: %.1f ms, the same statements in sqlite3 %.1f ms, "
                "ratio %.2f (target <= 2.00)%s\nleft: %s\n",
                kTracks, 2 * kTracks, without_indexes ? " (without the source and server indexes)" : "", ours,
                reference, ratio, ratio <= 2.0 ? "" : "  MISSED", ours_left.c_str());
    return 0;
}
