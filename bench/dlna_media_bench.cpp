// The DLNA media route against nginx serving the same file in the same run:
// curl fetches a 1 GiB file over loopback from each (goal: our throughput
// at least 0.8 times nginx's), 16 clients fetch 1 MiB ranges at once in
// rounds (goal: our p99 at most 2 times nginx's), and our resident memory
// while those 16 connections stream (goal: at most 1 MiB per connection).
// The provider is a stand-in naming the file, so only the route, the
// ranges and the file streaming are measured.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "../tests/support/nginx_server.hpp"
#include "command_output.hpp"
#include "core/dlna_server/server.hpp"
#include "helper/task/runtime.hpp"
#include "platform/net/local_addresses.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavrelo::core::dlna_server;

class FileProvider final : public LibraryProvider {
public:
    explicit FileProvider(fs::path file) : file_(std::move(file)) {}
    std::vector<DlnaLibrary> list_libraries() override { return {}; }
    std::vector<DlnaArtist> list_artists(std::int64_t) override { return {}; }
    std::vector<DlnaAlbum> list_albums(std::int64_t) override { return {}; }
    std::vector<DlnaAlbum> list_albums_by_artist(std::int64_t, std::string_view) override { return {}; }
    std::vector<DlnaTrack> list_tracks_by_album(std::int64_t, std::string_view) override { return {}; }
    fs::path track_path(std::string_view) override { return file_; }
    fs::path cover_path(CoverKind, std::string_view) override { throw DlnaServerError::library("none"); }
    std::vector<DlnaFolder> list_root_folders(std::int64_t) override { return {}; }
    DlnaFolderListing list_folder_entries(std::int64_t, std::string_view) override { return {}; }
    std::string language() override { return "fr"; }

private:
    fs::path file_;
};

using tavrelo::bench::command_output;

// Best of three: bytes per second of one whole download.
double throughput(const std::string& url) {
    double best = 0;
    for (int i = 0; i < 3; ++i)
        best = std::max(best, std::atof(command_output("curl -s -o /dev/null -w '%{speed_download}' '" + url + "'").c_str()));
    return best;
}

// p99 in seconds of 16 concurrent 1 MiB ranges, over 10 rounds.
double range_p99(const std::string& url, std::uint64_t size) {
    std::mt19937_64 random(7);
    std::vector<double> times;
    for (int round = 0; round < 10; ++round) {
        std::vector<std::future<double>> clients;
        for (int c = 0; c < 16; ++c) {
            const std::uint64_t first = random() % (size - (1 << 20));
            const std::string range = std::to_string(first) + "-" + std::to_string(first + (1 << 20) - 1);
            clients.push_back(std::async(std::launch::async, [=] {
                return std::atof(command_output("curl -s -o /dev/null -r " + range + " -w '%{time_total}' '" + url + "'").c_str());
            }));
        }
        for (auto& client : clients) times.push_back(client.get());
    }
    std::sort(times.begin(), times.end());
    return times[static_cast<std::size_t>(times.size() * 0.99)];
}

long resident_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    return 0;
}

}  // namespace

int main() {
    tavrelo::test::NginxServer nginx;
    const fs::path file = nginx.root() / "big.bin";
    const std::uint64_t size = std::uint64_t{1} << 30;
    if (std::system(("head -c " + std::to_string(size) + " /dev/urandom > '" + file.string() + "'").c_str()) != 0)
        return 1;

    tavrelo::platform::net::set_test_adapters(
        std::vector<tavrelo::platform::net::AdapterAddress>{{true, {127, 0, 0, 1}}});
    tavrelo::helper::task::Runtime runtime{2, 2};
    const auto port = static_cast<std::uint16_t>(tavrelo::test::free_loopback_port());
    auto config = std::make_shared<DlnaServerConfig>(build_dlna_server_config("bench", "uuid-b", port));
    config->bind_addr = "127.0.0.1";
    DlnaServerHandle handle(config, std::make_shared<FileProvider>(file));
    runtime.block_on(run_dlna_server(handle, runtime));
    const std::string ours = "http://127.0.0.1:" + std::to_string(port) + "/media/x";
    const std::string theirs = nginx.url("big.bin");

    command_output("cat '" + file.string() + "' > /dev/null");  // both read from the page cache
    const double our_rate = throughput(ours);
    const double nginx_rate = throughput(theirs);
    std::printf("1 GiB over loopback   ours %8.1f MB/s   nginx %8.1f MB/s   ratio %.2f (goal >= 0.8)%s\n",
                our_rate / 1e6, nginx_rate / 1e6, our_rate / nginx_rate, our_rate >= 0.8 * nginx_rate ? "" : "  MISSED");

    const long before = resident_kib();
    long peak = before;
    std::atomic<bool> done{false};
    auto watcher = std::async(std::launch::async, [&] {
        while (!done) {
            peak = std::max(peak, resident_kib());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const double our_p99 = range_p99(ours, size);
    done = true;
    watcher.get();
    const double nginx_p99 = range_p99(theirs, size);
    std::printf("16 x 1 MiB ranges p99 ours %8.2f ms   nginx %8.2f ms   ratio %.2f (goal <= 2)%s\n", our_p99 * 1e3,
                nginx_p99 * 1e3, our_p99 / nginx_p99, our_p99 <= 2 * nginx_p99 ? "" : "  MISSED");
    const double per_connection = static_cast<double>(peak - before) / 16.0;
    std::printf("resident growth       %8.1f KiB per connection (goal <= 1024)%s\n", per_connection,
                per_connection <= 1024 ? "" : "  MISSED");

    runtime.block_on(stop_dlna_server(handle));
    fs::remove(file);
    return 0;
}
