// The media server's content provider on a catalogue of bench/gen_catalogue.py
// (`--size large`: 100,000 tracks, 8,000 albums, 3,000 artists), made by
// the caller (see the usage). Goals: `list_libraries` and `list_artists`
// at most 1.2 times the same statements in the sqlite3 shell (its start
// subtracted), `list_tracks_by_album` at most 1 ms, and 200 DIDL-Lite
// items written in at most 300 µs.
//
// Usage: dlna_provider_bench CATALOGUE.db
//   XDG_DATA_HOME=$T build/tavrelo_invoke take_launch_commands '{}'
//   /usr/bin/python3 bench/gen_catalogue.py $T/io.tavrelo.desktop-player/tavrelo.db --size large

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "best_of.hpp"
#include "core/dlna_server/didl.hpp"
#include "core/dlna_server/provider.hpp"
#include "service/dlna/library_provider.hpp"
#include "helper/database/sqlite.hpp"
#include "repository/schema/migrations.hpp"

namespace fs = std::filesystem;
namespace db = tavrelo::helper::database;
using namespace tavrelo::core::dlna_server;

namespace {

// The statements the provider runs, for the shell.
constexpr const char* kLibrariesSql =
    "SELECT l.id, l.name, l.total_tracks, l.total_albums, (SELECT COUNT(*) FROM ("
    " SELECT lart.artist_id FROM library_artists lart WHERE lart.library_id = l.id INTERSECT SELECT * FROM ("
    " SELECT lt.artist_id FROM library_tracks lt WHERE lt.library_id = l.id AND lt.artist_id IS NOT NULL"
    " UNION SELECT lta.artist_id FROM library_track_artists lta WHERE lta.library_id = l.id"
    " UNION SELECT la.artist_id FROM library_albums la WHERE la.library_id = l.id AND la.artist_id IS NOT NULL)))"
    " FROM library l WHERE l.server_id IS NULL ORDER BY l.position ASC, l.id ASC;";

// The first join counts each artist's own albums. The second counts tracks where the artist is the
// main one or an additional one; its UNION drops duplicates, so a track that names the same artist
// both ways counts once. Artists with neither an album nor a track are left out.
std::string artists_sql(std::int64_t library) {
    const std::string id = std::to_string(library);
    return "SELECT a.id, a.name, COALESCE(ac.n, 0) FROM library_artists lart JOIN artists a ON a.id = lart.artist_id"
           " LEFT JOIN (SELECT artist_id, COUNT(*) AS n FROM library_albums WHERE library_id = " + id +
           " AND artist_id IS NOT NULL GROUP BY artist_id) ac ON ac.artist_id = a.id"
           " LEFT JOIN (SELECT artist_id, COUNT(*) AS n FROM (SELECT artist_id, id AS track_id FROM library_tracks"
           " WHERE library_id = " + id + " AND artist_id IS NOT NULL UNION SELECT artist_id, library_track_id FROM"
           " library_track_artists WHERE library_id = " + id + ") GROUP BY artist_id) tc ON tc.artist_id = a.id"
           " WHERE lart.library_id = " + id + " AND (COALESCE(ac.n, 0) > 0 OR COALESCE(tc.n, 0) > 0)"
           " ORDER BY a.name COLLATE NOCASE ASC;";
}

// The SQL is placed inside double quotes for the shell, so a statement passed here must hold no
// double quote, dollar sign or backquote. The time covers the whole sqlite3 process, which is why
// callers subtract that of an empty statement.
double shell_ms(const fs::path& file, const std::string& sql) {
    const std::string command = "sqlite3 -batch '" + file.string() + "' \"" + sql + "\" > /dev/null";
    return tavrelo::bench::best_of(5, [&] {
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "sqlite3 failed\n");
    });
}

