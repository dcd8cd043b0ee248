/*
 * Finds renderers and media servers on the local networks by SSDP multicast search. ssdp_search
 * opens one socket per local IPv4 address and runs collect_ssdp_locations on each in its own
 * thread, then merges the description addresses they return. discover_upnp_devices reads those
 * descriptions in parallel, while discover_media_servers passes them one at a time to a callback.
 * Both finish with the same de-duplicating and ordering helper. An optional stop flag, which may
 * be null, is polled along the way; a stopped search returns what it has so far.
 */
#include "core/network_player/discovery.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <thread>

#include "core/network_player/device_description.hpp"
#include "helper/log/log.hpp"
#include "helper/sort/list_orders.hpp"
#include "helper/string/unicode.hpp"
#include "helper/string/ascii.hpp"
#include "platform/net/sockets.hpp"

namespace tavrelo::core::network_player {
namespace {

constexpr std::string_view kSsdpTarget = "tavrelo_lib::core::network_player::discovery";
constexpr std::chrono::milliseconds kPassPause{150};
constexpr std::chrono::milliseconds kSearchDescriptionLimit{3000};
constexpr std::size_t kSsdpBuffer = 2048;

sockaddr_in ssdp_sockaddr(const platform::net::Ipv4& address, unsigned short port) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    // The four address bytes are already in network order, so they are copied as they stand; only
    // the port needs htons.
    std::memcpy(&out.sin_addr.s_addr, address.data(), 4);
    return out;
}

// Waits for `stop` or the time to pass, in short steps.
void pause_unless_stopped(std::chrono::milliseconds span, const std::atomic<bool>* stop) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
        if (stop && stop->load()) return;
        // The last step is cut to the time left. If that has just turned negative, sleep_for
        // returns at once and the loop ends.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(10), until - std::chrono::steady_clock::now()));
    }
}

std::vector<std::string> renderer_targets() {
    return {std::string(kMediaRendererTarget), std::string(kZonePlayerTarget)};
}

}  // namespace

std::variant<SsdpSocket, std::string> bind_ssdp_socket(const platform::net::Ipv4& local) {
    // Non-blocking mode is required by collect_ssdp_locations, whose receive loop relies on EAGAIN
    // to notice an empty queue and check its deadline.
    SsdpSocket socket(platform::net::open_ipv4_socket(SOCK_DGRAM | SOCK_NONBLOCK));
    if (socket.fd() < 0) return std::string(std::strerror(errno));
    const sockaddr_in bound = ssdp_sockaddr(local, 0);
    if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&bound), sizeof(bound)) != 0)
        return std::string(std::strerror(errno));
    // Names the interface the multicast leaves through, so that each socket searches the network
    // of its own address.
    in_addr interface{};
    std::memcpy(&interface.s_addr, local.data(), 4);
    if (::setsockopt(socket.fd(), IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof(interface)) != 0)
        return std::string(std::strerror(errno));
    // A TTL of 2 lets the search cross one router; the usual default of 1 keeps it on the local
    // link.
    const unsigned char ttl = 2;
    if (::setsockopt(socket.fd(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) != 0)
        return std::string(std::strerror(errno));
    return socket;
}

std::string ssdp_search_message(std::string_view target) {
    // MX lets devices delay their answer by up to 2 seconds, so a shorter budget can miss some.
    std::string out = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\nST: ";
    out.append(target).append("\r\n\r\n");
    return out;
}

std::optional<std::string> parse_ssdp_answer(std::string_view answer, const std::vector<std::string>& targets) {
    if (answer.empty()) return std::nullopt;
    bool first = true, accepted = false;
    std::optional<std::string> location;
    while (!answer.empty()) {
        const std::size_t lf = answer.find('\n');
        std::string_view line = answer.substr(0, lf);
        answer = lf == std::string_view::npos ? std::string_view() : answer.substr(lf + 1);
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (first) {
            if (line.find("200") == std::string_view::npos) return std::nullopt;
            first = false;
            continue;
        }
        // Splitting at the first colon leaves the later colons of a URL, after its scheme and
        // before its port, inside the value.
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = helper::string::trim_white_space(line.substr(0, colon));
        const std::string_view value = helper::string::trim_white_space(line.substr(colon + 1));
        // Headers may come in any order, so both are judged after the loop. A repeated ST or
        // LOCATION overrides the earlier one.
        if (helper::string::ascii_iequals(name, "st")) {
            accepted = std::any_of(targets.begin(), targets.end(),
                                   [&](const std::string& t) { return helper::string::ascii_iequals(value, t); });
        } else if (helper::string::ascii_iequals(name, "location")) {
            location = std::string(value);
        }
    }
    if (!accepted || !location) return std::nullopt;
    return location;
}

