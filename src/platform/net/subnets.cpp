/*
 * Turns the interface list of `getifaddrs` into address and prefix pairs, and tests a peer against
 * one such pair by comparing the network bits of both addresses.
 */
#include "platform/net/subnets.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>

namespace tavrelo::platform::net {

std::vector<Ipv4Subnet> local_ipv4_subnets() {
    std::vector<Ipv4Subnet> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !(entry->ifa_flags & IFF_UP)) continue;
        Ipv4Subnet subnet;
        std::memcpy(subnet.address.data(), &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr, 4);
        // An entry without an IPv4 netmask counts as a single host, a prefix of 32.
        std::uint32_t mask = 0xffffffffu;
        if (entry->ifa_netmask && entry->ifa_netmask->sa_family == AF_INET)
            mask = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
        subnet.prefix = static_cast<unsigned>(__builtin_popcount(mask));
        out.push_back(subnet);
    }
    ::freeifaddrs(list);
    return out;
}

bool subnet_contains(const Ipv4Subnet& subnet, const Ipv4& address) noexcept {
    if (subnet.prefix == 0) return true;
    const auto value = [](const Ipv4& a) {
        return (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (std::uint32_t{a[2]} << 8) | a[3];
    };
    const std::uint32_t mask = subnet.prefix >= 32 ? 0xffffffffu : ~(0xffffffffu >> subnet.prefix);
    return (value(subnet.address) & mask) == (value(address) & mask);
}

}  // namespace tavrelo::platform::net
