// ContentDirectory Browse over loopback on a catalogue of bench/gen_catalogue.py
// (`--size large`), made by the caller (see the usage), plus one folder of
// 2,000 empty audio files on disk. curl posts the Browse requests; each
// answer is compared with the provider's own queries in the same run:
// pages of 50 of the albums view at offsets 0 and 7,950 and of the artists
// view at 2,950, one album's children, and the 2,000-file folder (also
// against `ls -f`). Goals: each
// at most 2 times its reference (the provider's own statements for the same
// page, in process: the HTTP round trip printed first is part of each of our
// figures), p50 of an albums page at most 20 ms, and 16 browsers at once
// adding at most 64 MiB of resident memory. A walk of the whole albums view
// (160 pages) is printed for judgement.
//
// One album's tracks are a dozen rows: their queries take a fraction of a
// millisecond, far less than any HTTP exchange, so their reference is the
// queries plus the bare exchange of the same answer on the same server loop
// (bench/canned_control.hpp: same request, same answer bytes, no database
// work). The ratio to the queries alone is printed beside it.
//
// Usage: dlna_browse_bench CATALOGUE.db
//   XDG_DATA_HOME=$T build/tavrelo_invoke take_launch_commands '{}'
//   /usr/bin/python3 bench/gen_catalogue.py $T/io.tavrelo.desktop-player/tavrelo.db --size large

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "best_of.hpp"
#include "canned_control.hpp"
#include "command_output.hpp"
#include "core/dlna_server/browse_tree.hpp"
#include "core/dlna_server/provider.hpp"
#include "service/dlna/library_provider.hpp"
#include "core/dlna_server/server.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/string/base64.hpp"
#include "helper/task/runtime.hpp"
#include "repository/schema/migrations.hpp"

namespace fs = std::filesystem;
namespace db = tavrelo::helper::database;
using namespace tavrelo::core::dlna_server;

namespace {

using tavrelo::bench::command_output;

std::string browse_body(const std::string& id, unsigned start, unsigned count) {
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
           "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ObjectID>" + id +
           "</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><StartingIndex>" + std::to_string(start) +
           "</StartingIndex><RequestedCount>" + std::to_string(count) + "</RequestedCount></u:Browse></s:Body></s:Envelope>";
}

// curl's own measure of one exchange (its process start left out), in ms.
double curl_ms(std::uint16_t port, const fs::path& body, const char* action = "Browse",
               const char* service = "ContentDirectory") {
    const std::string out = command_output(std::string("curl -s -o /dev/null -w '%{time_total}' -H 'SOAPAction: "
                                "\"urn:schemas-upnp-org:service:ContentDirectory:1#") + action + "\"' --data-binary @" +
                                body.string() + " http://127.0.0.1:" + std::to_string(port) + "/control/" + service);
    return std::atof(out.c_str()) * 1000.0;
}

double best_curl(std::uint16_t port, const fs::path& body, int runs = 5) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) best = std::min(best, curl_ms(port, body));
    return best;
}

void report(const char* what, double ours, double reference, double goal) {
    std::printf("%-26s ours %9.3f ms   reference %9.3f ms   ratio %.2f (goal <= %.1f)%s\n", what, ours, reference,
                ours / reference, goal, ours <= goal * reference ? "" : "  MISSED");
}

