#pragma once
// Multicast DNS service browse, client side: one query repeated every
// second from every local IPv4 address, the answers parsed into tables and
// the instances of one service type resolved to host, port, address and
// TXT pairs. The browse blocks for its whole duration: run it on the
// blocking pool. Nothing here fails; bad datagrams only yield less.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/net/local_addresses.hpp"

namespace tavrelo::core::network_player::airplay {

using platform::net::Ipv4;
using TxtPairs = std::vector<std::pair<std::string, std::string>>;

// Instances kept per browse: a flood of spoofed announcements cannot grow
// the tables without end.
inline constexpr std::size_t kMaxBrowseInstances = 512;

struct MdnsBrowseState {
    std::map<std::string, std::vector<std::string>> pointers;
    std::map<std::string, std::pair<std::string, std::uint16_t>> services;
    std::map<std::string, TxtPairs> texts;
    std::map<std::string, Ipv4> hosts;
    std::map<std::string, Ipv4> sources;
    std::map<std::string, std::string> labels;
};

struct ResolvedService {
    std::string name;  // first label of the instance, as received
    TxtPairs txt;
    std::uint16_t port = 0;
    std::optional<Ipv4> address;
};

// Where the queries go; tests point them elsewhere only through this.
struct MdnsDestination {
    Ipv4 address{224, 0, 0, 251};
    std::uint16_t port = 5353;
};

std::vector<std::uint8_t> build_mdns_query(std::string_view name);
void parse_mdns_response(MdnsBrowseState& state, std::span<const std::uint8_t> datagram, const Ipv4& source);
// The labels of the name at `offset` and the offset after it; none when
// the name runs off the message or takes 64 steps.
std::optional<std::pair<std::vector<std::string>, std::size_t>> read_dns_name(std::span<const std::uint8_t> message,
                                                                             std::size_t offset);
std::string join_dns_labels(const std::vector<std::string>& labels);
std::vector<ResolvedService> services_of_type(const MdnsBrowseState& state, std::string_view type);

// Browses `type` for `duration` from every local IPv4 address.
std::vector<ResolvedService> browse_mdns(std::string_view type, std::chrono::milliseconds duration,
                                         const MdnsDestination& destination = {});

}  // namespace tavrelo::core::network_player::airplay
