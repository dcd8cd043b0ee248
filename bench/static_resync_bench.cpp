// The unchanged re-synchronisation of a Subsonic library served as static
// pages, against a Python walk of the same pages, in the same run: 20,000
// songs in pages of 500 written as files and served by nginx on 127.0.0.1
// (started here, ended by its pid). Ours is a whole unchanged pass (every
// page read, each song's fingerprint compared with the stored one, no row
// written but the server's stamp); the reference is /usr/bin/python3 on one
// kept-alive connection, each page read with json.loads and every song
// visited, timed inside the interpreter (its start left out). The two take
// turns, ROUNDS times each, best of each kept: on a shared machine one run
// swings by half from one moment to the next. Target: ours no slower than
// the reference (ratio <= 1.00). The processor time of each (best of the
// rounds) is printed beside: it tells a change apart on a loaded machine.
//
//   static_resync_bench [SONGS] [ROUNDS]     (default 20000, 5)
//   taskset -c 2,3 static_resync_bench       (the two-core figure)

#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "helper/http/http_client.hpp"
#include "migrated_pool.hpp"
#include "paged_subsonic_server.hpp"
#include "repository/schema/migrations.hpp"
#include "service/external_server/sync_service.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace ext = tavrelo::service::external_server;
using Clock = std::chrono::steady_clock;

json::object static_song(int i) {
    const int album = i / 11;
    return json::object{{"id", "t" + std::to_string(i)},
                        {"albumId", "a" + std::to_string(album)},
                        {"title", "Morceau " + std::to_string(i)},
                        {"artist", "Interprète " + std::to_string(album % 400)},
                        {"album", "Disque " + std::to_string(album)},
                        {"year", 1980 + album % 40},
                        {"genre", "Chanson"},
                        {"track", i % 11 + 1},
                        {"discNumber", 1},
                        {"duration", 150 + i % 240},
                        {"bitRate", 256},
                        {"suffix", "ogg"},
                        {"size", 5'000'000 + i},
                        {"path", "Interprète/Disque " + std::to_string(album) + "/" + std::to_string(i) + ".ogg"}};
}

const char* kPythonWalk = R"(import http.client, json, sys, time
port, count, page = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
start = time.perf_counter()
cpu = time.process_time()
conn = http.client.HTTPConnection("127.0.0.1", port)
seen = 0
for offset in range(0, count + 1, page):
    conn.request("GET", "/rest/search3?songOffset=%d" % offset)
    body = json.loads(conn.getresponse().read())
    for song in body["subsonic-response"]["searchResult3"]["song"]:
        seen += len(song["id"])
print("%.3f %d %.3f" % ((time.perf_counter() - start) * 1000.0, seen, (time.process_time() - cpu) * 1000.0))
)";

// A port free on 127.0.0.1 now.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// A page's body from the paged server; empty when it did not answer.
std::string body_of(const tavrelo::helper::http::HttpClient& client, const std::string& url) {
    const auto got = client.get(url);
    return got.success() ? got.response->body : std::string();
}

// The walk's time and processor time in ms and what it counted, from its
// printed line.
bool run_walk(const std::string& command, double& ms, long long& seen, double& cpu_ms) {
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) return false;
    const bool read = std::fscanf(out, "%lf %lld %lf", &ms, &seen, &cpu_ms) == 3;
    return ::pclose(out) == 0 && read;
}

