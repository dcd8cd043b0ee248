// The cost of fetching a large podcast feed: a 30 MiB feed served by nginx
// on the loopback, fetched by fetch_feed_blocking against
// `curl -s -o /dev/null` of the same address in the same run. Goals: at most
// 1.3 times curl's time, and a peak memory growth of at most 2.2 times the
// body (one buffer; valid UTF-8 is moved, not copied).

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "best_of.hpp"
#include "core/podcast/fetch.hpp"

namespace fs = std::filesystem;
namespace pc = tavrelo::core::podcast;
using tavrelo::bench::best_of;

namespace {

// Bound on the items alone, 31,457,280 bytes. The XML around them adds under 100 bytes more.
constexpr std::size_t kFeedBytes = 30u * 1024 * 1024;

// Binding to port 0 lets the kernel choose an unused loopback port, and getsockname reads the
// choice back. The socket is closed before the return so that nginx can bind the same number.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// VmHWM is the highest resident size the process has reached, in KiB. stol skips the blanks after
// the label and stops before the unit, so "VmHWM:   5120 kB" gives 5120. Without such a line the
// result is 0.
long peak_rss_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("feed_fetch_bench." + std::to_string(::getpid()));
    fs::create_directories(dir / "www");
    // The parent of the temporary directories named in nginx.conf, which keep nginx off its
    // built-in paths.
    fs::create_directories(dir / "tmp");
    {
        std::ofstream feed(dir / "www" / "feed.xml", std::ios::binary);
        feed << "<?xml version=\"1.0\"?><rss><channel><title>Bench</title>";
        const std::string item = "<item><title>Épisode</title><description>" + std::string(900, 'x') +
                                 "</description><enclosure url=\"https://a/e.mp3\"/></item>";
        // An item takes 997 bytes in UTF-8, so 31,551 of them fit, 31,456,347 bytes in all. The
        // accented capital makes the text more than plain ASCII.
        for (std::size_t written = 0; written + item.size() < kFeedBytes; written += item.size()) feed << item;
        feed << "</channel></rss>";
    }
    const auto size = fs::file_size(dir / "www" / "feed.xml");
    const int port = free_port();
    const std::string d = dir.string();
    {
        std::ofstream conf(dir / "nginx.conf");
        // Started as root, nginx would hand its workers to an unprivileged default user, who may
        // have no right to read this directory.
        if (::geteuid() == 0) conf << "user root;\n";
        conf << "worker_processes 1;\npid " << d << "/nginx.pid;\nevents { worker_connections 64; }\nhttp {\n"
             << "  access_log off;\n  client_body_temp_path " << d << "/tmp/b; proxy_temp_path " << d
             << "/tmp/p; fastcgi_temp_path " << d << "/tmp/f; uwsgi_temp_path " << d << "/tmp/u; scgi_temp_path "
             << d << "/tmp/s;\n  server { listen 127.0.0.1:" << port << "; root " << d << "/www; }\n}\n";
    }
    // "daemon off" keeps nginx in the forked process, so the pid held here is the one to signal
    // and reap at the end. Status 127 marks a failed exec.
    const pid_t nginx = ::fork();
    if (nginx == 0) {
        ::execlp("nginx", "nginx", "-p", d.c_str(), "-e", (d + "/error.log").c_str(), "-c", (d + "/nginx.conf").c_str(),
                 "-g", "daemon off;", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/feed.xml";
    const std::string curl = "curl -s -o /dev/null '" + url + "'";
    // Waits for nginx to listen: up to 100 tries, 50 ms apart. The successful try also reads the
    // whole file once, which brings it into the page cache before any timing.
    for (int i = 0; i < 100 && std::system((curl + " 2>/dev/null").c_str()) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // The memory of one fetch in a fresh process, forked before any
    // timed run, so that none of them counts.
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        // The high-water mark can't fall, so the difference of two readings is what the fetch
        // added to the peak, even if it has freed memory since.
        const long before = peak_rss_kib();
        auto fetch = pc::fetch_feed_blocking(url, std::nullopt, std::nullopt);
        const long growth = peak_rss_kib() - before;
        (void)fetch;
        (void)!::write(pipe_fds[1], &growth, sizeof growth);
        ::_exit(0);
    }
    long growth_kib = 0;
    (void)!::read(pipe_fds[0], &growth_kib, sizeof growth_kib);
    ::waitpid(child, nullptr, 0);
    // The reference includes starting a shell and the curl process, since std::system runs both on
    // each round.
    const double reference = best_of(5, [&] {
        if (std::system(curl.c_str()) != 0) throw std::runtime_error("curl failed");
    });
    const double ours = best_of(5, [&] {
        auto fetch = pc::fetch_feed_blocking(url, std::nullopt, std::nullopt);
        // Any other outcome stops the run, so a quick answer without a body can't pass for a fast
        // fetch.
        if (!std::holds_alternative<pc::FetchedFeed>(fetch)) throw std::runtime_error("no body");
    });

    ::kill(nginx, SIGTERM);
    ::waitpid(nginx, nullptr, 0);

    const double ratio = ours / reference;
    // KiB to bytes, then over the body: a growth of 61,440 KiB on this feed gives 2.00.
    const double memory = growth_kib * 1024.0 / static_cast<double>(size);
    std::printf("fetch of a %.1f MiB feed   %8.1f ms   curl %8.1f ms   ratio %.2f (goal <= 1.3)%s\n",
                size / 1048576.0, ours, reference, ratio, ratio <= 1.3 ? "" : "  MISSED");
    std::printf("peak memory growth          %8.1f MiB  body %6.1f MiB  ratio %.2f (goal <= 2.2)%s\n",
                growth_kib / 1024.0, size / 1048576.0, memory, memory <= 2.2 ? "" : "  MISSED");
    fs::remove_all(dir);
    // A missed goal shows in the printed lines and leaves the exit status at 0.
    return 0;
}
