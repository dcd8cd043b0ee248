// The renderer search against its budget, in a private network namespace
// of its own (the program re-runs itself under `unshare -rnpf`): 50
// simulated renderers on 127.0.0.2 … 127.0.0.51, each answering the search
// after a random delay under 100 ms and serving its description over HTTP.
// Targets: all 50 found, the whole search within budget + 0.5 s, and the
// resident memory growing by at most 8 MiB.
//
//   ssdp_search_bench [BUDGET_MS]     (default 1000)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/network_player/discovery.hpp"

namespace {

namespace np = tavrelo::core::network_player;
using Clock = std::chrono::steady_clock;
constexpr int kRenderers = 50;

// The kernel keeps ru_maxrss as a high-water mark, in KiB on Linux, and it never falls. The
// difference of two readings is therefore growth of the peak: memory taken and given back below an
// earlier peak shows as 0.
long max_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The index goes into both the name and the UDN, so no two renderers describe themselves as the
// same device.
std::string description(int i) {
    return "<root><device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType><friendlyName>Renderer " +
           std::to_string(i) + "</friendlyName><UDN>uuid:bench-" + std::to_string(i) +
           "</UDN><serviceList><service><serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType>"
           "<controlURL>/avt</controlURL></service></serviceList></device></root>";
}

// One HTTP listener per renderer address, answering every request with
// that renderer's description.
void serve_descriptions(int fd, int index, const std::atomic<bool>& stop) {
    // Body and reply are built once, before the loop, since they are the same for every request to
    // this address.
    const std::string body = description(index);
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    // The flag is read between polls of 20 ms, so an idle listener ends soon after it is set.
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        int c = accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        char buf[4096];
        std::string request;
        // A request can arrive in pieces, so reading goes on to the blank line that ends its
        // headers. Closing a TCP socket with unread input can reset the connection and lose the
        // reply. A closed or failed connection ends the reading early.
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, static_cast<std::size_t>(n));
        }
        (void)send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        close(c);
    }
}

int run(int budget_ms) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // Slots are indexed by the last octet of the address, 2 to 51; slots 0 and 1 stay unused.
    std::vector<int> ports(kRenderers + 2);
    for (int i = 2; i < kRenderers + 2; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(0x7F000000u | static_cast<unsigned>(i));
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd, 16);
        // Binding with port 0 let the kernel choose a free port; it is read back here because the
        // search answer must name it in LOCATION.
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        ports[i] = ntohs(addr.sin_port);
        // The thread takes over the descriptor and closes it when its loop ends. The descriptor
        // and index are copied because they change each round; the flag is shared by reference.
        threads.emplace_back([fd, i, &stop] {
            serve_descriptions(fd, i, stop);
            close(fd);
        });
    }
    // The responders: one group member that answers for every renderer,
    // each answer sent from that renderer's own address after its delay.
    int group = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Must come before bind: it lets other sockets that set the same option share port 1900.
    setsockopt(group, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(1900);
    if (bind(group, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        std::perror("bind 1900");
        return 2;
    }
    // Without this membership on loopback the socket would not be joined to the group that
    // searches are sent to.
    ip_mreq membership{};
    membership.imr_multiaddr.s_addr = inet_addr("239.255.255.250");
    membership.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    setsockopt(group, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership);
    std::vector<int> senders(kRenderers + 2, -1);
    for (int i = 2; i < kRenderers + 2; ++i) {
        // Binding each sender to its renderer's address makes that address the source of the
        // answer.
        senders[i] = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(0x7F000000u | static_cast<unsigned>(i));
        bind(senders[i], reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    threads.emplace_back([&] {
        // The fixed seed gives the same sequence of delays in every run.
        std::mt19937 random(31);
        char buf[2048];
        while (!stop) {
            pollfd p{group, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(group, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0 || std::string_view(buf, static_cast<std::size_t>(n)).find("MediaRenderer:1") == std::string::npos)
                continue;
            // One thread plays all renderers, so the delays are turned into deadlines and sorted.
            // Delays of 70, 5 and 40 ms are sent at 5, 40 and 70 ms, not added up to 115. A search
            // arriving meanwhile waits in the socket's queue.
            std::vector<std::pair<Clock::time_point, int>> plan;
            for (int i = 2; i < kRenderers + 2; ++i)
                plan.push_back({Clock::now() + std::chrono::milliseconds(random() % 100), i});
            std::sort(plan.begin(), plan.end());
            for (const auto& [when, i] : plan) {
                std::this_thread::sleep_until(when);
                const std::string answer = "HTTP/1.1 200 OK\r\nST: urn:schemas-upnp-org:device:MediaRenderer:1\r\n"
                                           "LOCATION: http://127.0.0." + std::to_string(i) + ":" +
                                           std::to_string(ports[i]) + "/description.xml\r\n\r\n";
                sendto(senders[i], answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
            }
        }
    });

    (void)np::discover_upnp_devices(std::chrono::milliseconds(200));  // warms the HTTP and log set-up
    // Read after the first search, so memory taken on first use is already in the baseline.
    const long rss_before = max_rss_kib();
    const auto start = Clock::now();
    const auto devices = np::discover_upnp_devices(std::chrono::milliseconds(budget_ms));
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    const long rss_growth = max_rss_kib() - rss_before;
    // The threads hold references to locals of this function, so they must be joined before it
    // returns.
    stop = true;
    for (auto& t : threads) t.join();

    // A budget of 1000 ms gives a limit of 1.5 s.
    const double limit = budget_ms / 1000.0 + 0.5;
    std::printf("renderers found        %3zu  reference %3d  ratio %.3f  (target 1.00) %s\n", devices.size(), kRenderers,
                static_cast<double>(devices.size()) / kRenderers, devices.size() == kRenderers ? "ok" : "MISSED");
    std::printf("search time         %6.3f s  reference %.3f s (budget + 0.5 s)  ratio %.3f  (target <= 1.00) %s\n",
                took, limit, took / limit, took <= limit ? "ok" : "MISSED");
    std::printf("max RSS growth      %6ld KiB  reference 8192 KiB  ratio %.3f  (target <= 1.00) %s\n", rss_growth,
                rss_growth / 8192.0, rss_growth <= 8192 ? "ok" : "MISSED");
    // The count must match exactly: a device listed twice fails the run as a missing one does.
    return devices.size() == kRenderers && took <= limit && rss_growth <= 8192 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int budget_ms = argc > 1 ? std::atoi(argv[1]) : 1000;
    // The variable marks the inner run; without it the program would start itself again without
    // end.
    if (!std::getenv("TAVRELO_IN_NET_NAMESPACE")) {
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        // Mapping the user to root in the new namespace is what permits the ip commands, which
        // bring up loopback and route multicast to it. The inner shell receives the program's path
        // as $0 and the budget as its argument.
        const std::string command = "exec unshare -rnpf --kill-child env TAVRELO_IN_NET_NAMESPACE=1 "
                                    "TAVRELO_TEST_ADAPTERS=127.0.0.1 sh -c 'ip link set lo up multicast on && "
                                    "ip route add 224.0.0.0/4 dev lo && exec \"$0\" \"$@\"' '" + self + "' " +
                                    std::to_string(budget_ms);
        const int status = std::system(command.c_str());
        // Passes on the inner run's exit code; an end by signal counts as failure.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    return run(budget_ms);
}
