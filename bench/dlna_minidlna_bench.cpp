// Our DLNA media server beside minidlna on the same files, in the same run:
// ALBUMS folders of one ffmpeg-made MP3 each (tagged by mutagen with their
// own album, artist and title), scanned by a real minidlna on the loopback
// interface and imported into a catalogue of ours served by our server.
//   - the albums view walked in pages of 50 by GUPnP-AV's DIDL-Lite parser
//     over one kept-alive connection (bench/gupnp_walk.py; minidlna's
//     "Music/Album", ours "albums"), best of three; target: ours at most 1.5
//     times minidlna's time, our page p50 at most 20 ms; the same walk by
//     our own DLNA client is printed for judgement;
//   - 1,000 clients at once (curl, 1,000 parallel connections) sending
//     REQUESTS Browse requests of the first albums page; target: our
//     requests per second at least minidlna's, every answer a 200;
//   - one album's tracks (the first album holds twelve), each server's best
//     curl exchange; target: ours at most twice its queries plus the bare
//     exchange of the same answer on the same server loop
//     (bench/canned_control.hpp), since no server can answer under its own
//     exchange; minidlna's time and the ratio to the queries alone are
//     printed beside it.
//
//   dlna_minidlna_bench [ALBUMS] [REQUESTS]     (default 8000 and 20000)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../tests/support/loopback_http_server.hpp"
#include "minidlna_process.hpp"
#include "app/app_handle.hpp"
#include "best_of.hpp"
#include "canned_control.hpp"
#include "command_output.hpp"
#include "core/dlna_client/client.hpp"
#include "core/dlna_server/provider.hpp"
#include "service/dlna/library_provider.hpp"
#include "core/dlna_server/server.hpp"
#include "core/dlna_server/server_info.hpp"
#include "core/network_player/upnp_control.hpp"
#include "core/remote/catalogue.hpp"
#include "helper/http/http_client.hpp"
#include "helper/task/background_tasks.hpp"
#include "helper/task/runtime.hpp"
#include "migrated_pool.hpp"
#include "source_tree.hpp"
#include "service/library/folder_import.hpp"
#include "state.hpp"
#include "repository/schema/migrations.hpp"