long max_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CATALOGUE.db\n", argv[0]);
        return 2;
    }
    const fs::path dir = fs::temp_directory_path() / ("dlna_browse_bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "folder");
    const fs::path copy = dir / "catalogue.db";
    fs::copy_file(argv[1], copy);
    for (int i = 0; i < 2000; ++i) std::ofstream(dir / "folder" / ("track " + std::to_string(i) + ".flac"));

    auto pool = db::Pool::open(db::PoolOptions{.path = copy.string(), .create = false});
    tavrelo::repository::schema::create_startup_indexes(*pool);
    const std::int64_t library =
        pool->fetch_one("SELECT id FROM library WHERE server_id IS NULL ORDER BY id LIMIT 1").get_int("id");
    pool->execute("INSERT INTO library_dirs (id, library_id, path, name, created_at) VALUES (?, ?, ?, ?, ?)",
                  db::params("bench-dir", library, (dir / "folder").string(), "folder", "2026-01-01 00:00:00"));
    auto provider = tavrelo::service::dlna::make_library_provider(pool);

    tavrelo::helper::task::Runtime runtime{2, 2};
    auto config = std::make_shared<DlnaServerConfig>(build_dlna_server_config("Bench", "bench-uuid", 0));
    config->bind_addr = "127.0.0.1";
    // The port is the system's choice: find one free first, since the links
    // carry the configured port.
    {
        DlnaServerHandle probe(config, provider);
        runtime.block_on(run_dlna_server(probe, runtime));
        config->port = *probe.bound_port();
        runtime.block_on(stop_dlna_server(probe));
    }
    const tavrelo::bench::CannedControl canned;
    DlnaServerHandle handle(config, provider, canned.routes());
    runtime.block_on(run_dlna_server(handle, runtime));
    const std::uint16_t port = config->port;

    const std::string lib = "0/lib/" + std::to_string(library);
    const auto albums = provider->list_albums(library);
    const std::string album = albums.empty() ? std::string() : albums[albums.size() / 2].id;
    const auto write = [&](const char* name, const std::string& body) {
        std::ofstream(dir / name) << body;
        return dir / name;
    };
    const fs::path first_page = write("first.xml", browse_body(lib + "/albums", 0, 50));
    const fs::path last_page = write("last.xml", browse_body(lib + "/albums", 7950, 50));
    const fs::path album_body = write("album.xml", browse_body(lib + "/albums/" + album, 0, 0));
    const fs::path folder_body = write(
        "folder.xml", browse_body(lib + "/folders/" + tavrelo::helper::string::base64url_encode((dir / "folder").string()), 0, 0));

    // The fixed cost of one exchange: an action without database work.
    double round_trip = 1e300;
    for (int i = 0; i < 5; ++i) round_trip = std::min(round_trip, curl_ms(port, first_page, "GetSystemUpdateID"));
    std::printf("%-26s %9.3f ms (for judgement: part of every figure below)\n", "HTTP round trip", round_trip);
    const double first_ref =
        tavrelo::bench::best_of(5, [&] { (void)provider->list_albums_page(library, DlnaWindow{0, 50}); });
    const double last_ref =
        tavrelo::bench::best_of(5, [&] { (void)provider->list_albums_page(library, DlnaWindow{7950, 50}); });
    report("albums page at 0", best_curl(port, first_page), first_ref, 2.0);
    report("albums page at 7950", best_curl(port, last_page), last_ref, 2.0);
    const fs::path artists_page = write("artists.xml", browse_body(lib + "/artists", 2950, 50));
    const double artists_ref =
        tavrelo::bench::best_of(5, [&] { (void)provider->list_artists_page(library, DlnaWindow{2950, 50}); });
    report("artists page at 2950", best_curl(port, artists_page), artists_ref, 2.0);
    const double album_ref = tavrelo::bench::best_of(5, [&] { (void)provider->list_tracks_by_album(library, album); });
    canned.keep_next();
    (void)curl_ms(port, album_body);
    // Taken in turns, so that a change of the machine's load falls on both.
    double album_ours = 1e300;
    double album_bare = 1e300;
    for (int i = 0; i < 7; ++i) {
        album_ours = std::min(album_ours, curl_ms(port, album_body));
        album_bare = std::min(album_bare, curl_ms(port, album_body, "Browse", "Canned"));
    }
    std::printf("%-26s bare exchange of its %zu-byte answer %9.3f ms   queries %9.3f ms\n", "one album's tracks",
                canned.bytes(), album_bare, album_ref);
    report("one album's tracks", album_ours, album_ref + album_bare, 2.0);
    std::printf("%-26s ours %9.3f ms   queries alone %9.3f ms   ratio %.2f (for judgement)\n", "one album's tracks",
                album_ours, album_ref, album_ours / album_ref);
    // The same answer built in process: the queries and the DIDL, no HTTP.
    const BrowseRequest album_request{lib + "/albums/" + album, BrowseFlag::BrowseDirectChildren, 0, 0};
    const double album_tree = tavrelo::bench::best_of(
        5, [&] { (void)browse_content_directory(*provider, "http://127.0.0.1:1", album_request); });
    std::printf("%-26s in process %9.3f ms   queries %9.3f ms   ratio %.2f (for judgement)\n", "one album's tracks",
                album_tree, album_ref, album_tree / album_ref);
    const double folder_ref =
        tavrelo::bench::best_of(5, [&] { (void)provider->list_folder_entries(library, (dir / "folder").string()); });
    const double ls_ref = tavrelo::bench::best_of(5, [&] { (void)command_output("ls -f '" + (dir / "folder").string() + "' | wc -l"); });
    const double folder_ours = best_curl(port, folder_body);
    report("2,000-file folder", folder_ours, folder_ref, 2.0);
    std::printf("%-26s ours %9.3f ms   ls -f %9.3f ms   ratio %.2f (for judgement)\n", "2,000-file folder", folder_ours,
                ls_ref, folder_ours / ls_ref);

    std::vector<double> pages;
    for (int i = 0; i < 21; ++i) pages.push_back(curl_ms(port, i % 2 ? first_page : last_page));
    std::sort(pages.begin(), pages.end());
    const double p50 = pages[pages.size() / 2];
    std::printf("%-26s p50 %9.3f ms   goal <= 20 ms%s\n", "albums page", p50, p50 <= 20.0 ? "" : "  MISSED");

    const auto walk_start = std::chrono::steady_clock::now();
    const std::size_t page_count = (albums.size() + 49) / 50;
    for (std::size_t i = 0; i < page_count; ++i) {
        const fs::path body = write("walk.xml", browse_body(lib + "/albums", static_cast<unsigned>(i * 50), 50));
        (void)curl_ms(port, body);
    }
    const double walk =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - walk_start).count();
    std::printf("%-26s %zu pages in %9.1f ms (curl starts included)\n", "whole albums view", page_count, walk);

    const long before = max_rss_kib();
    std::vector<std::future<void>> browsers;
    for (int b = 0; b < 16; ++b)
        browsers.push_back(std::async(std::launch::async, [&, b] {
            for (int i = 0; i < 5; ++i) (void)curl_ms(port, (b + i) % 2 ? first_page : last_page);
        }));
    for (auto& browser : browsers) browser.get();
    const double added = static_cast<double>(max_rss_kib() - before) / 1024.0;
    std::printf("%-26s %9.1f MiB added   goal <= 64 MiB%s\n", "16 parallel browsers", added,
                added <= 64.0 ? "" : "  MISSED");

    runtime.block_on(stop_dlna_server(handle));
    pool->close();
    fs::remove_all(dir);
    return 0;
}