std::vector<std::string> collect_ssdp_locations(const SsdpSocket& socket, const std::vector<std::string>& messages,
                                                const std::vector<std::string>& targets,
                                                const SsdpDestination& destination,
                                                std::chrono::steady_clock::time_point deadline,
                                                const std::atomic<bool>* stop) {
    std::vector<std::string> found;
    const sockaddr_in to = ssdp_sockaddr(destination.address, destination.port);
    // UDP gives no delivery guarantee, so each message goes out twice and a failed send is
    // ignored. Answers arriving during the pauses wait in the socket's queue.
    for (int pass = 0; pass < 2; ++pass) {
        for (const std::string& message : messages)
            (void)::sendto(socket.fd(), message.data(), message.size(), MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        pause_unless_stopped(kPassPause, stop);
    }
    std::vector<char> buffer(kSsdpBuffer, 0);
    // Answers repeat (two passes, several targets): each LOCATION is kept
    // once, and a flood of distinct ones stops at the search's cap.
    std::set<std::string> seen;
    std::size_t dropped = 0;
    while (!(stop && stop->load())) {
        // On Linux MSG_TRUNC makes recv return the datagram's true length even beyond the buffer,
        // which the size test below depends on: 2048 bytes pass, 2049 are dropped.
        const ssize_t n = ::recv(socket.fd(), buffer.data(), buffer.size(), MSG_TRUNC);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) break;
            // The deadline is checked only once the queue is empty, so answers already received
            // are still read after it. Less than one millisecond left truncates to 0 and ends the
            // search.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{socket.fd(), POLLIN, 0};
            // Short waits so that a stop is seen within a fraction of a second.
            (void)::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
            continue;
        }
        // A datagram longer than the buffer is not read whole: dropped.
        if (static_cast<std::size_t>(n) > buffer.size()) continue;
        const std::string text = helper::string::utf8_lossy(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        auto location = parse_ssdp_answer(text, targets);
        if (!location || seen.count(*location)) continue;
        // Past the cap an address is not added to `seen`, so a repeat of it raises `dropped`
        // again.
        if (seen.size() >= kMaxSearchLocations) {
            ++dropped;
            continue;
        }
        // Must come before the move on the next line, which may leave the string empty.
        seen.insert(*location);
        found.push_back(std::move(*location));
    }
    if (dropped > 0)
        LOG_DEBUG(kSsdpTarget, "Recherche réseau : {} adresses de description ignorées au-delà de {}", dropped,
                  kMaxSearchLocations);
    return found;
}

