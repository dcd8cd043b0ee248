#pragma once
// The IPv4 subnets of this computer's interfaces: whether a peer is on a
// network we are attached to.

#include <vector>

#include "platform/net/local_addresses.hpp"

namespace tavrelo::platform::net {

// One IPv4 address of an adapter that is up (loopback included) and the
// length of its network prefix.
struct Ipv4Subnet {
    Ipv4 address{};
    unsigned prefix = 32;

    bool operator==(const Ipv4Subnet&) const = default;
};

// The subnets of this computer's adapters that are up, in the system's order.
std::vector<Ipv4Subnet> local_ipv4_subnets();

// Whether `address` lies inside `subnet` (a prefix of 0 holds every address).
bool subnet_contains(const Ipv4Subnet& subnet, const Ipv4& address) noexcept;

}  // namespace tavrelo::platform::net
