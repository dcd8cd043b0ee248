// Importing a server's playlists against its references, in the same run:
// 200 playlists of 500 songs from a Subsonic server on 127.0.0.1, over a
// remote library of 50,000 tracks (some songs have no local track, one is
// repeated per playlist).
// - First import: ours (requests and writes) against the sqlite3 program
//   running the same statements as a script on a copy of the database.
//   Target: at most 2x.
// - Second, unchanged import: it writes no item row, and takes at most 1.3x
//   the time of its requests alone (the two readers of the server).
//
//   playlist_import_bench

#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <boost/url/parse.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unordered_set>

#include "../tests/support/loopback_http_server.hpp"
#include "core/media_server/playlist_sync.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/http/http_client.hpp"
#include "repository/schema/migrations.hpp"
#include "service/server/remote_feedback.hpp"
#include "migrated_pool.hpp"

namespace {

namespace fs = std::filesystem;
namespace db = tavrelo::helper::database;
namespace ms = tavrelo::core::media_server;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;

constexpr int kTracks = 50'000;
constexpr int kPlaylists = 200;
constexpr int kSongs = 500;

// Within one playlist the numbers step by 7 and never wrap onto themselves, so the last place is
// the only repeat. Numbers run to 51,999 while local tracks stop at 49,999: playlist 51 starts at
// 49,827, so j = 24 gives 49,995, which is local, and j = 25 gives 50,002, which is not.
int song_number(int playlist, int j) {
    if (j == kSongs - 1) j = 0;  // the last song repeats the first
    return (playlist * 977 + j * 7) % (kTracks + kTracks / 25);  // 4% past the library: no local track
}
// Ten songs share an album: song 977 is in al97. The script, the server's replies and the stored
// paths all use this, and the path lookups match only while they agree.
std::string album_of(int n) { return "al" + std::to_string(n / 10); }

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Nothing is escaped, so the text must hold no single quote; the generated ids and the JSON list
// of ids meet that.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// The statements of the first import, with their values, for sqlite3.
std::string reference_script(const std::unordered_set<int>& local) {
    // The connection settings of the program's own pool.
    std::string sql = "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;\n"
                      "SELECT profil_id, username FROM media_servers WHERE id = 3;\n";
    // One transaction per playlist, so the script pays for 200 commits.
    for (int p = 0; p < kPlaylists; ++p) {
        // The id p + 1 is written into the later statements instead of being read back from
        // RETURNING. It holds only if the script runs on a copy whose playlists table is still
        // empty.
        const std::string id = std::to_string(p + 1), remote = quoted("pl" + std::to_string(p));
        sql += "BEGIN;\nSELECT id FROM playlists WHERE server_id = 3 AND remote_id = " + remote + ";\n";
        sql += "INSERT INTO playlists (profil_id, name, description, color, icon, server_id, source_id, remote_id, "
               "position, pinned) VALUES (1, 'Playlist " + std::to_string(p) +
               "', NULL, '#0ea5e9', 'material-symbols:cloud-outline-rounded', 3, 3, " + remote +
               ", (SELECT COALESCE(MAX(position), -1) + 1 FROM playlists WHERE profil_id = 1), "
               "(SELECT pin_playlists FROM media_servers WHERE id = 3)) RETURNING id;\n";
        std::vector<std::string> items;
        std::string extra;
        std::unordered_set<int> listed;
        for (int j = 0; j < kSongs; ++j) {
            const int n = song_number(p, j);
            sql += "SELECT lt.id FROM library_tracks lt JOIN library_files lf ON lf.id = lt.file_id WHERE lf.path = "
                   "'remote://3/" + album_of(n) + "/s" + std::to_string(n) + "' LIMIT 1;\n";
            // The first listing of a song with a local track becomes an item; a song without one,
            // or listed again, goes to the extra ids. Playlist 0 repeats song 0 at its end, so its
            // extra text is ["s0" here and gets its closing bracket in the UPDATE below.
            if (local.count(n) && listed.insert(n).second) items.push_back("t" + std::to_string(n));
            else extra += (extra.empty() ? "[\"s" : ",\"s") + std::to_string(n) + "\"";
        }
        sql += "SELECT library_track_id FROM playlist_items WHERE playlist_id = " + id + " ORDER BY sort_index, id;\n";
        sql += "DELETE FROM playlist_items WHERE playlist_id = " + id + ";\n";
        // The sort index counts kept items, not places in the server's list, so skipped songs
        // leave no gaps. A playlist whose songs are all local gets 499 rows, 0 to 498.
        for (std::size_t k = 0; k < items.size(); ++k)
            sql += "INSERT INTO playlist_items (playlist_id, library_track_id, sort_index) VALUES (" + id + ", '" +
                   items[k] + "', " + std::to_string(k) + ") RETURNING id, playlist_id, library_track_id, sort_index, "
                   "created_at;\n";
        sql += "UPDATE playlists SET remote_extra = " + (extra.empty() ? "NULL" : quoted(extra + "]")) +
               " WHERE id = " + id + ";\n";
        // The totals are computed from the rows just inserted, so this must follow the inserts:
        // 499 items of 200 seconds give a duration of 99,800.
        sql += "UPDATE playlists SET track_count = (SELECT COUNT(*) FROM playlist_items WHERE playlist_id = " + id +
               "), duration = CAST(COALESCE((SELECT SUM(lt.duration) FROM playlist_items pi INNER JOIN library_tracks "
               "lt ON lt.id = pi.library_track_id WHERE pi.playlist_id = " + id +
               "), 0) AS INTEGER), updated_at = CURRENT_TIMESTAMP WHERE id = " + id + ";\nCOMMIT;\n";
    }
    sql += "SELECT id, remote_id FROM playlists WHERE server_id = 3;\n";
    return sql;
}

}  // namespace