namespace {

namespace fs = std::filesystem;
namespace dlna = tavrelo::core::dlna_client;
namespace server = tavrelo::core::dlna_server;
using Clock = std::chrono::steady_clock;

// Both servers are asked for this page size, in the walks and in the load requests, so page times
// and request rates compare like with like.
constexpr std::uint32_t kPage = 50;
// Only the album numbered 0 gets this many tracks. The final verdict requires our server to return
// exactly this number for it.
constexpr int kLongAlbumTracks = 12;

// The import needs an AppHandle, and an AppHandle needs an event sink. This one drops each event,
// so no output of its own enters the run.
class QuietSink : public tavrelo::EventSink {
public:
    void emit(std::string_view, const boost::json::value&) override {}
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A throwaway loopback server is given a port, and the digits after the last colon of its base
// address are returned: a base ending in ":45123" gives 45123. The probe is destroyed on return,
// before the caller starts its own server on that number.
int free_port() {
    tavrelo::test::LoopbackHttpServer probe([](const auto&, auto& c) { c.respond(404, ""); });
    const std::string base = probe.base();
    return std::stoi(base.substr(base.rfind(':') + 1));
}

// The Browse request as the program's own control point writes it.
std::string browse_body(const std::string& id, const std::string& start, unsigned count) {
    // The start is text rather than a number because gupnp_walk passes a placeholder there. A
    // RequestedCount of 0 asks for all the children, which the album requests rely on.
    return tavrelo::core::network_player::build_soap_envelope(
        "urn:schemas-upnp-org:service:ContentDirectory:1", "Browse",
        {{"ObjectID", id}, {"BrowseFlag", "BrowseDirectChildren"}, {"Filter", "*"}, {"StartingIndex", start},
         {"RequestedCount", std::to_string(count)}, {"SortCriteria", ""}});
}

// curl's own measure of one Browse exchange (its process start left out), in ms.
double curl_browse_ms(const std::string& control_url, const fs::path& body) {
    // With -s and the body sent to /dev/null, the -w value is all that curl writes to standard
    // output, so the captured text can be read directly as a number.
    const std::string out = tavrelo::bench::command_output(
        "curl -s -o /dev/null -w '%{time_total}' -H 'Content-Type: text/xml; charset=\"utf-8\"' -H 'SOAPAction: "
        "\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"' --data-binary @'" + body.string() + "' '" +
        control_url + "'");
    // curl reports seconds: "0.00125" becomes 1.25 ms.
    return std::atof(out.c_str()) * 1000.0;
}

// The seconds start at a huge value so that the first finished round replaces them. The other two
// fields belong to that same round.
struct Walk {
    double seconds = 1e300;
    double page_p50_ms = 0;
    std::size_t albums = 0;
};

// The whole container in pages of 50; the best of three walks.
Walk walk(const tavrelo::helper::http::HttpClient& http, const std::string& description, const std::string& id) {
    Walk best;
    for (int round = 0; round < 3; ++round) {
        std::vector<double> pages;
        std::size_t seen = 0;
        // The real total is known only after the first answer, so 1 is just enough to enter the
        // loop. With 8,000 albums the first page sets it to 8000 and the loop then asks for starts
        // 0, 50, up to 7950: 160 pages.
        std::uint32_t total = 1;
        const auto start = Clock::now();
        for (std::uint32_t at = 0; at < total; at += kPage) {
            const auto page_start = Clock::now();
            const auto page = dlna::dlna_browse(http, description, id, true, at, kPage);
            // The page's time is taken before its DIDL-Lite is parsed here. Parsing counts in the
            // time of the whole walk, but not in the page p50.
            pages.push_back(seconds_since(page_start) * 1000.0);
            total = page.total_matches;
            seen += dlna::parse_didl_containers(page.result).size();
            // A page that returns nothing ends the walk even when the announced total is higher,
            // so a server that overstates its total is not asked for further empty pages.
            if (page.number_returned == 0) break;
        }
        const double took = seconds_since(start);
        std::sort(pages.begin(), pages.end());
        // The p50 is the element at half the sorted list, index 80 of 160 pages. It comes from the
        // fastest walk, so it is not necessarily the lowest p50 of the three rounds.
        if (took < best.seconds) best = Walk{took, pages.empty() ? 0 : pages[pages.size() / 2], seen};
    }
    return best;
}

// The GUPnP walk of bench/gupnp_walk.py: best seconds, objects, page p50.
Walk gupnp_walk(const std::string& control_url, const std::string& id) {
    const fs::path script = tavrelo::bench::source_tree() / "bench" / "gupnp_walk.py";
    // The script fills in the starting index of each page.
    const fs::path request = fs::temp_directory_path() / fmt::format("tavrelo-gupnp-browse-{}.xml", ::getpid());
    // The stream is a temporary, closed at the end of this statement, so the whole request is on
    // disk before the script opens it.
    std::ofstream(request) << browse_body(id, "@START@", kPage);
    const std::string out = tavrelo::bench::command_output(
        fmt::format("/usr/bin/python3 '{}' '{}' '{}' {}", script.string(), control_url, request.string(), kPage));
    fs::remove(request);
    Walk w;
    // The three values must come in this order: seconds, objects, page p50. If the script printed
    // anything else, the time goes back to the huge value, so a failed walk is not read as a fast
    // one.
    if (std::sscanf(out.c_str(), "%lf %zu %lf", &w.seconds, &w.albums, &w.page_p50_ms) != 3) w.seconds = 1e300;
    return w;
}

// The rate counts requests sent, whatever their answer, so it must be read together with ok, the
// number answered with a 200.
struct Load {
    double per_second = 0;
    std::size_t ok = 0;
};

// REQUESTS Browse posts over 1,000 connections at once: four curl
// processes of 250 parallel transfers each (curl allows 300 at most).
Load load(const fs::path& dir, const std::string& name, const std::string& control_url, const std::string& id,
          int requests) {
    constexpr int kProcesses = 4;
    const fs::path body = dir / (name + "-body.xml");
    std::ofstream(body) << browse_body(id, "0", kPage);
    std::string command = "(";
    for (int p = 0; p < kProcesses; ++p) {
        const fs::path config = dir / fmt::format("{}-load-{}.conf", name, p);
        std::ofstream out(config);
        // The requests are dealt out in strides: process 1 takes 1, 5, 9 and so on. With 20,000
        // requests each process sends 5,000, and a number that does not divide by four leaves the
        // shares at most one apart.
        for (int i = p; i < requests; i += kProcesses) {
            // In a curl config, "next" starts a new transfer and resets the per-transfer options,
            // so each transfer below repeats its address, body, headers and output. The first one
            // needs no separator.
            if (i > p) out << "next\n";
            // The answer's body is thrown away and its status code is written on a line of its
            // own, which is what the count of 200s below reads.
            out << "url = \"" << control_url << "\"\noutput = \"/dev/null\"\ndata-binary = \"@" << body.string()
                << "\"\nheader = \"Content-Type: text/xml; charset=\\\"utf-8\\\"\"\n"
                   "header = \"SOAPAction: \\\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\\\"\"\n"
                   "write-out = \"%{http_code}\\n\"\n";
        }
        // The trailing "&" puts each curl in the background so that the four overlap; 1000 / 4
        // gives each its 250 parallel transfers. Messages on standard error are dropped to keep
        // the captured text to status codes.
        command += fmt::format("curl -s --no-progress-meter -Z --parallel-immediate --parallel-max {} -K '{}' 2>/dev/null & ",
                               1000 / kProcesses, config.string());
    }
    // The subshell ends only when all four curls have ended, so the measured time runs to the last
    // answer of the slowest process.
    command += "wait)";
    const auto start = Clock::now();
    const std::string codes = tavrelo::bench::command_output(command);
    const double took = seconds_since(start);
    Load out;
    // Codes are separated by newlines, so a match cannot straddle two of them. The search resumes
    // three characters on, just past the code already counted.
    for (std::size_t at = codes.find("200"); at != std::string::npos; at = codes.find("200", at + 3)) ++out.ok;
    out.per_second = static_cast<double>(requests) / took;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int albums = argc > 1 ? std::atoi(argv[1]) : 8000;
    const int requests = argc > 2 ? std::atoi(argv[2]) : 20000;
    // Checked before anything is created, so a machine without minidlna stops here with no folders
    // left behind.
    if (!fs::exists("/usr/sbin/minidlnad")) {
        std::fprintf(stderr, "minidlna is not installed (scripts/setup installs it)\n");
        return 1;
    }
    const fs::path dir = fs::temp_directory_path() / fmt::format("dlna_minidlna_bench_{}", ::getpid());
    // This creates the bench's own directory as well as the media folder inside it; the MP3,
    // lists, configs and catalogue below are all written under it.
    fs::create_directories(dir / "media");
    const fs::path one = dir / "one.mp3";
    if (std::system(fmt::format("ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=1 '{}'", one.string())
                        .c_str()) != 0)
        return 1;
    {
        // The inner block closes the list before the tagging script reads it. Without it the last
        // lines could still sit in the stream's buffer.
        std::ofstream list(dir / "files.txt");
        for (int n = 0; n < albums; ++n) {
            // Ten albums share an artist: album 37 goes into "Artiste 0003/Album 00037".
            const fs::path folder =
                dir / "media" / fmt::format("Artiste {:04}", n / 10) / fmt::format("Album {:05}", n);
            fs::create_directories(folder);
            // The default 8,000 albums therefore make 8,011 tracks: twelve in the first album and
            // one in each other.
            for (int track = 1; track <= (n == 0 ? kLongAlbumTracks : 1); ++track) {
                const fs::path file = folder / fmt::format("{:02} piste.mp3", track);
                fs::copy_file(one, file);
                // The path comes last because the script splits on the first two tabs only, so the
                // spaces in folder and file names stay whole.
                list << n << '\t' << track << '\t' << file.string() << '\n';
            }
        }
    }
    // Titles are numbered by line over the whole list, so no two tracks share one. The album tag
    // keeps its five-digit padding because "Album 00000" is looked up by exactly that name further
    // down, on both servers.
    std::ofstream(dir / "tags.py") << "import sys\n"
                                      "from mutagen.easyid3 import EasyID3\n"
                                      "for i, line in enumerate(open(sys.argv[1], encoding='utf-8')):\n"
                                      "    n, track, path = line.rstrip('\\n').split('\\t', 2)\n"
                                      "    n = int(n)\n"
                                      "    t = EasyID3(path)\n"
                                      "    t['title'] = 'Chanson %d' % i\n"
                                      "    t['tracknumber'] = track\n"
                                      "    t['artist'] = 'Artiste %d' % (n // 10)\n"
                                      "    t['albumartist'] = 'Artiste %d' % (n // 10)\n"
                                      "    t['album'] = 'Album %05d' % n\n"
                                      "    t.save()\n";
    if (std::system(fmt::format("/usr/bin/python3 '{}' '{}'", (dir / "tags.py").string(), (dir / "files.txt").string())
                        .c_str()) != 0)
        return 1;

    // minidlna, up once its albums view holds every album.
    const int mini_port = free_port();
    tavrelo::bench::MiniDlnaProcess minidlna(dir, dir / "media", mini_port, "Bench minidlna");
    const auto& http = tavrelo::helper::http::shared_http_client();
    const std::string mini_origin = "http://127.0.0.1:" + std::to_string(mini_port);
    const std::string mini_description = mini_origin + "/rootDesc.xml";
    const std::string mini_albums = "1$7";
    bool ready = false;
    // The deadline bounds the wait for the scan at ten minutes. Each poll asks for a single entry,
    // since total_matches already carries the size of the whole view.
    for (const auto ready_by = Clock::now() + std::chrono::minutes(10); !ready && Clock::now() < ready_by;) {
        try {
            // A partial count means that the scan is still running. Measuring then would walk a
            // shorter list than ours, so only the exact number of albums counts as ready.
            ready = dlna::dlna_browse(http, mini_description, mini_albums, true, 0, 1).total_matches ==
                    static_cast<std::uint32_t>(albums);
        } catch (const tavrelo::core::remote::RemoteFailure&) {
        }
        if (!ready) ::usleep(200'000);
    }
    if (!ready) {
        std::fprintf(stderr, "minidlna did not list the %d albums\n", albums);
        minidlna.stop();
        fs::remove_all(dir);
        return 1;
    }

    // Ours: the same folder imported, then served.
    tavrelo::helper::task::Runtime runtime{2, 4};
    // This setting and the app below are both given the runtime's address, so the runtime is
    // declared before them and outlives the app.
    tavrelo::helper::task::set_current_runtime(&runtime);
    tavrelo::AppHandle app(std::make_shared<QuietSink>(), &runtime);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    // XDG_DATA_HOME is pointed into the bench's directory before the state is built, so data files
    // placed under it do not land in the user's own profile.
    tavrelo::state::AppState state;
    state.db = tavrelo::bench::open_migrated_pool(dir / "catalogue.db");
    tavrelo::repository::schema::create_startup_indexes(*state.db);
    // Id 1 is used again by the import, by the "0/lib/1/albums" path and by the direct provider
    // calls. Changing it here means changing it in all of them.
    state.db->execute("INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'Bench')");
    // Blocking until the import ends means that the server is started on a complete catalogue and
    // that no import work runs during the measurements.
    const auto imported = runtime.block_on(tavrelo::service::library::import_directory(
        app, state, 1, (dir / "media").string(), tavrelo::helper::task::import_task_flags()));
    auto provider = tavrelo::service::dlna::make_library_provider(state.db);
    auto config = std::make_shared<server::DlnaServerConfig>(server::build_dlna_server_config("Bench", "bench-uuid", 0));
    config->bind_addr = "127.0.0.1";
    // The port 0 given above is replaced by a known number, because the addresses below are built
    // from the config and not asked of the running server.
    config->port = static_cast<std::uint16_t>(free_port());
    // Its routes are handed to the server handle, so it is declared first and destroyed after the
    // handle.
    const tavrelo::bench::CannedControl canned;
    server::DlnaServerHandle handle(config, provider, canned.routes());
    runtime.block_on(server::run_dlna_server(handle, runtime));
    const std::string our_origin = "http://127.0.0.1:" + std::to_string(config->port);
    const std::string our_description = our_origin + "/description.xml";
    const std::string our_albums = "0/lib/1/albums";

    // The control addresses are read from each description once, outside the timings. curl and the
    // GUPnP script post straight to them, while our own client starts from the description.
    const std::string mini_control = dlna::fetch_media_server_description(http, mini_description).control_url;
    const std::string our_control = dlna::fetch_media_server_description(http, our_description).control_url;
    // The measurements run one after the other, so only one server is under load at a time.
    const Walk mini_gupnp = gupnp_walk(mini_control, mini_albums);
    const Walk our_gupnp = gupnp_walk(our_control, our_albums);
    const Walk mini_walk = walk(http, mini_description, mini_albums);
    const Walk our_walk = walk(http, our_description, our_albums);
    const Load mini_load = load(dir, "minidlna", mini_control, mini_albums, requests);
    const Load our_load = load(dir, "ours", our_control, our_albums, requests);

    // One album's tracks: the first album, twelve tracks, on both servers.
    std::string mini_album;
    // Only the first page is searched, so "Album 00000" has to be among minidlna's first 50
    // albums. Otherwise the id stays empty.
    for (const auto& container : dlna::parse_didl_containers(dlna::dlna_browse(http, mini_description, mini_albums, true, 0, kPage).result))
        if (container.name == "Album 00000") mini_album = container.id;
    std::string our_album;
    for (const auto& album : provider->list_albums(1))
        if (album.title == "Album 00000") our_album = album.id;
    const fs::path mini_album_body = dir / "minidlna-album.xml";
    std::ofstream(mini_album_body) << browse_body(mini_album, "0", 0);
    const fs::path our_album_body = dir / "ours-album.xml";
    // Our track list is addressed by appending the album's id to the albums path. Start 0 and
    // count 0 ask for the whole album in one answer.
    std::ofstream(our_album_body) << browse_body(our_albums + "/" + our_album, "0", 0);
    // The same provider the server uses is called directly, with no HTTP or XML, which gives the
    // query part of the target.
    const double album_queries =
        tavrelo::bench::best_of(9, [&] { (void)provider->list_tracks_by_album(1, our_album); });
    const std::string canned_control = our_origin + "/control/Canned";
    // The next answer is kept for the canned route, so this call must come before the untimed
    // exchange below, and that exchange before the loop that times the canned copy.
    canned.keep_next();
    (void)curl_browse_ms(our_control, our_album_body);
    const std::size_t album_bytes = canned.bytes();
    // Taken in turns, so that a change of the machine's load falls on all three.
    double album_ours = 1e300;
    double album_bare = 1e300;
    double album_mini = 1e300;
    for (int i = 0; i < 9; ++i) {
        album_ours = std::min(album_ours, curl_browse_ms(our_control, our_album_body));
        // The same request body is posted to the canned route, so this exchange differs from ours
        // only in how the server comes by the answer.
        album_bare = std::min(album_bare, curl_browse_ms(canned_control, our_album_body));
        album_mini = std::min(album_mini, curl_browse_ms(mini_control, mini_album_body));
    }
    // The track counts are fetched after the timed loop; they show that both servers answered with
    // an album and not with an empty list.
    const std::size_t album_items = dlna::dlna_browse(http, our_description, our_albums + "/" + our_album, true, 0, 0).number_returned;
    const std::size_t mini_items = dlna::dlna_browse(http, mini_description, mini_album, true, 0, 0).number_returned;

    // Both servers are stopped before the directory that holds their media and databases is
    // removed.
    runtime.block_on(server::stop_dlna_server(handle));
    minidlna.stop();
    fs::remove_all(dir);

    const double gupnp_ratio = our_gupnp.seconds / mini_gupnp.seconds;
    const double walk_ratio = our_walk.seconds / mini_walk.seconds;
    // This ratio runs the other way from the two above: it is a rate, so higher is better, and the
    // target is a minimum.
    const double load_ratio = our_load.per_second / mini_load.per_second;
    std::printf("%d albums (%zu tracks imported), pages of %u\n", albums, imported.size(), kPage);
    std::printf("GUPnP albums walk    ours %8.3f s (%zu albums, page p50 %.2f ms)   minidlna %8.3f s (%zu albums, "
                "page p50 %.2f ms)   ratio %.2f (target <= 1.5)%s\n",
                our_gupnp.seconds, our_gupnp.albums, our_gupnp.page_p50_ms, mini_gupnp.seconds, mini_gupnp.albums,
                mini_gupnp.page_p50_ms, gupnp_ratio, gupnp_ratio <= 1.5 ? "" : "  MISSED");
    std::printf("albums page p50      ours %8.2f ms   (target <= 20 ms)%s\n", our_gupnp.page_p50_ms,
                our_gupnp.page_p50_ms <= 20.0 ? "" : "  MISSED");
    std::printf("our client's walk    ours %8.3f s (%zu albums, page p50 %.2f ms)   minidlna %8.3f s (%zu albums, "
                "page p50 %.2f ms)   ratio %.2f (for judgement)\n",
                our_walk.seconds, our_walk.albums, our_walk.page_p50_ms, mini_walk.seconds, mini_walk.albums,
                mini_walk.page_p50_ms, walk_ratio);
    // The line is marked as missed on a single answer other than 200, even when the rate itself
    // reaches the target.
    std::printf("1,000 clients        ours %8.0f req/s (%zu of %d answered 200)   minidlna %8.0f req/s (%zu of %d)   "
                "ratio %.2f (target >= 1)%s\n",
                our_load.per_second, our_load.ok, requests, mini_load.per_second, mini_load.ok, requests, load_ratio,
                load_ratio >= 1.0 && our_load.ok == static_cast<std::size_t>(requests) ? "" : "  MISSED");
    // With 1.5 ms for ours, 0.4 ms of queries and a bare exchange of 0.5 ms, the ratio is 1.5 /
    // 0.9 = 1.67, within the target of 2.
    const double album_ratio = album_ours / (album_queries + album_bare);
    std::printf("one album's tracks   ours %8.3f ms (%zu tracks)   minidlna %8.3f ms (%zu tracks)   ratio %.2f (for "
                "judgement)\n",
                album_ours, album_items, album_mini, mini_items, album_ours / album_mini);
    std::printf("one album's tracks   ours %8.3f ms   queries %.3f ms + bare exchange of its %zu-byte answer %.3f ms   "
                "ratio %.2f (target <= 2)%s\n",
                album_ours, album_queries, album_bytes, album_bare, album_ratio, album_ratio <= 2.0 ? "" : "  MISSED");
    std::printf("one album's tracks   ours %8.3f ms   queries alone %.3f ms   ratio %.2f (for judgement)\n", album_ours,
                album_queries, album_ours / album_queries);
    // Speed alone does not pass: our server must return twelve tracks, and both GUPnP walks must
    // have seen every album, so an answer that is quick because it is short fails. The walk by our
    // own client takes no part in the verdict.
    const bool met = album_ratio <= 2.0 && album_items == kLongAlbumTracks && gupnp_ratio <= 1.5 && our_gupnp.page_p50_ms <= 20.0 && load_ratio >= 1.0 &&
                     our_load.ok == static_cast<std::size_t>(requests) && our_gupnp.albums == mini_gupnp.albums &&
                     our_gupnp.albums == static_cast<std::size_t>(albums);
    std::printf("%s\n", met ? "targets met" : "TARGET MISSED");
    // The exit code is 0 whether or not the targets are met; the outcome is in the last printed
    // line.
    return 0;
}
