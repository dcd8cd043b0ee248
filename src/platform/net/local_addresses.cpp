#include "platform/net/local_addresses.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

namespace tavrelo::platform::net {
namespace {

std::mutex& net_test_adapters_mutex() {
    static std::mutex m;
    return m;
}

// Set by the tests; the environment's list is read once, on first use.
std::optional<std::vector<AdapterAddress>>& test_adapters_slot() {
    static std::optional<std::vector<AdapterAddress>> slot = [] {
        std::optional<std::vector<AdapterAddress>> from_env;
        const char* env = std::getenv("TAVRELO_TEST_ADAPTERS");
        if (!env) return from_env;
        from_env.emplace();
        std::string_view rest = env;
        while (!rest.empty()) {
            auto comma = rest.find(',');
            if (auto address = parse_dotted(rest.substr(0, comma))) from_env->push_back({true, *address});
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        return from_env;
    }();
    return slot;
}

std::string sysfs_first_line(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Interface indexes that carry a default route of the main table, from a
// route dump over rtnetlink; empty when the dump fails.
std::set<int> default_gateway_interfaces() {
    std::set<int> out;
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return out;
    struct {
        nlmsghdr header;
        rtmsg route;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = AF_INET;
    timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    if (::send(fd, &request, request.header.nlmsg_len, 0) < 0) {
        ::close(fd);
        return out;
    }
    std::vector<char> buffer(32768);
    bool done = false;
    while (!done) {
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        auto len = static_cast<unsigned>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            if (h->nlmsg_type != RTM_NEWROUTE) continue;
            auto* route = static_cast<rtmsg*>(NLMSG_DATA(h));
            if (route->rtm_family != AF_INET || route->rtm_dst_len != 0 || route->rtm_table != RT_TABLE_MAIN)
                continue;
            int oif = -1;
            bool gateway = false;
            int attr_len = static_cast<int>(RTM_PAYLOAD(h));
            for (auto* a = RTM_RTA(route); RTA_OK(a, attr_len); a = RTA_NEXT(a, attr_len)) {
                if (a->rta_type == RTA_OIF) std::memcpy(&oif, RTA_DATA(a), sizeof(oif));
                if (a->rta_type == RTA_GATEWAY) gateway = true;
            }
            if (gateway && oif >= 0) out.insert(oif);
        }
    }
    ::close(fd);
    return out;
}

bool is_left_out_address(const Ipv4& a) {
    return a[0] == 127 || (a[0] == 169 && a[1] == 254) || a == Ipv4{0, 0, 0, 0};
}

}  // namespace

std::vector<AdapterAddress> usable_adapter_addresses(const std::vector<SystemAdapter>& adapters) {
    std::vector<AdapterAddress> out;
    for (const SystemAdapter& adapter : adapters) {
        if (!adapter.up) continue;
        const bool preferred = adapter.ethernet_or_wifi && adapter.has_default_gateway;
        for (const Ipv4& address : adapter.addresses)
            if (!is_left_out_address(address)) out.push_back({preferred, address});
    }
    return out;
}

std::vector<Ipv4> sorted_adapter_addresses(const std::vector<AdapterAddress>& entries, bool lan_only) {
    const bool any_preferred =
        lan_only && std::any_of(entries.begin(), entries.end(), [](const AdapterAddress& e) { return e.preferred; });
    std::vector<Ipv4> out;
    for (const AdapterAddress& e : entries)
        if (!any_preferred || e.preferred) out.push_back(e.address);
    // Octet by octet from the first, each address once.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<SystemAdapter> read_system_adapters() {
    std::vector<SystemAdapter> adapters;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return adapters;
    const std::set<int> gateways = default_gateway_interfaces();
    const std::filesystem::path sys = "/sys/class/net";
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name) continue;
        auto it = std::find_if(adapters.begin(), adapters.end(),
                               [&](const SystemAdapter& a) { return a.name == entry->ifa_name; });
        if (it == adapters.end()) {
            SystemAdapter adapter;
            adapter.name = entry->ifa_name;
            const std::filesystem::path dir = sys / adapter.name;
            const std::string state = sysfs_first_line(dir / "operstate");
            // Drivers that track no carrier say "unknown" while they work.
            const bool running = (entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING);
            adapter.up = state == "up" || (state == "unknown" && running);
            std::error_code ec;
            const bool wifi = std::filesystem::exists(dir / "wireless", ec) || std::filesystem::exists(dir / "phy80211", ec);
            adapter.ethernet_or_wifi = wifi || sysfs_first_line(dir / "type") == std::to_string(ARPHRD_ETHER);
            const unsigned index = ::if_nametoindex(entry->ifa_name);
            adapter.has_default_gateway = index != 0 && gateways.count(static_cast<int>(index)) > 0;
            adapters.push_back(std::move(adapter));
            it = std::prev(adapters.end());
        }
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            Ipv4 address;
            std::memcpy(address.data(), &in->sin_addr.s_addr, 4);
            it->addresses.push_back(address);
        }
    }
    ::freeifaddrs(list);
    return adapters;
}

std::vector<AdapterAddress> list_ipv4_adapters() {
    {
        std::lock_guard lock(net_test_adapters_mutex());
        if (const auto& test = test_adapters_slot()) return *test;
    }
    return usable_adapter_addresses(read_system_adapters());
}

std::vector<Ipv4> local_ipv4_addresses() { return sorted_adapter_addresses(list_ipv4_adapters(), false); }

std::vector<Ipv4> lan_ipv4_addresses() { return sorted_adapter_addresses(list_ipv4_adapters(), true); }

std::optional<Ipv4> local_ipv4_toward(const Ipv4& peer) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    std::memcpy(&to.sin_addr.s_addr, peer.data(), 4);
    std::optional<Ipv4> out;
    sockaddr_in local{};
    socklen_t len = sizeof(local);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_family == AF_INET) {
        Ipv4 address;
        std::memcpy(address.data(), &local.sin_addr.s_addr, 4);
        out = address;
    }
    ::close(fd);
    return out;
}

std::string to_dotted(const Ipv4& a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

std::optional<Ipv4> parse_dotted(std::string_view text) {
    Ipv4 out{};
    for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0) {
            if (text.empty() || text.front() != '.') return std::nullopt;
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9') ++digits;
        if (digits == 0 || digits > 3) return std::nullopt;
        unsigned value = 0;
        std::from_chars(text.data(), text.data() + digits, value);
        if (value > 255) return std::nullopt;
        out[i] = static_cast<std::uint8_t>(value);
        text.remove_prefix(digits);
    }
    if (!text.empty()) return std::nullopt;
    return out;
}

void set_test_adapters(std::optional<std::vector<AdapterAddress>> adapters) {
    std::lock_guard lock(net_test_adapters_mutex());
    test_adapters_slot() = std::move(adapters);
}

}  // namespace tavrelo::platform::net
