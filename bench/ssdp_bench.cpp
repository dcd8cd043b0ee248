// The media server's SSDP listener against a reference responder, in a
// private network namespace of its own (the program re-runs itself under
// `unshare -rnpf`): 1,000 "ssdp:all" searches over loopback, each timed until
// its fifth reply. The reference is a plain Python responder that sends the
// same five replies to every search (ssdp_reference_responder.py), on another
// port, timed the same way.
// Targets: p99 of ours at most 5 ms; resident memory not growing over the
// 1,000 searches (at most 64 KiB, its pages counted in smaps_rollup). Then a
// whole server's start until its HTTP port answers (target 100 ms) and its
// stop with no client once the announcement burst is over (target 200 ms),
// each the worst of 5.
//
//   ssdp_bench

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/dlna_server/server.hpp"
#include "core/dlna_server/ssdp.hpp"
#include "helper/task/runtime.hpp"
#include "source_tree.hpp"

namespace {

namespace dlna = tavrelo::core::dlna_server;
using Clock = std::chrono::steady_clock;
constexpr int kSearches = 1000;
constexpr std::uint16_t kReferencePort = 1901;

long status_kib(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
    return 0;
}

long status_rss_kib() { return status_kib("VmRSS:"); }

// The resident size counted page by page: VmRSS is a sum of per-CPU
// counters that the kernel folds in batches, off by dozens of pages either
// way, more than the whole bound.
long rss_kib() {
    std::ifstream in("/proc/self/smaps_rollup");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Rss:", 0) == 0) return std::atol(line.c_str() + 4);
    return 0;
}

const std::string kSearch =
    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: ssdp:all\r\n\r\n";

// Milliseconds from each search until its fifth reply; empty when a reply
// did not come within a second.
std::vector<double> time_searches(std::uint16_t port, int count) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<double> out;
    char buffer[4096];
    for (int i = 0; i < count; ++i) {
        const auto started = Clock::now();
        sendto(fd, kSearch.data(), kSearch.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        for (int got = 0; got < 5; ++got) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) {
                close(fd);
                return {};
            }
            recv(fd, buffer, sizeof buffer, 0);
        }
        out.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    close(fd);
    return out;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

int run() {
    // The reference: the same five replies to every search.
    const std::string script = (tavrelo::bench::source_tree() / "bench" / "ssdp_reference_responder.py").string();
    const std::string port_text = std::to_string(kReferencePort);
    const pid_t reference = fork();
    if (reference == 0) {
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        execl("/usr/bin/python3", "python3", script.c_str(), port_text.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }

    tavrelo::helper::task::Runtime runtime(2, 1);
    auto config = std::make_shared<dlna::DlnaServerConfig>(
        dlna::build_dlna_server_config("Bench", "3f2c8a1e-5b7d-4c9e-a1f0-6d2b8e4c7a90", 8200));
    auto tasks = dlna::SsdpTasks::start(runtime, config, {127, 0, 0, 1}, {});

    // Both ready: a search answered.
    std::vector<double> ours;
    std::vector<double> theirs;
    for (int attempt = 0; attempt < 50 && (ours.empty() || theirs.empty()); ++attempt) {
        if (ours.empty()) ours = time_searches(dlna::kSsdpPort, 1);
        if (theirs.empty()) theirs = time_searches(kReferencePort, 1);
    }
    if (ours.empty() || theirs.empty()) {
        std::printf("a responder did not answer (ours %zu, reference %zu)\n", ours.size(), theirs.size());
        kill(reference, SIGTERM);
        runtime.block_on(tasks->stop());
        return 1;
    }
    time_searches(dlna::kSsdpPort, 100);  // warm-up
    const long status_before = status_rss_kib();
    const long rss_before = rss_kib();
    ours = time_searches(dlna::kSsdpPort, kSearches);
    const long rss_growth = rss_kib() - rss_before;
    const long status_growth = status_rss_kib() - status_before;
    theirs = time_searches(kReferencePort, kSearches);
    kill(reference, SIGTERM);
    waitpid(reference, nullptr, 0);
    runtime.block_on(tasks->stop());
    if (ours.size() != kSearches || theirs.size() != kSearches) {
        std::printf("replies lost (ours %zu, reference %zu of %d)\n", ours.size(), theirs.size(), kSearches);
        return 1;
    }

    // The whole server: start until the HTTP port answers, then the stop.
    double worst_start = 0, worst_stop = 0;
    for (int round = 0; round < 5; ++round) {
        const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any);
        socklen_t length = sizeof any;
        getsockname(probe, reinterpret_cast<sockaddr*>(&any), &length);
        close(probe);
        auto server_config = std::make_shared<dlna::DlnaServerConfig>(
            dlna::build_dlna_server_config("Bench", "3f2c8a1e-5b7d-4c9e-a1f0-6d2b8e4c7a90", ntohs(any.sin_port)));
        dlna::DlnaServerHandle handle(server_config, nullptr);
        const auto started = Clock::now();
        runtime.block_on(dlna::run_dlna_server(handle, runtime));
        for (;;) {
            const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const bool up = connect(client, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
            close(client);
            if (up) break;
        }
        worst_start = std::max(worst_start, std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // past the announcement burst
        const auto stopping = Clock::now();
        runtime.block_on(dlna::stop_dlna_server(handle));
        worst_stop = std::max(worst_stop, std::chrono::duration<double, std::milli>(Clock::now() - stopping).count());
    }

    const double p50 = percentile(ours, 0.50), p99 = percentile(ours, 0.99);
    const double ref50 = percentile(theirs, 0.50), ref99 = percentile(theirs, 0.99);
    std::printf("search answered p50  %7.3f ms  reference %7.3f ms  ratio %.2f\n", p50, ref50, p50 / ref50);
    std::printf("search answered p99  %7.3f ms  reference %7.3f ms  ratio %.2f  (target <= 5 ms) %s\n", p99, ref99,
                p99 / ref99, p99 <= 5.0 ? "ok" : "MISSED");
    std::printf("RSS growth over %d   %5ld KiB  (target <= 64 KiB: one receive buffer for all) %s\n", kSearches,
                rss_growth, rss_growth <= 64 ? "ok" : "MISSED");
    std::printf("VmRSS growth         %5ld KiB  (for judgement: the kernel's approximate counter)\n", status_growth);
    std::printf("server start to HTTP %7.3f ms  reference 100 ms  ratio %.2f  (target <= 1.00) %s\n", worst_start,
                worst_start / 100.0, worst_start <= 100.0 ? "ok" : "MISSED");
    std::printf("server stop          %7.3f ms  reference 200 ms  ratio %.2f  (target <= 1.00) %s\n", worst_stop,
                worst_stop / 200.0, worst_stop <= 200.0 ? "ok" : "MISSED");
    return p99 <= 5.0 && rss_growth <= 64 && worst_start <= 100.0 && worst_stop <= 200.0 ? 0 : 1;
}

}  // namespace

int main() {
    if (!std::getenv("TAVRELO_IN_NET_NAMESPACE")) {
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const std::string command = "exec unshare -rnpf --kill-child env TAVRELO_IN_NET_NAMESPACE=1 "
                                    "TAVRELO_TEST_ADAPTERS=127.0.0.1 sh -c 'ip link set lo up multicast on && "
                                    "ip route add 224.0.0.0/4 dev lo && exec \"$0\"' '" + self + "'";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    return run();
}