int main() {
    // The process id keeps runs at the same time apart. XDG_DATA_HOME is pointed into this folder
    // before a database is opened.
    const fs::path dir = fs::temp_directory_path() / ("playlist_import_bench." + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);

    // The server's replies, made before it starts.
    std::map<std::string, std::string> replies;
    {
        json::array lists;
        for (int p = 0; p < kPlaylists; ++p) {
            lists.push_back(json::object{{"id", "pl" + std::to_string(p)}, {"name", "Playlist " + std::to_string(p)},
                                         {"owner", "ann"}});
            json::array entries;
            for (int j = 0; j < kSongs; ++j) {
                // The same function feeds the script, so both sides import the same songs in the
                // same order.
                const int n = song_number(p, j);
                entries.push_back(json::object{{"id", "s" + std::to_string(n)}, {"albumId", album_of(n)},
                                               {"title", "Song " + std::to_string(n)}, {"duration", 200}});
            }
            replies["pl" + std::to_string(p)] = json::serialize(json::object{
                {"subsonic-response", json::object{{"status", "ok"}, {"playlist", json::object{{"entry", entries}}}}}});
        }
        replies[""] = json::serialize(json::object{
            {"subsonic-response", json::object{{"status", "ok"}, {"playlists", json::object{{"playlist", lists}}}}}});
    }
    // The handler holds the replies by reference. They are declared before the server, so they are
    // destroyed after it.
    tavrelo::test::LoopbackHttpServer server(
        [&](const tavrelo::test::SeenRequest& r, tavrelo::test::LoopbackConnection& c) {
            // The whole path is compared, so /rest/getPlaylists does not match and leaves the id
            // as it was, like the ping below.
            const auto parsed = boost::urls::parse_origin_form(r.target);
            std::string id;
            if (parsed && parsed->path() == "/rest/getPlaylist")
                for (const auto& p : parsed->params())
                    if (p.key == "id") id = p.value;
            // A lookup with find leaves the map unchanged, where operator[] would insert an entry
            // for an unknown id.
            const auto it = replies.find(id);
            c.respond(200, it == replies.end() ? std::string("{}") : it->second, {{"Content-Type", "application/json"}});
        });
    server.keep_requests(false);

    auto pool = tavrelo::bench::open_migrated_pool(dir / "tavrelo.db");
    // Created before the copy is taken, so the reference database has the same indexes to use and
    // maintain.
    tavrelo::repository::schema::create_startup_indexes(*pool);
    pool->execute("INSERT INTO media_servers (id, profil_id, kind, name, url, username, api_key) "
                  "VALUES (3, 1, 'subsonic', 'Bench', ?, 'ann', 'k3y')",
                  db::params(server.base()));
    pool->execute("INSERT INTO library (id, profil_id, name, server_id, remote_folder_id) "
                  "VALUES (5, 1, 'Distante', 3, 'f1')");
    std::unordered_set<int> local;
    {
        // One transaction spares a commit for each of the 100,000 inserts. It must be over before
        // VACUUM INTO, which SQLite refuses inside a transaction.
        auto conn = pool->acquire();
        conn->transaction([&](db::Connection& c) {
            for (int n = 0; n < kTracks; ++n) {
                const std::string file = "f" + std::to_string(n), track = "t" + std::to_string(n);
                c.execute("INSERT INTO library_files (id, library_id, path, filename, status) "
                          "VALUES (?, 5, ?, 'x.mp3', 'indexed')",
                          db::params(file, "remote://3/" + album_of(n) + "/s" + std::to_string(n)));
                c.execute("INSERT INTO library_tracks (id, library_id, file_id, title, title_normalized, duration) "
                          "VALUES (?, 5, ?, 'T', 't', 200)",
                          db::params(track, file));
                local.insert(n);
            }
        });
    }
    const std::string copy = (dir / "reference.db").string();
    // The copy is taken after the tracks are stored and before any import, so both sides start
    // from the same rows and no playlists.
    pool->execute("VACUUM INTO ?", db::params(copy));
    {
        // The stream is a temporary, closed at the end of this statement, so the script is
        // complete on disk before sqlite3 reads it.
        std::ofstream(dir / "reference.sql") << reference_script(local);
    }

    const tavrelo::core::remote::SubsonicClient subsonic{server.base(),
                                                         tavrelo::core::remote::SubsonicApiKeyAuth{"k3y"}};
    // The import takes the general client, while the timing of the requests alone needs the
    // Subsonic one, so both are kept.
    const tavrelo::core::remote::RemoteClient client = subsonic;
    const auto http = tavrelo::helper::http::shared_http_client();
    (void)http.get(server.url("/rest/ping"));  // the HTTP client's first handle

    auto start = Clock::now();
    const std::size_t imported =
        ms::import_server_playlists(http, tavrelo::service::server::stored_server_playlists(*pool, 3), client);
    const double first = ms_since(start);
    start = Clock::now();
    // This time includes starting the shell and sqlite3 and parsing the SQL text, but no HTTP
    // requests, which the import's own time does include.
    const int status = std::system(("sqlite3 -batch '" + copy + "' < '" + (dir / "reference.sql").string() +
                                    "' > /dev/null").c_str());
    const double script = ms_since(start);
    // The sum of ids shows rewritten rows that a count would miss: if a playlist's rows were
    // deleted and inserted again under new ids, the count would stay the same and the sum would
    // move.
    const auto items_of = [&](db::Pool& p) {
        return p.fetch_one("SELECT COUNT(*) AS n, COALESCE(SUM(id), 0) AS s, MAX(created_at) AS c FROM playlist_items");
    };
    const auto after_first = items_of(*pool);
    const std::int64_t same_as_reference = db::Pool::open(db::PoolOptions{.path = copy})
                                               ->fetch_one("SELECT COUNT(*) AS n FROM playlist_items")
                                               .get_int("n");

    // Unchanged: best of three each, in turns.
    double second = 1e300, requests = 1e300;
    // Taking turns spreads a passing load over both sides, and the minimum drops the slower runs.
    // The starting 1e300 is above any real time, so the first run replaces it.
    for (int run = 0; run < 3; ++run) {
        start = Clock::now();
        // The stored playlists are read again for each run, inside the timed part, as in the first
        // import.
        ms::import_server_playlists(http, tavrelo::service::server::stored_server_playlists(*pool, 3), client);
        second = std::min(second, ms_since(start));
        start = Clock::now();
        // The name matches the owner in the replies and the username of the server's row. A count
        // other than 200 ends the run, as the time would then not cover the same requests.
        const auto read = ms::fetch_subsonic_playlists(http, subsonic, "ann");
        requests = std::min(requests, ms_since(start));
        if (read.size() != kPlaylists) return 1;
    }
    // Read after all three repeated imports, so a rewrite in any of them counts.
    const auto after_second = items_of(*pool);
    const bool untouched = after_second.get_int("n") == after_first.get_int("n") &&
                           after_second.get_int("s") == after_first.get_int("s");

    fs::remove_all(dir);
    // The ratios mean something only if both sides did the same work, so a failed script or
    // differing counts end the run before any figure is printed.
    if (status != 0 || imported != kPlaylists || after_first.get_int("n") != same_as_reference) {
        std::fprintf(stderr, "run failed: sqlite3 status %d, %zu playlists, items %lld here and %lld by the script\n",
                     status, imported, static_cast<long long>(after_first.get_int("n")),
                     static_cast<long long>(same_as_reference));
        return 1;
    }
    const double r1 = first / script, r2 = second / requests;
    std::printf("first import of %d playlists x %d songs: %.0f ms, the same statements in sqlite3 %.0f ms, "
                "ratio %.2f (target <= 2.00)%s\n",
                kPlaylists, kSongs, first, script, r1, r1 <= 2.0 ? "" : "  MISSED");
    std::printf("unchanged import: %.0f ms, its requests alone %.0f ms, ratio %.2f (target <= 1.30)%s; "
                "item rows rewritten: %s\n",
                second, requests, r2, r2 <= 1.3 ? "" : "  MISSED", untouched ? "none" : "SOME");
    // Only rewritten item rows make the exit code 1 here; a missed time target is printed as
    // MISSED and still exits with 0.
    return untouched ? 0 : 1;
}
