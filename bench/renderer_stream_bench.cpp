// The media server for renderers against nginx serving the same file in
// the same run: 8 curl downloads at once over loopback, four whole and four
// ranged (a quarter of the file each, at four offsets), from /stream and
// from nginx (goal: our throughput at least 0.5 times nginx's; our resident
// memory grows by at most 4 MiB while they run). Then 10,000 registrations
// with a 1 MiB picture each: the table keeps 64 entries and 8 pictures,
// and the resident memory stays within 16 MiB of where it began.
//
//   renderer_stream_bench [MiB]   (the file's size, 512 unless given)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/nginx_server.hpp"
#include "command_output.hpp"
#include "core/network_player/renderer_media_server.hpp"
#include "helper/task/runtime.hpp"
#include "proc_status.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavrelo::core::network_player;

using tavrelo::bench::command_output;

// Bytes per second of the 8 downloads together; the peak resident memory
// of this process while they run goes to `peak_kib`.
double eight_downloads(const std::string& url, std::uint64_t size, long& peak_kib) {
    std::atomic<bool> done{false};
    auto watcher = std::async(std::launch::async, [&] {
        while (!done) {
            peak_kib = std::max(peak_kib, tavrelo::bench::status_kib("VmRSS:"));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::future<double>> clients;
    const std::uint64_t quarter = size / 4;
    for (int c = 0; c < 8; ++c) {
        std::string range;
        if (c >= 4) {
            const std::uint64_t first = quarter * static_cast<std::uint64_t>(c - 4);
            range = " -r " + std::to_string(first) + "-" + std::to_string(first + quarter - 1);
        }
        clients.push_back(std::async(std::launch::async, [=] {
            return std::atof(command_output("curl -s -o /dev/null" + range + " -w '%{size_download}' '" + url + "'").c_str());
        }));
    }
    double bytes = 0;
    for (auto& client : clients) bytes += client.get();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    done = true;
    watcher.get();
    const double expected = 4.0 * static_cast<double>(size) + 4.0 * static_cast<double>(quarter);
    if (bytes != expected) std::printf("  (downloaded %.0f bytes of %.0f)\n", bytes, expected);
    return bytes / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::max(8, std::atoi(argv[1])) : 512;
    const std::uint64_t size = mib << 20;
    tavrelo::test::NginxServer nginx;
    const fs::path file = nginx.root() / "track.flac";
    if (std::system(("head -c " + std::to_string(size) + " /dev/urandom > '" + file.string() + "'").c_str()) != 0)
        return 1;
    command_output("cat '" + file.string() + "' > /dev/null");  // both read from the page cache

    // The server, once started, lives as long as the process: so does its runtime.
    static tavrelo::helper::task::Runtime runtime{2, 4};
    tavrelo::helper::task::set_current_runtime(&runtime);
    auto registered = register_renderer_media(file.string(), {127, 0, 0, 1}, std::nullopt);
    if (auto* error = std::get_if<std::string>(&registered)) {
        std::printf("no media server: %s\n", error->c_str());
        return 1;
    }
    const std::string ours = std::get<RegisteredRendererMedia>(registered).stream_url;
    const std::string theirs = nginx.url("track.flac");

    const long before = tavrelo::bench::status_kib("VmRSS:");
    long peak = before;
    const double our_rate = eight_downloads(ours, size, peak);
    long nginx_peak = 0;
    const double nginx_rate = eight_downloads(theirs, size, nginx_peak);
    const double ratio = our_rate / nginx_rate;
    const double grown = static_cast<double>(peak - before) / 1024.0;
    std::printf("%-40s %9.1f MB/s  reference %9.1f MB/s  ratio %.2f (goal >= 0.5) %s\n",
                ("8 downloads of " + std::to_string(mib) + " MiB (nginx)").c_str(), our_rate / 1e6, nginx_rate / 1e6,
                ratio, ratio >= 0.5 ? "ok" : "MISSED");
    std::printf("%-40s %9.2f MiB   reference %9.2f MiB   ratio %.2f %s\n", "resident growth while they run", grown, 4.0,
                grown / 4.0, grown <= 4.0 ? "ok" : "MISSED");

    // 10,000 registrations with 1 MiB pictures.
    const long start = tavrelo::bench::status_kib("VmRSS:");
    long high = start;
    std::vector<std::string> tokens;
    RendererCover cover{std::vector<std::uint8_t>(1 << 20, 0x5A), "image/jpeg"};
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 10'000; ++i) {
        auto r = register_renderer_media(file.string(), {127, 0, 0, 1}, cover);
        const auto& url = std::get<RegisteredRendererMedia>(r).stream_url;
        tokens.push_back(url.substr(url.rfind('/') + 1));
        if (i % 100 == 0) high = std::max(high, tavrelo::bench::status_kib("VmRSS:"));
    }
    const double per_registration_us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began).count() / 10'000.0;
    high = std::max(high, tavrelo::bench::status_kib("VmRSS:"));
    std::size_t kept = 0, pictures = 0;
    for (const auto& token : tokens)
        if (auto entry = media_token_lookup(token)) {
            ++kept;
            pictures += entry->picture != nullptr;
        }
    const double grown_registrations = static_cast<double>(high - start) / 1024.0;
    std::printf("%-40s %zu entries, %zu pictures (goal 64 and 8) %s; %.1f us each\n", "10,000 registrations kept", kept,
                pictures, kept == 64 && pictures == 8 ? "ok" : "MISSED", per_registration_us);
    std::printf("%-40s %9.2f MiB   reference %9.2f MiB   ratio %.2f %s\n", "resident growth over them", grown_registrations,
                16.0, grown_registrations / 16.0, grown_registrations <= 16.0 ? "ok" : "MISSED");
    fs::remove(file);
    return 0;
}
