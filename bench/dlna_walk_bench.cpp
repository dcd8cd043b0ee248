// Walking a whole DLNA catalogue against its reference, in the same run: a
// real minidlna on the loopback interface serves TRACKS tracks in nested
// folders (one ffmpeg-made MP3 copied, each given its own title by
// mutagen). Ours reads the description, then walks the folder tree
// depth-first in pages of 200, reading every DIDL-Lite item into a track.
// The reference is curl sending the same requests, recorded from our walk
// through a forwarding server, one after the other in one process (so its
// connections are reused as they can be), reading nothing.
// The two take turns, ROUNDS times each, and the best of each is compared:
// on a shared machine one run swings by half from one moment to the next.
// Target: ours at most 1.3 times the reference's time. The processor time
// of each (best of the rounds) is printed beside: it tells a change apart on
// a loaded machine.
//
//   dlna_walk_bench [TRACKS] [ROUNDS]     (default 5000, 5; 20 tracks an album)

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../tests/support/loopback_http_server.hpp"
#include "minidlna_process.hpp"
#include "core/dlna_client/client.hpp"
#include "core/remote/catalogue.hpp"
#include "helper/http/http_client.hpp"

namespace {

namespace fs = std::filesystem;
namespace remote = tavrelo::core::remote;
namespace dlna = tavrelo::core::dlna_client;
using Clock = std::chrono::steady_clock;

constexpr int kPerAlbum = 20, kAlbumsPerArtist = 10;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int run(const std::string& command) { return std::system(command.c_str()); }

// The processor time used so far by this process (every thread), or by its
// children that ended, in seconds.
double cpu_seconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

int free_port() {
    tavrelo::test::LoopbackHttpServer probe([](const auto&, auto& c) { c.respond(404, ""); });
    const std::string base = probe.base();
    return std::stoi(base.substr(base.rfind(':') + 1));
}

struct Recorded {
    std::string target;
    std::string soap_action;
    std::string body;
};

// The best time of each of three runs taken in turns, `rounds` times each.
std::array<double, 3> best_in_turns(int rounds, const auto& first, const auto& second, const auto& third) {
    std::array<double, 3> best{1e300, 1e300, 1e300};
    for (int i = 0; i < rounds; ++i) {
        best[0] = std::min(best[0], first());
        best[1] = std::min(best[1], second());
        best[2] = std::min(best[2], third());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int tracks = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int rounds = argc > 2 ? std::max(std::atoi(argv[2]), 1) : 5;
    const int albums = (tracks + kPerAlbum - 1) / kPerAlbum;
    if (!fs::exists("/usr/sbin/minidlnad")) {
        std::fprintf(stderr, "minidlna is not installed (scripts/setup installs it)\n");
        return 1;
    }
    const fs::path dir = fs::temp_directory_path() / fmt::format("dlna_walk_bench_{}", ::getpid());
    fs::create_directories(dir / "media");
    const fs::path one = dir / "one.mp3";
    if (run(fmt::format("ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=1 '{}'", one.string())) != 0)
        return 1;
    std::vector<std::string> files;
    for (int n = 0; n < tracks; ++n) {
        const int album = n / kPerAlbum;
        const fs::path folder = dir / "media" / fmt::format("Artiste {:03}", album / kAlbumsPerArtist) /
                                fmt::format("Album {:04}", album);
        fs::create_directories(folder);
        const fs::path file = folder / fmt::format("{:02} piste.mp3", n % kPerAlbum + 1);
        fs::copy_file(one, file);
        files.push_back(file.string());
    }
    {
        std::ofstream list(dir / "files.txt");
        for (const auto& f : files) list << f << '\n';
    }
    std::ofstream(dir / "titles.py") << "import sys\n"
                                        "from mutagen.easyid3 import EasyID3\n"
                                        "for n, line in enumerate(open(sys.argv[1], encoding='utf-8')):\n"
                                        "    t = EasyID3(line.rstrip('\\n'))\n"
                                        "    t['title'] = 'Chanson %d' % n\n"
                                        "    t['artist'] = 'Artiste %d' % (n // 200)\n"
                                        "    t['album'] = 'Album %d' % (n // 20)\n"
                                        "    t.save()\n";
    if (run(fmt::format("/usr/bin/python3 '{}' '{}'", (dir / "titles.py").string(), (dir / "files.txt").string())) != 0)
        return 1;

    const int port = free_port();
    tavrelo::bench::MiniDlnaProcess minidlna(dir, dir / "media", port, "Bench DLNA");
    const auto stop = [&] {
        minidlna.stop();
        fs::remove_all(dir);
    };
    const auto& http = tavrelo::helper::http::shared_http_client();
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    const std::string description = origin + "/rootDesc.xml";
    // Up once "All Music" lists every track.
    const auto ready_by = Clock::now() + std::chrono::minutes(5);
    bool ready = false;
    while (!ready && Clock::now() < ready_by) {
        try {
            ready = dlna::dlna_browse(http, description, "1$4", true, 0, 1).total_matches ==
                    static_cast<std::uint64_t>(tracks);
        } catch (const remote::RemoteFailure&) {
        }
        if (!ready) ::usleep(200'000);
    }
    if (!ready) {
        std::fprintf(stderr, "minidlna did not list the %d tracks\n", tracks);
        stop();
        return 1;
    }

    // The requests of one walk, through a server that records and forwards
    // them; the folder tree is "Browse Folders" (64).
    std::mutex recorded_mutex;
    std::vector<Recorded> recorded;
    tavrelo::test::LoopbackHttpServer proxy([&](const tavrelo::test::SeenRequest& r,
                                                tavrelo::test::LoopbackConnection& c) {
        tavrelo::helper::http::Request forward;
        forward.method = r.method;
        forward.url = origin + r.target;
        forward.body = r.body;
        std::string action;
        for (const auto& [name, value] : r.headers) {
            if (name == "host" || name == "content-length" || name == "connection" || name == "accept-encoding")
                continue;
            if (name == "soapaction") action = value;
            forward.headers.push_back({name, value});
        }
        {
            std::lock_guard lock(recorded_mutex);
            recorded.push_back({r.target, action, r.body});
        }
        const auto answer = http.send(forward);
        if (!answer.ok()) return c.respond(502, "");
        std::vector<std::pair<std::string, std::string>> headers;
        if (auto type = answer.response->header("Content-Type")) headers.emplace_back("Content-Type", *type);
        c.respond(static_cast<int>(answer.response->status), answer.response->body, headers);
    });
    const auto walked = remote::fetch_remote_catalogue_page(http, remote::DlnaClient{proxy.url("/rootDesc.xml")}, "64", {});
    if (walked.size() != static_cast<std::size_t>(tracks)) {
        std::fprintf(stderr, "the recorded walk read %zu tracks, expected %d\n", walked.size(), tracks);
        stop();
        return 1;
    }


    // The reference: the same requests by curl in one process.
    {
        std::ofstream config(dir / "curl.conf");
        for (std::size_t i = 0; i < recorded.size(); ++i) {
            const auto& r = recorded[i];
            if (i > 0) config << "next\n";
            config << "url = \"" << origin << r.target << "\"\n";
            config << "output = \"/dev/null\"\n";
            if (!r.body.empty()) {
                const fs::path body = dir / fmt::format("request-{}.xml", i);
                std::ofstream(body, std::ios::binary) << r.body;
                config << "data-binary = \"@" << body.string() << "\"\n";
                config << "header = \"Content-Type: text/xml; charset=\\\"utf-8\\\"\"\n";
                std::string action;
                for (char ch : r.soap_action) {
                    if (ch == '"' || ch == '\\') action += '\\';
                    action += ch;
                }
                config << "header = \"SOAPAction: " << action << "\"\n";
            }
        }
    }
    const std::string curl = fmt::format("curl -s -K '{}'", (dir / "curl.conf").string());
    // Ours, straight to minidlna: its first round also reads the description
    // (its control address is kept per description after that), which the
    // reference asks for in every round.
    // Beside them, for where the time goes: our HTTP client sending the
    // recorded requests, reading nothing.
    std::vector<tavrelo::helper::http::Request> replayed;
    for (const auto& r : recorded) {
        tavrelo::helper::http::Request request;
        request.method = r.body.empty() ? "GET" : "POST";
        request.url = origin + r.target;
        request.body = r.body;
        if (!r.body.empty())
            request.headers = {{"Content-Type", "text/xml; charset=\"utf-8\""}, {"SOAPAction", r.soap_action}};
        replayed.push_back(std::move(request));
    }
    std::size_t read = 0;
    double ours_cpu = 1e300, curl_cpu = 1e300;
    const auto [ours, reference, transport] = best_in_turns(
        rounds,
        [&] {
            const auto start = Clock::now();
            const double cpu_start = cpu_seconds(RUSAGE_SELF);
            read = remote::fetch_remote_catalogue_page(http, remote::DlnaClient{description}, "64", {}).size();
            ours_cpu = std::min(ours_cpu, cpu_seconds(RUSAGE_SELF) - cpu_start);
            return seconds_since(start);
        },
        [&] {
            const auto start = Clock::now();
            const double cpu_start = cpu_seconds(RUSAGE_CHILDREN);
            const int status = run(curl);
            const double took = seconds_since(start);
            curl_cpu = std::min(curl_cpu, cpu_seconds(RUSAGE_CHILDREN) - cpu_start);
            return status == 0 ? took : 1e300;
        },
        [&] {
            const auto start = Clock::now();
            bool all = true;
            for (const auto& request : replayed) all = http.send(request).success() && all;
            const double took = seconds_since(start);
            return all ? took : 1e300;
        });
    stop();

    const double ratio = ours / reference;
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    std::printf("DLNA walk of %d tracks in %d albums (%zu requests), best of %d alternated rounds, load %.1f: ours "
                "%.3f s (%zu tracks read); curl sending the same requests %.3f s; ratio %.2f (target <= 1.3)\n",
                tracks, albums, recorded.size(), rounds, load, ours, read, reference, ratio);
    std::printf("our HTTP client sending the same requests, reading nothing: %.3f s (%.2f of curl)\n", transport,
                transport / reference);
    // Under load the wall times swing; the processor time each spent (ours
    // on every thread of this process, curl's with its shell) much less.
    std::printf("processor time: ours %.3f s, curl %.3f s, ratio %.2f\n", ours_cpu, curl_cpu, ours_cpu / curl_cpu);
    std::printf("%s\n", read == static_cast<std::size_t>(tracks) && ratio <= 1.3 ? "target met" : "TARGET MISSED");
    return 0;
}
