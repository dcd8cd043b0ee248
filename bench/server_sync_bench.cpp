// A media-server library's synchronisation against its references, in the
// same run: a Subsonic server on 127.0.0.1 with 50,000 songs in 4,000
// albums (no pictures), pages of 500.
// - First pass: ours against curl fetching the same pages plus the sqlite3
//   program running the statements of the pass as a script (recorded from a
//   pass on a copy of the starting file), in chunks of 100 as ours. Target:
//   at most 2x their sum.
// - Unchanged pass: at most 1.3x curl + 300 ms, no row written but the
//   server's sync stamp (the connection's total_changes).
// - Memory: growth of the resident peak over the first pass <= 150 MiB (the
//   page cache of up to 64 MB of a connection counts).
// - Fingerprints of the 50,000 songs: <= 150 ms.
//
//   server_sync_bench

#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "helper/database/sqlite.hpp"
#include "helper/http/http_client.hpp"
#include "migrated_pool.hpp"
#include "paged_subsonic_server.hpp"
#include "proc_status.hpp"
#include "service/external_server/remote_track.hpp"
#include "service/external_server/sync_service.hpp"
#include "repository/schema/migrations.hpp"
#include "statement_script.hpp"

namespace {

namespace fs = std::filesystem;
namespace db = tavrelo::helper::database;
namespace json = boost::json;
namespace ext = tavrelo::service::external_server;
using Clock = std::chrono::steady_clock;

constexpr int kSongs = 50'000;
constexpr int kAlbums = 4'000;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

json::object song(int i) {
    const int album = static_cast<int>(static_cast<long long>(i) * kAlbums / kSongs);
    return json::object{{"id", "s" + std::to_string(i)},
                        {"albumId", "al" + std::to_string(album)},
                        {"title", "Song " + std::to_string(i)},
                        {"artist", "Artist " + std::to_string(album % 700)},
                        {"album", "Album " + std::to_string(album)},
                        {"year", 1970 + album % 50},
                        {"genre", "Rock"},
                        {"track", i % 13 + 1},
                        {"discNumber", 1},
                        {"duration", 180 + i % 200},
                        {"bitRate", 320},
                        {"suffix", "mp3"},
                        {"size", 7'000'000 + i},
                        {"path", "Artist/Album " + std::to_string(album) + "/" + std::to_string(i) + ".mp3"}};
}

std::int64_t total_changes(db::Pool& pool) { return sqlite3_total_changes64(pool.acquire()->raw()); }

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("server_sync_bench." + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);

    tavrelo::bench::PagedSubsonicServer subsonic(kSongs, song);
    const auto& server = subsonic.server();

    const fs::path file = dir / "tavrelo.db", seed = dir / "seed.db";
    {
        auto pool = tavrelo::bench::open_migrated_pool(file);
        tavrelo::repository::schema::create_startup_indexes(*pool);
        subsonic.register_in(*pool);
        pool->execute("VACUUM INTO ?", db::params(seed.string()));
    }
    (void)tavrelo::helper::http::shared_http_client().get(server.url("/rest/ping"));  // the client's first handle

    {
        std::ofstream urls(dir / "pages.curl");
        for (const auto& url : subsonic.page_urls()) urls << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
    }
    const auto curl_pages = [&] {
        const auto start = Clock::now();
        const int status = std::system(("curl -s -K '" + (dir / "pages.curl").string() + "'").c_str());
        return status == 0 ? ms_since(start) : -1.0;
    };

    // First pass.
    auto pool = tavrelo::bench::single_connection_pool(file);
    const long peak_before = tavrelo::bench::status_kib("VmHWM:"), rss_before = tavrelo::bench::status_kib("VmRSS:");
    auto start = Clock::now();
    const auto first_outcome = ext::run_sync_pass(tavrelo::bench::PagedSubsonicServer::pass_input(pool, dir / "covers"));
    const double first = ms_since(start);
    const long growth_kib = std::max(tavrelo::bench::status_kib("VmHWM:") - std::max(peak_before, rss_before), 0L);
    const std::int64_t tracks = pool->fetch_one("SELECT COUNT(*) AS n FROM library_tracks").get_int("n");

