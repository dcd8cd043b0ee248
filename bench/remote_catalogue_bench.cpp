// Reading a whole Subsonic catalogue against its reference, in the same run:
// a loopback server replays search3 pages for SONGS songs; the client pages
// through them, reads every song, builds its indexing record and its
// fingerprint. The reference is /usr/bin/python3 paging through the same
// server, each page read with json.loads (no records, no fingerprints).
// The two sides take turns, three times each, and the best time of each is
// compared: on a shared machine one run of either swings by half from one
// moment to the next. Targets: at least 3x faster than the reference, at
// most 150 MB resident, at least 200,000 fingerprints a second.
//
//   remote_catalogue_bench [SONGS] [ROUNDS]     (default 50000, 3)

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "../tests/support/loopback_http_server.hpp"
#include "core/remote/catalogue.hpp"
#include "core/subsonic/song_reader.hpp"
#include "helper/http/http_client.hpp"
#include "service/external_server/remote_track.hpp"

namespace {

namespace fs = std::filesystem;
namespace remote = tavrelo::core::remote;
namespace ext = tavrelo::service::external_server;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string page_json(std::size_t offset, std::size_t songs) {
    boost::json::array list;
    for (std::size_t i = offset; i < songs && i < offset + 500; ++i) {
        boost::json::object s;
        s["id"] = fmt::format("{:08x}-0000-4000-8000-{:012x}", i, i * 7919);
        s["parent"] = fmt::format("dir-{}", i / 12);
        s["isDir"] = false;
        s["title"] = fmt::format("Chanson num\u00e9ro {} (version longue)", i);
        s["album"] = fmt::format("Album {}", i / 12);
        s["artist"] = fmt::format("Artiste {}", i / 120);
        s["track"] = i % 12 + 1;
        s["discNumber"] = 1;
        s["year"] = 1960 + static_cast<std::int64_t>(i % 60);
        s["genre"] = "Jazz";
        s["coverArt"] = fmt::format("al-{}", i / 12);
        s["size"] = 30'000'000 + static_cast<std::int64_t>(i);
        s["contentType"] = "audio/flac";
        s["suffix"] = "flac";
        s["duration"] = 180 + static_cast<std::int64_t>(i % 300);
        s["bitRate"] = 1411;
        s["bitDepth"] = 16;
        s["samplingRate"] = 44100;
        s["channelCount"] = 2;
        s["path"] = fmt::format("Artiste {}/Album {}/{:02} Chanson.flac", i / 120, i / 12, i % 12 + 1);
        s["albumId"] = fmt::format("al-{}", i / 12);
        s["artistId"] = fmt::format("ar-{}", i / 120);
        s["type"] = "music";
        if (i % 5 == 0) s["starred"] = "2024-03-01T10:00:00Z";
        if (i % 3 == 0) s["userRating"] = 4;
        list.push_back(std::move(s));
    }
    boost::json::object content{{"status", "ok"}, {"version", "1.16.1"}, {"searchResult3", {{"song", list}}}};
    return boost::json::serialize(boost::json::object{{"subsonic-response", content}});
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t songs = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50'000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::vector<std::string> pages;
    for (std::size_t offset = 0; offset <= songs; offset += 500) pages.push_back(page_json(offset, songs));

    tavrelo::test::LoopbackHttpServer server([&](const tavrelo::test::SeenRequest& r, tavrelo::test::LoopbackConnection& c) {
        const auto parsed = boost::urls::parse_origin_form(r.target);
        std::size_t offset = 0;
        for (const auto& p : parsed->params())
            if (p.key == "songOffset") offset = std::stoul(std::string(p.value));
        const std::size_t index = offset / 500;
        // Head and body in one write: two small writes would meet Nagle's
        // algorithm and the delayed acknowledgement on loopback.
        const std::string& body = index < pages.size() ? pages[index] : pages.back();
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        reply += body;
        c.write(reply);
    });
    const remote::SubsonicClient client{server.base(), remote::SubsonicApiKeyAuth{"bench"}};
    const auto& http = tavrelo::helper::http::shared_http_client();

    // The transport alone: the same pages fetched without reading them.
    const auto transport_start = Clock::now();
    std::size_t transport_bytes = 0;
    for (std::size_t offset = 0; offset <= songs; offset += 500)
        if (auto r = http.get(server.url("/rest/search3?songOffset=" + std::to_string(offset))); r.ok())
            transport_bytes += r.response->body.size();
    const double transport = seconds_since(transport_start);

