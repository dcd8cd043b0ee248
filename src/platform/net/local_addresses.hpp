#pragma once
// The IPv4 addresses of this computer that face the local network: what the
// device searches send from, what the media servers name themselves by, and
// the address a given peer would see us at. Every call asks the system
// afresh and none reports an error: a failure only shortens a list.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrelo::platform::net {

using Ipv4 = std::array<std::uint8_t, 4>;

// One unicast IPv4 address of an adapter that is up. `preferred`: the
// adapter is Ethernet or Wi-Fi and has a default gateway.
struct AdapterAddress {
    bool preferred = false;
    Ipv4 address{};

    bool operator==(const AdapterAddress&) const = default;
};

// One adapter as the system describes it, before our rules apply.
struct SystemAdapter {
    std::string name;
    bool up = false;
    bool ethernet_or_wifi = false;
    bool has_default_gateway = false;
    std::vector<Ipv4> addresses;  // in the system's order
};

// The rules over an adapter list: adapters that are down are skipped; each
// address of the others gives one entry, in order; addresses in
// 127.0.0.0/8 and 169.254.0.0/16, and 0.0.0.0, are left out.
std::vector<AdapterAddress> usable_adapter_addresses(const std::vector<SystemAdapter>& adapters);

// Every address of the entries, or only those of the preferred entries
// when there is one (`lan_only`); sorted by octets, each once.
std::vector<Ipv4> sorted_adapter_addresses(const std::vector<AdapterAddress>& entries, bool lan_only);

// The adapters of this computer, in the system's order (getifaddrs), with
// their state (operstate), kind and default gateways (routing table).
std::vector<SystemAdapter> read_system_adapters();

// `usable_adapter_addresses` of this computer's adapters, unless a test
// provider is set (see below).
std::vector<AdapterAddress> list_ipv4_adapters();
// All usable addresses, sorted by octets, each once.
std::vector<Ipv4> local_ipv4_addresses();
// The preferred adapters' addresses, or all when none is preferred; sorted.
std::vector<Ipv4> lan_ipv4_addresses();
// The local address of a UDP socket connected to `peer` port 9 (a connect
// sends nothing); none when no route leads there.
std::optional<Ipv4> local_ipv4_toward(const Ipv4& peer);

// "192.168.1.20"; and back, none unless four decimal octets.
std::string to_dotted(const Ipv4& address);
std::optional<Ipv4> parse_dotted(std::string_view text);

// The test provider: the adapters `list_ipv4_adapters` reports in place of
// the system's (tests present 127.0.0.1 as a preferred adapter, inside a
// network namespace of their own). The environment variable
// TAVRELO_TEST_ADAPTERS (dotted addresses separated by commas, each a
// preferred adapter) sets it for a whole process, such as the test driver
// run inside such a namespace. An empty optional restores the system's.
void set_test_adapters(std::optional<std::vector<AdapterAddress>> adapters);

}  // namespace tavrelo::platform::net