    // The statements of a first pass, recorded on a copy (after the timed
    // pass, so that its peak is the timed one's).
    {
        const fs::path traced = dir / "traced.db";
        fs::copy_file(seed, traced);
        auto pool = tavrelo::bench::single_connection_pool(traced);
        std::optional<tavrelo::bench::StatementScript> recorder;
        {
            auto conn = pool->acquire();
            recorder.emplace(*conn);
        }
        ext::run_sync_pass(tavrelo::bench::PagedSubsonicServer::pass_input(pool, dir / "covers"));
        std::ofstream(dir / "reference.sql") << recorder->script();
        recorder.reset();
    }
    const fs::path reference = dir / "reference.db";
    fs::copy_file(seed, reference);
    start = Clock::now();
    const int status = std::system(("sqlite3 -batch '" + reference.string() + "' < '" +
                                    (dir / "reference.sql").string() + "' > /dev/null").c_str());
    const double script = ms_since(start);
    const std::int64_t reference_tracks =
        db::Pool::open(db::PoolOptions{.path = reference.string()})
            ->fetch_one("SELECT COUNT(*) AS n FROM library_tracks")
            .get_int("n");
    double curl = 1e300;
    for (int run = 0; run < 3; ++run) curl = std::min(curl, curl_pages());

    // Unchanged passes: best of three, no row written.
    const std::int64_t changes_before = total_changes(*pool);
    double unchanged = 1e300;
    for (int run = 0; run < 3; ++run) {
        start = Clock::now();
        ext::run_sync_pass(tavrelo::bench::PagedSubsonicServer::pass_input(pool, dir / "covers"));
        unchanged = std::min(unchanged, ms_since(start));
    }
    const std::int64_t written = total_changes(*pool) - changes_before;

    // Fingerprints.
    const auto songs = subsonic.songs();
    std::size_t bytes = 0;
    start = Clock::now();
    for (const auto& s : songs) bytes += ext::remote_track_fingerprint(s).size();
    const double fingerprints = ms_since(start);

    fs::remove_all(dir);
    if (status != 0 || curl < 0 || tracks != kSongs || reference_tracks != kSongs || first_outcome.total != kSongs ||
        songs.size() != static_cast<std::size_t>(kSongs) || bytes == 0) {
        std::fprintf(stderr, "run failed: sqlite3 status %d, curl %.0f, %lld tracks here, %lld by the script\n",
                     status, curl, static_cast<long long>(tracks), static_cast<long long>(reference_tracks));
        return 1;
    }
    const double r1 = first / (curl + script), r2 = unchanged / (curl + 300.0);
    const double growth_mib = static_cast<double>(growth_kib) / 1024.0;
    std::printf("first pass of %d songs in %d albums: %.0f ms, curl %.0f ms + the same statements in sqlite3 %.0f ms, "
                "ratio %.2f (target <= 2.00)%s\n",
                kSongs, kAlbums, first, curl, script, r1, r1 <= 2.0 ? "" : "  MISSED");
    // Each pass stamps its server: one row, and nothing else.
    const std::int64_t catalogue_rows = written - 3;
    std::printf("unchanged pass: %.0f ms, curl + 300 ms = %.0f ms, ratio %.2f (target <= 1.30)%s; rows written "
                "besides the server's stamp, over 3 passes: %lld%s\n",
                unchanged, curl + 300.0, r2, r2 <= 1.3 ? "" : "  MISSED", static_cast<long long>(catalogue_rows),
                catalogue_rows == 0 ? "" : "  MISSED");
    std::printf("resident peak growth over the first pass: %.1f MiB (target <= 150)%s\n", growth_mib,
                growth_mib <= 150.0 ? "" : "  MISSED");
    std::printf("fingerprints of %d songs: %.1f ms (target <= 150)%s\n", kSongs, fingerprints,
                fingerprints <= 150.0 ? "" : "  MISSED");
    return 0;
}
