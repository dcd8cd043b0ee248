/*
 * Checks which IPv4 addresses of the machine are offered, on made-up adapter tables, on a replaced
 * list and on real adapters inside a network namespace. usable_adapter_addresses first drops what
 * does not count and flags the preferred addresses; sorted_adapter_addresses then makes the local
 * or the LAN list from that result. set_test_adapters puts a fixed list in place of the system's
 * until it is called with nullopt, so tests that read the real system reset it first.
 */
#include "platform/net/local_addresses.hpp"

#include <gtest/gtest.h>

#include "support/net_namespace.hpp"

namespace tavrelo::platform::net {
namespace {

using Addresses = std::vector<Ipv4>;

// The adapters share one name, so no row can depend on names to tell them apart.
SystemAdapter adapter(bool up, bool ethernet_or_wifi, bool gateway, Addresses addresses) {
    return SystemAdapter{"if", up, ethernet_or_wifi, gateway, std::move(addresses)};
}

TEST(LocalAddresses, RulesOverAdapterTables) {
    struct Case {
        const char* what;
        std::vector<SystemAdapter> adapters;
        // In adapter order, not yet sorted and with duplicates kept. The flag is true for an
        // adapter that is up, is Ethernet or Wi-Fi, and has a gateway; one of these missing makes
        // it false.
        std::vector<AdapterAddress> listed;
        Addresses local, lan;
    } cases[] = {
        {"loopback only", {adapter(true, false, false, {{127, 0, 0, 1}})}, {}, {}, {}},
        {"two addresses on one adapter",
         {adapter(true, true, true, {{192, 168, 1, 20}, {192, 168, 1, 21}})},
         {{true, {192, 168, 1, 20}}, {true, {192, 168, 1, 21}}},
         {{192, 168, 1, 20}, {192, 168, 1, 21}},
         {{192, 168, 1, 20}, {192, 168, 1, 21}}},
        {"one address on two adapters",
         {adapter(true, true, true, {{10, 0, 0, 5}}), adapter(true, false, false, {{10, 0, 0, 5}})},
         {{true, {10, 0, 0, 5}}, {false, {10, 0, 0, 5}}},
         {{10, 0, 0, 5}},
         {{10, 0, 0, 5}}},
        {"Wi-Fi without gateway, virtual adapter with one: none preferred",
         {adapter(true, true, false, {{192, 168, 4, 2}}), adapter(true, false, true, {{10, 8, 0, 2}})},
         {{false, {192, 168, 4, 2}}, {false, {10, 8, 0, 2}}},
         {{10, 8, 0, 2}, {192, 168, 4, 2}},
         {{10, 8, 0, 2}, {192, 168, 4, 2}}},
        {"Ethernet with gateway and a virtual-machine bridge",
         {adapter(true, true, true, {{192, 168, 1, 20}}), adapter(true, false, false, {{172, 20, 0, 1}})},
         {{true, {192, 168, 1, 20}}, {false, {172, 20, 0, 1}}},
         {{172, 20, 0, 1}, {192, 168, 1, 20}},
         {{192, 168, 1, 20}}},
        {"octet order, not text order",
         {adapter(true, false, false, {{10, 0, 0, 5}, {9, 255, 255, 255}})},
         {{false, {10, 0, 0, 5}}, {false, {9, 255, 255, 255}}},
         {{9, 255, 255, 255}, {10, 0, 0, 5}},
         {{9, 255, 255, 255}, {10, 0, 0, 5}}},
        {"link-local, zero and loopback left out; 169.253 kept",
         {adapter(true, true, true, {{169, 254, 3, 7}, {0, 0, 0, 0}, {127, 1, 2, 3}, {169, 253, 0, 1}})},
         {{true, {169, 253, 0, 1}}},
         {{169, 253, 0, 1}},
         {{169, 253, 0, 1}}},
        {"an adapter that is down keeps its address but is ignored",
         {adapter(false, true, true, {{192, 168, 1, 20}}), adapter(true, true, false, {{192, 168, 2, 3}})},
         {{false, {192, 168, 2, 3}}},
         {{192, 168, 2, 3}},
         {{192, 168, 2, 3}}},
    };
    for (const auto& c : cases) {
        const auto listed = usable_adapter_addresses(c.adapters);
        EXPECT_EQ(listed, c.listed) << c.what;
        EXPECT_EQ(sorted_adapter_addresses(listed, false), c.local) << c.what;
        EXPECT_EQ(sorted_adapter_addresses(listed, true), c.lan) << c.what;
    }
}

TEST(LocalAddresses, DottedTextBothWays) {
    EXPECT_EQ(parse_dotted("192.168.1.20"), (Ipv4{192, 168, 1, 20}));
    EXPECT_EQ(to_dotted({9, 255, 0, 1}), "9.255.0.1");
    // A text is refused as a whole, never read in part: 256 does not fit an octet, a trailing
    // space is not skipped, and "0004" has too many digits although its value would fit.
    for (std::string_view bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4 ", "a.b.c.d", "1..2.3", "1.2.3.0004",
                                 "[::1]", "host.example"})
        EXPECT_EQ(parse_dotted(bad), std::nullopt) << bad;
}

TEST(LocalAddresses, TestProviderReplacesTheSystemList) {
    set_test_adapters(std::vector<AdapterAddress>{{true, {127, 0, 0, 1}}, {false, {127, 0, 0, 2}}});
    EXPECT_EQ(local_ipv4_addresses(), (Addresses{{127, 0, 0, 1}, {127, 0, 0, 2}}));
    EXPECT_EQ(lan_ipv4_addresses(), (Addresses{{127, 0, 0, 1}}));
    // Back to the system's adapters, whose loopback addresses are left out again.
    set_test_adapters(std::nullopt);
    for (const Ipv4& a : local_ipv4_addresses()) EXPECT_NE(a[0], 127) << to_dotted(a);
}

// Inside a namespace whose only adapter is the loopback: the real helpers
// read it and leave it out; the route to a loopback peer still works.
TEST(LocalAddresses, SystemAdaptersInsideTheNamespace) {
    TAVRELO_IN_NET_NAMESPACE();
    set_test_adapters(std::nullopt);
    const auto adapters = read_system_adapters();
    ASSERT_FALSE(adapters.empty());
    EXPECT_EQ(adapters[0].name, "lo");
    EXPECT_TRUE(adapters[0].up);
    EXPECT_FALSE(adapters[0].has_default_gateway);
    EXPECT_EQ(adapters[0].addresses, (Addresses{{127, 0, 0, 1}}));
    // The raw table above still holds "lo"; the lists made from it are empty.
    EXPECT_TRUE(list_ipv4_adapters().empty());
    EXPECT_TRUE(local_ipv4_addresses().empty());
    EXPECT_TRUE(lan_ipv4_addresses().empty());
    EXPECT_EQ(local_ipv4_toward({127, 0, 0, 1}), (Ipv4{127, 0, 0, 1}));
    EXPECT_EQ(local_ipv4_toward({127, 5, 6, 7}), (Ipv4{127, 0, 0, 1}));
    // No route leaves the namespace.
    EXPECT_EQ(local_ipv4_toward({192, 0, 2, 1}), std::nullopt);
}

}  // namespace
}  // namespace tavrelo::platform::net