// The goal is a factor on the reference, not a time: 11 ms against a reference of 10 ms prints
// ratio 1.10 and meets a goal of 1.2.
void report(const char* what, double ours, double reference, double goal) {
    std::printf("%-22s ours %9.3f ms   reference %9.3f ms   ratio %.2f (goal <= %.1f)%s\n", what, ours, reference,
                ours / reference, goal, ours <= goal * reference ? "" : "  MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CATALOGUE.db\n", argv[0]);
        return 2;
    }
    const fs::path dir = fs::temp_directory_path() / ("dlna_provider_bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path copy = dir / "catalogue.db";
    // The bench works on a copy because the next steps add indexes, and the caller's catalogue
    // must stay as it was.
    fs::copy_file(argv[1], copy);
    auto pool = db::Pool::open(db::PoolOptions{.path = copy.string(), .create = false});
    // The indexes are created before any timing and in the same file that the sqlite3 shell opens,
    // so both sides can use them.
    tavrelo::repository::schema::create_startup_indexes(*pool);
    auto provider = tavrelo::service::dlna::make_library_provider(pool);
    // The filter is the one the libraries statement uses: only libraries without a server, and the
    // lowest id among them.
    const std::int64_t library = pool->fetch_one("SELECT id FROM library WHERE server_id IS NULL ORDER BY id LIMIT 1")
                                     .get_int("id");

    // This measures starting the shell and opening the file, with next to no query work.
    const double empty_shell = shell_ms(copy, "SELECT 1;");
    const double libraries = tavrelo::bench::best_of(5, [&] { (void)provider->list_libraries(); });
    // The subtraction can come out at zero or below when the statement is very quick, so the
    // reference is held at 0.001 ms or more and the ratio stays meaningful. For example, 4.0 - 3.5
    // leaves 0.5 ms, and ours may take 0.6 ms.
    report("list_libraries", libraries, std::max(0.001, shell_ms(copy, kLibrariesSql) - empty_shell), 1.2);
    const double artists = tavrelo::bench::best_of(5, [&] { (void)provider->list_artists(library); });
    report("list_artists", artists, std::max(0.001, shell_ms(copy, artists_sql(library)) - empty_shell), 1.2);

    const auto albums = provider->list_albums(library);
    // An album from the middle of the list is taken, index 4000 of 8,000. The list is read outside
    // the timing, and a library without albums gives an empty id.
    const std::string album = albums.empty() ? std::string() : albums[albums.size() / 2].id;
    const double tracks = tavrelo::bench::best_of(20, [&] { (void)provider->list_tracks_by_album(library, album); });
    std::printf("%-22s ours %9.3f ms   goal <= 1 ms%s\n", "list_tracks_by_album", tracks, tracks <= 1.0 ? "" : "  MISSED");

    DlnaTrack track;
    track.id = "0123456789abcdef0123456789abcdef";
    // The ampersand and angle brackets make the writer escape text in each item, as real titles
    // can require.
    track.title = "A title & <more>";
    track.artist = "An artist";
    track.album = "An album";
    track.mime_type = "audio/flac";
    track.duration_secs = 245;
    track.track_number = 3;
    track.bitrate = 900;
    track.sample_rate = 44100;
    track.bits_per_sample = 16;
    track.channels = 2;
    track.size = 30'000'000;
    track.has_cover = true;
    const double didl = tavrelo::bench::best_of(50, [&] {
        // finish() is called on the moved writer, which is used up by it, so each run builds a new
        // one and its construction is part of the time.
        DidlWriter writer("http://192.168.1.2:8200");
        for (int i = 0; i < 200; ++i) writer.write_track_item(track, "0/lib/1/albums/0123456789abcdef0123456789abcdef");
        const std::string text = std::move(writer).finish();
        // Reading the size keeps the text in use, and a result shorter than one byte per item
        // stops the bench.
        if (text.size() < 200) std::abort();
    });
    // best_of gives milliseconds: 0.25 is printed as 250.0 us, and the goal of 300 us is tested as
    // 0.3.
    std::printf("%-22s ours %9.1f us   goal <= 300 us%s\n", "200 DIDL items", didl * 1000, didl <= 0.3 ? "" : "  MISSED");
    // The pool is closed before the directory holding its database is removed.
    pool->close();
    fs::remove_all(dir);
    return 0;
}
