// The offline-copy worker's cost per track above the download itself: one
// run copies N marked tracks of a Jellyfin-like stream server on 127.0.0.1,
// against one curl process fetching the same N streams one after another
// into files of the same folder (each file then synced, as the worker's
// downloads are). The overhead per track is (run − curl) / N; target at most
// 50 ms.
//
//   offline_worker_bench [TRACKS] [MIB]     (default 40 tracks of 4 MiB)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../tests/support/loopback_http_server.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/files/app_dirs.hpp"
#include "helper/task/runtime.hpp"
#include "migrated_pool.hpp"
#include "service/external_server/offline_service.hpp"

namespace {

namespace fs = std::filesystem;
namespace db = tavrelo::helper::database;
namespace offline = tavrelo::service::external_server;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The block is built on the first call and shared afterwards; C++ makes that first initialisation
// safe between threads. Bytes 0, 1 and 2 are 0, 131 and 6 (262 modulo 256), and byte 4096 is 1
// because i / 4096 shifts the sequence by one in each 4 KiB stretch.
const std::string& pattern_mib() {
    static const std::string block = [] {
        std::string b(1 << 20, '\0');
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
        return b;
    }();
    return block;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t tracks = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 40;
    const std::size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 4;
    const fs::path dir = fs::temp_directory_path() / fmt::format("offline_worker_bench_{}", ::getpid());
    fs::create_directories(dir / "data");
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);

    // The request is ignored, so the worker's URLs and curl's get the same bytes and the two sides
    // differ in how they fetch and store them.
    tavrelo::test::LoopbackHttpServer server([&](const tavrelo::test::SeenRequest&,
                                                 tavrelo::test::LoopbackConnection& c) {
        // The announced length must equal what the loop below writes: for 4 MiB, 4 << 20 is
        // 4,194,304 bytes, sent as four blocks.
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: audio/flac\r\nContent-Length: " +
                                 std::to_string(mib << 20) + "\r\nConnection: close\r\n\r\n";
        if (!c.write(head)) return;
        for (std::size_t i = 0; i < mib; ++i)
            if (!c.write(pattern_mib())) return;
    });

    auto pool = tavrelo::bench::open_migrated_pool(dir / "catalogue.sqlite");
    pool->execute("INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'Serveurs')");
    pool->execute(
        "INSERT INTO media_servers (id, profil_id, kind, name, url, username, enabled, token, user_id) "
        "VALUES (1, 1, 'jellyfin', 'Bench', ?, 'bench', 1, 'tok', 'u1')",
        db::params(server.base()));
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < tracks; ++i) {
        // The 1 in the path equals the id of the media_servers row inserted above, whose url is
        // the loopback server's base.
        const std::string path = fmt::format("remote://1/_/t{}", i);
        pool->execute("INSERT INTO library_files (library_id, path, filename, extension) VALUES (1, ?, 'f', 'flac')",
                      db::params(path));
        pool->execute("INSERT INTO library_cache (path, duration) VALUES (?, 240.0)", db::params(path));
        paths.push_back(path);
    }

    // The reference: the same streams by one curl process, then each file
    // synced to disk.
    const fs::path curl_dir = tavrelo::helper::files::app_data_dir() / "servers-offline" / "curl";
    // curl does not create the folders of its output files unless told to, so this one has to
    // exist before it runs.
    fs::create_directories(curl_dir);
    {
        // The inner scope closes the stream, which flushes the list to disk before curl reads it.
        std::ofstream config(dir / "streams.curl");
        for (std::size_t i = 0; i < tracks; ++i)
            config << "url = \"" << server.url(fmt::format("/Audio/c{}/stream", i)) << "\"\noutput = \""
                   << (curl_dir / fmt::format("c{}.flac", i)).string() << "\"\n";
    }
    // Failures are counted rather than thrown, so the figures are still printed and the folder is
    // still removed; a count above zero makes the exit code 1.
    int failures = 0;
    auto start = Clock::now();
    if (std::system(fmt::format("curl -s -K '{}'", (dir / "streams.curl").string()).c_str()) != 0) ++failures;
    const double curl_seconds = seconds_since(start);
    start = Clock::now();
    // The pattern stands outside the quotes so that the shell expands it. The sync has its own
    // clock because the report gives the overhead both with and without it.
    if (std::system(fmt::format("sync '{}'/*.flac", curl_dir.string()).c_str()) != 0) ++failures;
    const double sync_seconds = seconds_since(start);

    tavrelo::helper::task::Runtime runtime{2, 4};
    tavrelo::helper::task::set_current_runtime(&runtime);
    // Marking the tracks happens before the clock starts, so it is not part of the worker's time.
    // The returned count has to match the number of paths.
    if (offline::add_offline_tracks(*pool, paths) != static_cast<std::int64_t>(tracks)) ++failures;
    start = Clock::now();
    // block_on returns when the worker's task has finished, so the time spans the whole run.
    runtime.block_on(offline::run_offline_worker(nullptr, pool));
    const double worker_seconds = seconds_since(start);
    const std::int64_t ready =
        pool->fetch_one("SELECT count(*) AS n FROM offline_tracks WHERE file IS NOT NULL").get_int("n");
    if (ready != static_cast<std::int64_t>(tracks)) ++failures;

    // The runtime stops before its global pointer is cleared, and the pool is released before its
    // database file is deleted with the folder.
    runtime.shutdown();
    tavrelo::helper::task::set_current_runtime(nullptr);
    pool.reset();
    fs::remove_all(dir);

    const double reference = curl_seconds + sync_seconds;
    // For 40 tracks with the worker at 3.0 s, curl at 1.0 s and sync at 0.4 s, this gives 1.6 s /
    // 40 = 40 ms, and bare_ms below gives 2.0 s / 40 = 50 ms. A worker faster than the reference
    // gives a negative figure.
    const double overhead_ms = (worker_seconds - reference) * 1000.0 / static_cast<double>(tracks);
    const double bare_ms = (worker_seconds - curl_seconds) * 1000.0 / static_cast<double>(tracks);
    std::printf("%zu tracks of %zu MiB: worker %.3f s, curl %.3f s + sync %.3f s = %.3f s\n", tracks, mib,
                worker_seconds, curl_seconds, sync_seconds, reference);
    std::printf("overhead per track above curl + sync: %.1f ms (target <= 50)%s; above curl alone: %.1f ms\n",
                overhead_ms, overhead_ms <= 50.0 ? "" : "  MISSED", bare_ms);
    if (failures) std::printf("RUN FAILED (%d failures, %lld of %zu copies ready)\n", failures,
                              static_cast<long long>(ready), tracks);
    return failures ? 1 : 0;
}
