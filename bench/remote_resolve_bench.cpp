// Preparing media-server tracks for playback, against curl in the same run,
// over a 100,000-track catalogue of remote://1/_/… paths (gen_catalogue.py
// --size large --remote 1) and a Jellyfin-like stream server on 127.0.0.1:
//  - a cache hit (offline look-up, plan, one stat): median of 500, target
//    at most 1 ms;
//  - a fresh track until the local player may start (256 KiB): median of 9
//    tracks, against `curl URL | head -c 262144`; target at most 1.2 times
//    curl's time plus 20 ms;
//  - a 200 MiB track in whole, against `curl -o` into the same folder,
//    alone and followed by a sync of its file (our download syncs before
//    it renames), in three rounds that alternate which side goes first,
//    each after a sync of the machine's pending writes; the best round of
//    each side; target at least 0.9 times the synced throughput.
//
//   remote_resolve_bench [MIB]     (default 200)

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../tests/support/loopback_http_server.hpp"
#include "service/remote/resolve_remote.hpp"
#include "core/remote/stream_cache.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/files/app_dirs.hpp"
#include "helper/task/runtime.hpp"
#include "migrated_pool.hpp"
#include "source_tree.hpp"

namespace {

namespace fs = std::filesystem;
namespace remote = tavrelo::core::remote;
namespace remote_service = tavrelo::service::remote;
namespace db = tavrelo::helper::database;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The bytes of every stream: a repeating pattern, written a mebibyte at a
// time, so that a large track is never held in memory.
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
    const std::size_t big_mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    const fs::path dir = fs::temp_directory_path() / fmt::format("remote_resolve_bench_{}", ::getpid());
    fs::create_directories(dir / "data");
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);

    // What the server streams: `size_mib` of the pattern for every item.
    std::atomic<std::size_t> size_mib{4};
    tavrelo::test::LoopbackHttpServer server([&](const tavrelo::test::SeenRequest&,
                                                 tavrelo::test::LoopbackConnection& c) {
        const std::size_t mib = size_mib.load();
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: audio/flac\r\nContent-Length: " +
                                 std::to_string(mib << 20) + "\r\nConnection: close\r\n\r\n";
        if (!c.write(head)) return;
        for (std::size_t i = 0; i < mib; ++i)
            if (!c.write(pattern_mib())) return;
    });

    const fs::path db_file = dir / "catalogue.sqlite";
    std::shared_ptr<db::Pool> pool;
    {
        auto setup = tavrelo::bench::open_migrated_pool(db_file);
    }
    const std::string gen = fmt::format("/usr/bin/python3 '{}/gen_catalogue.py' '{}' --size large --remote 1 >/dev/null",
                                        (tavrelo::bench::source_tree() / "bench").string(), db_file.string());
    if (std::system(gen.c_str()) != 0) {
        std::fprintf(stderr, "gen_catalogue.py failed\n");
        return 1;
    }
    pool = tavrelo::bench::open_migrated_pool(db_file);
    pool->execute(
        "INSERT INTO media_servers (id, profil_id, kind, name, url, username, enabled, token, user_id) "
        "VALUES (1, 1, 'jellyfin', 'Bench', ?, 'bench', 1, 'tok', 'u1')",
        db::params(server.base()));
    std::vector<std::string> paths;
    for (const auto& row : pool->fetch_all("SELECT path FROM library_files WHERE path LIKE 'remote://1/%' "
                                           "ORDER BY path LIMIT 64"))
        paths.push_back(row.get_text("path"));
    const std::int64_t tracks = pool->fetch_one("SELECT count(*) AS n FROM library_files").get_int("n");
    if (paths.size() < 20) {
        std::fprintf(stderr, "the catalogue holds too few remote tracks\n");
        return 1;
    }

    tavrelo::helper::task::Runtime runtime{2, 4};
    tavrelo::helper::task::set_current_runtime(&runtime);
    const auto resolve = [&](const std::string& path, remote_service::RemoteWait wait) {
        return runtime.block_on(remote_service::resolve_remote_track(pool, path, wait));
    };
    const fs::path cache = tavrelo::helper::files::app_data_dir() / "servers-cache" / "1";
    int failures = 0;

    // A cache hit: the first track downloaded in whole, then prepared again.
    if (auto failure = resolve(paths[0], remote_service::RemoteWait::whole)) {
        std::fprintf(stderr, "download failed: %s\n", failure->c_str());
        ++failures;
    }
    std::vector<double> hits;
    for (int i = 0; i < 500; ++i) {
        const auto start = Clock::now();
        if (resolve(paths[0], remote_service::RemoteWait::start)) ++failures;
        hits.push_back(seconds_since(start) * 1000.0);
    }
    const std::size_t requests_after_hits = server.requests().size();

    // The first 256 KiB of fresh tracks, against curl to the same byte.
    std::vector<double> ours_head, curl_head;
    for (int i = 1; i <= 9; ++i) {
        const auto start = Clock::now();
        if (resolve(paths[static_cast<std::size_t>(i)], remote_service::RemoteWait::start)) ++failures;
        ours_head.push_back(seconds_since(start) * 1000.0);
        const std::string command =
            fmt::format("curl -s '{}' | head -c 262144 >/dev/null", server.url("/Audio/curl" + std::to_string(i) + "/stream"));
        const auto curl_start = Clock::now();
        if (std::system(command.c_str()) != 0) ++failures;
        curl_head.push_back(seconds_since(curl_start) * 1000.0);
    }
    // Let the background downloads of those tracks end before the large one.
    for (int i = 1; i <= 9; ++i) resolve(paths[static_cast<std::size_t>(i)], remote_service::RemoteWait::whole);

    // A large track in whole, against curl -o into the same folder then
    // synced (our download reaches the disk before it takes its final name:
    // curl's copy synced the same way is the like-for-like reference). The
    // two take turns, each round's first side changing, after a sync of
    // the whole machine's pending writes: a download timed while the disk
    // still writes out what came before (the generated catalogue, the other
    // side's copy) waits behind it, and the side that ran first always met
    // more of it. One run of either side still swings by a fifth on a shared
    // machine: each side's best round is its figure.
    size_mib = big_mib;
    const double bytes = static_cast<double>(big_mib << 20);
    const fs::path curl_file = cache / "curl-copy.flac";
    const auto settle = [] { ::sync(); };
    const auto run_ours = [&](const std::string& path) {
        settle();
        const auto start = Clock::now();
        if (auto failure = resolve(path, remote_service::RemoteWait::whole)) {
            std::fprintf(stderr, "large download failed: %s\n", failure->c_str());
            ++failures;
        }
        const double seconds = seconds_since(start);
        std::error_code ec;
        const fs::path copy = cache / (path.substr(path.rfind('/') + 1) + ".flac");
        if (fs::file_size(copy, ec) != static_cast<std::uintmax_t>(bytes) || ec) ++failures;
        fs::remove(copy, ec);
        return seconds;
    };
    struct CurlRun {
        double plain = 0, synced = 0;
    };
    const auto run_curl = [&] {
        settle();
        CurlRun run;
        const std::string command =
            fmt::format("curl -s -o '{}' '{}'", curl_file.string(), server.url("/Audio/curl/stream"));
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0) ++failures;
        run.plain = seconds_since(start);
        if (std::system(fmt::format("sync '{}'", curl_file.string()).c_str()) != 0) ++failures;
        run.synced = seconds_since(start);
        std::error_code ec;
        fs::remove(curl_file, ec);
        return run;
    };
    constexpr int kRounds = 3;
    double ours_big = 0, curl_seconds = 0, synced_seconds = 0;
    for (int round = 0; round < kRounds; ++round) {
        double ours = 0;
        CurlRun theirs;
        const std::string& path = paths[static_cast<std::size_t>(10 + round)];
        if (round % 2 == 0) {
            ours = run_ours(path);
            theirs = run_curl();
        } else {
            theirs = run_curl();
            ours = run_ours(path);
        }
        std::printf("%zu MiB, round %d: ours %.3f s, curl -o %.3f s, curl -o then sync %.3f s; ratio %.2f of the "
                    "synced throughput\n",
                    big_mib, round + 1, ours, theirs.plain, theirs.synced, theirs.synced / ours);
        ours_big = round == 0 ? ours : std::min(ours_big, ours);
        curl_seconds = round == 0 ? theirs.plain : std::min(curl_seconds, theirs.plain);
        synced_seconds = round == 0 ? theirs.synced : std::min(synced_seconds, theirs.synced);
    }

    runtime.shutdown();
    tavrelo::helper::task::set_current_runtime(nullptr);
    pool.reset();
    fs::remove_all(dir);

    const double hit = median(hits);
    const double head = median(ours_head), head_ref = median(curl_head);
    const double ours_rate = bytes / ours_big / 1048576.0, curl_rate = bytes / curl_seconds / 1048576.0;
    const double synced_rate = bytes / synced_seconds / 1048576.0;
    std::printf("catalogue of %lld tracks; cache hit: median %.3f ms (target <= 1 ms), %zu stream requests in all\n",
                static_cast<long long>(tracks), hit, requests_after_hits);
    std::printf("first 256 KiB: ours %.1f ms, curl %.1f ms (median of 9); ours / (1.2 x curl + 20 ms) = %.2f "
                "(target <= 1)\n",
                head, head_ref, head / (1.2 * head_ref + 20.0));
    std::printf("%zu MiB in whole, the best of 3 rounds each: ours %.3f s (%.0f MiB/s), curl -o %.3f s (%.0f MiB/s); "
                "ratio %.2f of curl's throughput\n",
                big_mib, ours_big, ours_rate, curl_seconds, curl_rate, ours_rate / curl_rate);
    std::printf("%zu MiB in whole, synced to disk: curl -o then sync %.3f s (%.0f MiB/s); ratio %.2f "
                "(target >= 0.9)%s\n",
                big_mib, synced_seconds, synced_rate, ours_rate / synced_rate,
                ours_rate >= 0.9 * synced_rate ? "" : "  MISSED");
    const bool met = failures == 0 && hit <= 1.0 && head <= 1.2 * head_ref + 20.0 && ours_rate >= 0.9 * synced_rate;
    std::printf("%s%s\n", met ? "targets met" : "TARGETS MISSED", failures ? fmt::format(" ({} failures)", failures).c_str() : "");
    return 0;
}