std::vector<std::string> ssdp_search(const std::vector<std::string>& targets, std::chrono::milliseconds budget,
                                     const SsdpDestination& destination, const std::atomic<bool>* stop) {
    std::vector<std::string> messages;
    for (const std::string& target : targets) messages.push_back(ssdp_search_message(target));
    std::vector<SsdpSocket> sockets;
    for (const auto& address : platform::net::local_ipv4_addresses()) {
        auto bound = bind_ssdp_socket(address);
        if (auto* error = std::get_if<std::string>(&bound)) {
            LOG_DEBUG(kSsdpTarget, "Recherche réseau impossible depuis {} : {}", platform::net::to_dotted(address),
                      *error);
            continue;
        }
        sockets.push_back(std::move(std::get<SsdpSocket>(bound)));
    }
    if (sockets.empty()) return {};
    // Taken once, after the sockets are bound, so that the threads share one end time instead of
    // adding up budgets.
    const auto deadline = std::chrono::steady_clock::now() + budget;
    // Sized before the threads start: each writes its own slot, so no lock is needed and no
    // element moves meanwhile.
    std::vector<std::vector<std::string>> per_socket(sockets.size());
    {
        // The jthreads join at the closing brace, so per_socket is complete before it is merged.
        std::vector<std::jthread> collectors;
        for (std::size_t i = 0; i < sockets.size(); ++i)
            collectors.emplace_back([&, i] {
                // An exception leaving a thread's function would end the whole program through
                // std::terminate.
                try {
                    per_socket[i] = collect_ssdp_locations(sockets[i], messages, targets, destination, deadline, stop);
                } catch (...) {
                    // a socket that fails finds no renderer; the other sockets still answer
                    per_socket[i].clear();
                }
            });
    }
    std::vector<std::string> all;
    for (auto& list : per_socket) all.insert(all.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    // std::unique drops adjacent equals only, hence the sort, which also makes the order
    // independent of the sockets. An address heard on two of them remains once.
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    // Each socket applied the cap by itself, so the merged list can exceed it; the addresses
    // sorting first are kept.
    if (all.size() > kMaxSearchLocations) {
        LOG_DEBUG(kSsdpTarget, "Recherche réseau : {} adresses de description ignorées au-delà de {}",
                  all.size() - kMaxSearchLocations, kMaxSearchLocations);
        all.resize(kMaxSearchLocations);
    }
    return all;
}

std::vector<RendererDevice> discover_upnp_devices(std::chrono::milliseconds budget, const SsdpDestination& destination,
                                                  const std::atomic<bool>* stop) {
    const std::vector<std::string> locations = ssdp_search(renderer_targets(), budget, destination, stop);
    helper::http::ClientOptions options = helper::http::shared_http_client().options();
    options.connect_timeout = kSearchDescriptionLimit;
    options.request_timeout = kSearchDescriptionLimit;
    const helper::http::HttpClient client(std::move(options));
    // Slots match locations by index, which lets the fetching threads write without a lock. The
    // cap in ssdp_search bounds the number of threads.
    std::vector<std::optional<RendererDevice>> fetched(locations.size());
    {
        std::vector<std::jthread> fetchers;
        for (std::size_t i = 0; i < locations.size(); ++i)
            fetchers.emplace_back([&, i] {
                try {
                    // The flag is read once before the fetch; a download already under way runs on
                    // to its end or time limit.
                    if (!(stop && stop->load())) fetched[i] = fetch_renderer_description(client, locations[i]);
                } catch (...) {
                    // a renderer whose description cannot be read is left out of the list
                    fetched[i].reset();
                }
            });
    }
    std::vector<RendererDevice> devices;
    for (auto& device : fetched)
        if (device) devices.push_back(std::move(*device));
    helper::sort::dedupe_and_order_upnp_devices(
        devices, [](const RendererDevice& d) -> const std::string& { return d.id; },
        [](const RendererDevice& d) -> const std::string& { return d.friendly_name; });
    return devices;
}

std::vector<DiscoveredMediaServer> discover_media_servers(std::chrono::milliseconds budget,
                                                          const std::optional<std::string>& exclude_udn,
                                                          const MediaServerDescriptionReader& read_description,
                                                          const SsdpDestination& destination,
                                                          const std::atomic<bool>* stop) {
    std::vector<DiscoveredMediaServer> servers;
    // An empty callback ends the call before anything is sent.
    if (!read_description) return servers;
    for (const std::string& location : ssdp_search({std::string(kMediaServerTarget)}, budget, destination, stop)) {
        if (stop && stop->load()) break;
        auto read = read_description(location);
        auto* facts = std::get_if<MediaServerFacts>(&read);
        if (!facts) continue;
        // The excluded UDN is compared without regard to ASCII case; when none is given, nothing
        // is left out.
        if (exclude_udn && helper::string::ascii_iequals(facts->udn, *exclude_udn)) continue;
        servers.push_back({facts->udn, facts->name, facts->model, location});
    }
    helper::sort::dedupe_and_order_upnp_devices(
        servers, [](const DiscoveredMediaServer& s) -> const std::string& { return s.id; },
        [](const DiscoveredMediaServer& s) -> const std::string& { return s.name; });
    return servers;
}

}  // namespace tavrelo::core::network_player