// The processor time this process (all its threads) has used, in ms.
double process_cpu_ms() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    const int songs = argc > 1 ? std::atoi(argv[1]) : 20'000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const fs::path dir = fs::temp_directory_path() / ("static_resync_bench." + std::to_string(::getpid()));
    const fs::path www = dir / "www";
    fs::create_directories(www);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);

    // The pages, as the paged server answers them, written as files.
    tavrelo::bench::PagedSubsonicServer pages(songs, static_song);
    const auto client = tavrelo::helper::http::shared_http_client();
    for (const auto& url : pages.page_urls()) {
        const std::string offset = url.substr(url.rfind('=') + 1);
        std::ofstream(www / ("search3-" + offset + ".json")) << body_of(client, url);
    }
    std::ofstream(www / "playlists.json") << body_of(client, pages.server().url("/rest/getPlaylists"));
    std::ofstream(www / "ok.json") << body_of(client, pages.server().url("/rest/ping"));

    const int port = free_port();
    std::ofstream(dir / "nginx.conf")
        << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << (dir / "nginx.pid").string()
        << ";\nerror_log " << (dir / "error.log").string() << ";\nevents { worker_connections 64; }\nhttp {\n"
        << "  access_log off;\n  default_type application/json;\n  keepalive_requests 100000;\n"
        << "  client_body_temp_path " << (dir / "tmp").string() << ";\n  proxy_temp_path " << (dir / "tmp").string()
        << ";\n  fastcgi_temp_path " << (dir / "tmp").string() << ";\n  uwsgi_temp_path " << (dir / "tmp").string()
        << ";\n  scgi_temp_path " << (dir / "tmp").string() << ";\n  server {\n    listen 127.0.0.1:" << port
        << ";\n    root " << www.string() << ";\n"
        << "    location /rest/search3 { try_files /search3-$arg_songOffset.json /ok.json; }\n"
        << "    location /rest/getPlaylists { try_files /playlists.json =404; }\n"
        << "    location / { try_files /ok.json =404; }\n  }\n}\n";
    fs::create_directories(dir / "tmp");
    const pid_t nginx = ::fork();
    if (nginx == 0) {
        ::execlp("nginx", "nginx", "-p", dir.c_str(), "-c", (dir / "nginx.conf").c_str(), nullptr);
        std::_Exit(127);
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
        up = client.get(base + "/rest/ping").success();
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    const auto stop_nginx = [&] {
        ::kill(nginx, SIGTERM);
        ::waitpid(nginx, nullptr, 0);
    };
    if (!up) {
        std::fprintf(stderr, "nginx did not start on 127.0.0.1:%d\n", port);
        stop_nginx();
        return 1;
    }

    const fs::path file = dir / "tavrelo.db";
    auto pool = tavrelo::bench::open_migrated_pool(file);
    tavrelo::repository::schema::create_startup_indexes(*pool);
    pages.register_in(*pool);
    pool->execute("UPDATE media_servers SET url = ? WHERE id = 3", tavrelo::helper::database::params(base));
    const auto first = ext::run_sync_pass(tavrelo::bench::PagedSubsonicServer::pass_input(pool, dir / "covers"));
    std::ofstream(dir / "walk.py") << kPythonWalk;

    double ours = 1e300, python = 1e300, ours_cpu = 1e300, python_cpu = 1e300;
    long long seen = 0;
    bool failed = first.total != static_cast<std::uint64_t>(songs);
    for (int round = 0; round < rounds && !failed; ++round) {
        const auto start = Clock::now();
        const double cpu_start = process_cpu_ms();
        const auto pass = ext::run_sync_pass(tavrelo::bench::PagedSubsonicServer::pass_input(pool, dir / "covers"));
        ours = std::min(ours, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        ours_cpu = std::min(ours_cpu, process_cpu_ms() - cpu_start);
        failed = pass.total != static_cast<std::uint64_t>(songs);
        double ms = 0, cpu_ms = 0;
        if (!run_walk("/usr/bin/python3 '" + (dir / "walk.py").string() + "' " + std::to_string(port) + " " +
                          std::to_string(songs) + " " + std::to_string(tavrelo::bench::PagedSubsonicServer::kPage),
                      ms, seen, cpu_ms)) {
            std::fprintf(stderr, "the Python walk failed\n");
            failed = true;
            break;
        }
        python = std::min(python, ms);
        python_cpu = std::min(python_cpu, cpu_ms);
    }
    const std::int64_t tracks = pool->fetch_one("SELECT COUNT(*) AS n FROM library_tracks").get_int("n");
    stop_nginx();
    pool.reset();
    fs::remove_all(dir);
    if (failed || tracks != songs || seen == 0) {
        std::fprintf(stderr, "run failed: %lld tracks stored of %d\n", static_cast<long long>(tracks), songs);
        return 1;
    }
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    const double ratio = ours / python;
    std::printf("unchanged re-sync of %d songs from static pages (nginx), best of %d alternated rounds on %u cores, "
                "load %.1f: %.0f ms, Python walk %.0f ms, ratio %.2f (target <= 1.00)%s\n",
                songs, rounds, std::thread::hardware_concurrency(), load, ours, python, ratio,
                ratio <= 1.0 ? "" : "  MISSED");
    // Under load the wall times swing; the processor time each side spent
    // (ours on every thread, the interpreter's its own) swings much less.
    std::printf("processor time: ours %.0f ms, Python walk %.0f ms, ratio %.2f\n", ours_cpu, python_cpu,
                ours_cpu / python_cpu);
    return 0;
}