    // Ours: paging, reading, records and fingerprints, as the
    // synchronisation makes them: each page's fingerprints digested on the
    // thread that read it.
    struct OursRun {
        double paging = 0, total = 0;
        std::size_t songs = 0, records = 0;
    };
    const auto run_ours = [&] {
        OursRun run;
        const auto start = Clock::now();
        auto catalogue = remote::fetch_remote_catalogue(http, client, "1", {}, 0, ext::remote_track_fingerprint);
        run.paging = seconds_since(start);
        auto& list = catalogue.songs;
        if (catalogue.digests.size() != list.size()) return run;
        // Each record takes its song's texts and fingerprint, as the
        // synchronisation's do.
        for (std::size_t i = 0; i < list.size(); ++i) {
            auto record = ext::remote_track_to_scan_record(ext::remote_track_path(1, list[i]), std::move(list[i]),
                                                           std::nullopt, std::move(catalogue.digests[i]));
            run.records += record.modified_at ? 1 : 0;
        }
        run.total = seconds_since(start);
        run.songs = list.size();
        return run;
    };
    const fs::path dir = fs::temp_directory_path() / fmt::format("remote_catalogue_bench_{}", ::getpid());
    fs::create_directories(dir);
    // The same paging in Python: each page fetched from the same server and
    // read with json.loads, until a short page.
    const std::string script =
        "import json,sys,time,urllib.request\n"
        "t=time.perf_counter()\n"
        "n=0\n"
        "while True:\n"
        "    body=urllib.request.urlopen(sys.argv[1]+'/rest/search3?songOffset=%d'%n).read()\n"
        "    songs=json.loads(body)['subsonic-response']['searchResult3']['song']\n"
        "    n+=len(songs)\n"
        "    if len(songs)<500: break\n"
        "print(time.perf_counter()-t, n)\n";
    std::ofstream(dir / "ref.py") << script;
    const std::string command = fmt::format("/usr/bin/python3 '{}' '{}'", (dir / "ref.py").string(), server.base());
    const auto run_reference = [&](std::size_t& reference_songs) {
        double seconds = 0;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            if (std::fscanf(pipe, "%lf %zu", &seconds, &reference_songs) != 2) seconds = 0;
            ::pclose(pipe);
        }
        return seconds;
    };

    // The two sides in turn; each one's best run is its figure.
    OursRun best;
    double reference = 0;
    std::size_t reference_songs = 0;
    for (int round = 0; round < rounds; ++round) {
        const OursRun run = run_ours();
        if (run.songs != songs || run.records != songs) {
            std::fprintf(stderr, "read %zu songs, %zu records, expected %zu\n", run.songs, run.records, songs);
            fs::remove_all(dir);
            return 1;
        }
        std::size_t read = 0;
        const double theirs = run_reference(read);
        if (read != songs || theirs <= 0) {
            std::fprintf(stderr, "python3 read %zu songs\n", read);
            fs::remove_all(dir);
            return 1;
        }
        std::printf("round %d: ours %.3f s (paging and reading %.3f s), python3 %.3f s: %.2fx\n", round + 1, run.total,
                    run.paging, theirs, theirs / run.total);
        if (round == 0 || run.total < best.total) best = run;
        if (round == 0 || theirs < reference) {
            reference = theirs;
            reference_songs = read;
        }
    }
    fs::remove_all(dir);
    const double ours = best.total;
    const double paging = best.paging;
    // The reading alone: the same pages, from memory, into songs.
    const auto reading_start = Clock::now();
    std::vector<remote::RemoteSong> read_back;
    read_back.reserve(songs + 500);
    for (const auto& page : pages)
        if (!tavrelo::core::subsonic::read_subsonic_songs(page, "searchResult3", "song", read_back)) return 1;
    const double reading = seconds_since(reading_start);

    // Fingerprints alone.
    const auto print_start = Clock::now();
    std::size_t hex = 0;
    for (int round = 0; round < 4; ++round)
        for (const auto& song : read_back) hex += ext::remote_track_fingerprint(song).size();
    const double print_seconds = seconds_since(print_start);
    const double prints_per_second = 4.0 * static_cast<double>(read_back.size()) / print_seconds;

    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double resident_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;

    std::printf("catalogue of %zu songs (%zu pages): %.3f s; python3 json.loads of the pages: %.3f s (%zu songs); "
                "ratio %.2fx faster (target >= 3x), the best of %d runs each\n",
                songs, pages.size(), ours, reference, reference_songs, ours > 0 ? reference / ours : 0.0, rounds);
    std::printf("of which paging and reading %.3f s; the bare transfer of the pages: %.3f s (%zu bytes)\n", paging,
                transport, transport_bytes);
    std::printf("reading the pages from memory: %.3f s (%zu songs)\n", reading, read_back.size());
    std::printf("fingerprints: %.0f a second (target >= 200000), %zu hex digits\n", prints_per_second, hex);
    std::printf("peak resident memory: %.1f MB (target <= 150 MB)\n", resident_mb);
    const bool met = reference / ours >= 3.0 && prints_per_second >= 200'000 && resident_mb <= 150;
    std::printf("%s\n", met ? "targets met" : "TARGETS MISSED");
    return 0;
}
