// SSDP discovery of the media server: the entries and datagrams byte for
// byte, the reading of searches, the sources answered, and the real tasks
// inside the test's network namespace (raw searches and their replies, the
// announcements and withdrawals seen by a multicast member, port 1900 held
// by another program, a second subnet, no usable interface).

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/dlna_server/server.hpp"
#include "core/dlna_server/ssdp.hpp"
#include "dlna_catalogue.hpp"
#include "helper/task/runtime.hpp"
#include "support/log_capture.hpp"
#include "support/net_namespace.hpp"
#include "support/test_support.hpp"
#include "support/udp_probe.hpp"

namespace tavrelo::test {
namespace {

using namespace std::chrono_literals;
using namespace core::dlna_server;
namespace net = platform::net;

// Fixed, because the tests compare whole datagrams, and the UUID is part of each USN.
constexpr const char* kUuid = "3f2c8a1e-5b7d-4c9e-a1f0-6d2b8e4c7a90";
const std::string kUdn = std::string("uuid:") + kUuid;
const std::string kServer = "urn:schemas-upnp-org:device:MediaServer:1";
const std::string kDirectory = "urn:schemas-upnp-org:service:ContentDirectory:1";
const std::string kConnections = "urn:schemas-upnp-org:service:ConnectionManager:1";

// Takes a whole header line without its line end, so a case can change the spelling of the name or
// slip in further lines, as in "ST:\r\nST: ssdp:all".
std::string search(std::string_view st_line) {
    return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n" +
           std::string(st_line) + "\r\n\r\n";
}

// Spelled out here instead of calling the server's own builder, so that a change in the order,
// spacing or wording of the headers shows up as a difference.
std::string reply(const std::string& location, const std::string& st, const std::string& usn) {
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: " + location +
           "\r\nSERVER: Tavrelo/1.0 UPnP/1.0\r\nST: " + st + "\r\nUSN: " + usn + "\r\n\r\n";
}

std::string alive(const std::string& location, const std::string& nt, const std::string& usn) {
    return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: " + location +
           "\r\nNT: " + nt + "\r\nNTS: ssdp:alive\r\nSERVER: Tavrelo/1.0 UPnP/1.0\r\nUSN: " + usn + "\r\n\r\n";
}

// A withdrawal carries no LOCATION, CACHE-CONTROL or SERVER line, unlike the announcement; NT and
// USN name what is leaving.
std::string byebye(const std::string& nt, const std::string& usn) {
    return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: " + nt + "\r\nNTS: ssdp:byebye\r\nUSN: " + usn +
           "\r\n\r\n";
}

// The order is part of the expectation, since replies and announcements are compared in sequence.
// The entry for the device's own UUID has that UUID alone as its USN; the others append "::" and
// their type.
const std::vector<SsdpEntry>& expected_entries() {
    static const std::vector<SsdpEntry> entries{
        {"upnp:rootdevice", kUdn + "::upnp:rootdevice"},
        {kUdn, kUdn},
        {kServer, kUdn + "::" + kServer},
        {kDirectory, kUdn + "::" + kDirectory},
        {kConnections, kUdn + "::" + kConnections},
    };
    return entries;
}

TEST(SsdpMessages, EntriesAndDatagrams) {
    EXPECT_EQ(ssdp_nt_entries(kUuid), expected_entries());
    const SsdpEntry& root = expected_entries()[0];
    const std::string location = ssdp_location({192, 168, 1, 20}, 8200);
    EXPECT_EQ(location, "http://192.168.1.20:8200/description.xml");
    EXPECT_EQ(ssdp_search_reply(root, location), reply(location, root.nt, root.usn));
    EXPECT_EQ(ssdp_alive_message(root, location), alive(location, root.nt, root.usn));
    EXPECT_EQ(ssdp_byebye_message(root), byebye(root.nt, root.usn));
}

TEST(SsdpMessages, SearchTargets) {
    const std::string over(3000, 'x');
    // The first ST line decides, even when it is empty: "ST:" followed by "ST: ssdp:all" yields no
    // target. The header name may be in any case and blanks around the value go, but the value
    // keeps its case. A bare \n ends a line and a bare \r does not. Invalid UTF-8 elsewhere in the
    // datagram voids the whole search.
    struct Case {
        std::string datagram;
        std::optional<std::string> target;
    } cases[] = {
        {search("ST: ssdp:all"), "ssdp:all"},
        {search("st:upnp:rootdevice"), "upnp:rootdevice"},
        {search("sT: \t UPNP:rootdevice  "), "UPNP:rootdevice"},
        {"M-SEARCH * HTTP/1.1\nST: ssdp:all\n\n", "ssdp:all"},
        {"M-SEARCH\r\nST: a\r\nST: b\r\n", "a"},
        {"M-SEARCH\r\nST:\r\nST: ssdp:all\r\n", std::nullopt},
        {"M-SEARCH\r\nST:   \r\nST: ssdp:all\r\n", std::nullopt},
        {"M-SEARCH\r\nMAN: x\r\n\r\n", std::nullopt},
        {"M-SEARCH\r\nXST: ssdp:all\r\n", std::nullopt},
        {"M-SEARCH\r\nST: ssdp:all\rX\r\n", "ssdp:all\rX"},
        {"M-SEARCH\r\nST: ssdp:all", "ssdp:all"},
        {search("ST: ssdp:all").replace(0, 8, "m-search"), std::nullopt},
        {"NOTIFY * HTTP/1.1\r\nST: ssdp:all\r\n", std::nullopt},
        {"M-SEARC", std::nullopt},
        {"", std::nullopt},
        {"M-SEARCH\r\nST: ssdp:all\r\nX: \xff\xfe\r\n", std::nullopt},
    };
    for (const auto& c : cases) {
        // The target is copied into a string so that both sides of the comparison have the same
        // optional type.
        const auto target = ssdp_search_target(c.datagram);
        EXPECT_EQ(target ? std::optional<std::string>(*target) : std::nullopt, c.target) << c.datagram;
    }

    const auto entries = ssdp_nt_entries(kUuid);
    EXPECT_EQ(ssdp_answered_entries(entries, "ssdp:all"), entries);
    // A search by exact name must give that one entry and nothing beside it. The names after it
    // show that case counts and that version 2 of the device type does not match version 1.
    for (const SsdpEntry& entry : entries)
        EXPECT_EQ(ssdp_answered_entries(entries, entry.nt), std::vector<SsdpEntry>{entry});
    for (const char* none : {"UPNP:rootdevice", "urn:schemas-upnp-org:device:MediaRenderer:1", "ssdp:ALL", "uuid:x",
                             "urn:schemas-upnp-org:device:MediaServer:2"})
        EXPECT_TRUE(ssdp_answered_entries(entries, none).empty()) << none;
}

TEST(SsdpMessages, AnsweredSources) {
    const std::vector<net::Ipv4Subnet> subnets{{{192, 168, 1, 20}, 24}, {{10, 4, 0, 7}, 16}, {{172, 20, 0, 1}, 32}};
    struct Case {
        net::Ipv4 source;
        bool answered;
    } cases[] = {
        {{127, 0, 0, 1}, true},      {{127, 9, 8, 7}, true},     {{192, 168, 1, 1}, true},
        {{192, 168, 1, 255}, true},  {{192, 168, 2, 1}, false},  {{10, 4, 250, 3}, true},
        {{10, 5, 0, 7}, false},      {{172, 20, 0, 1}, true},    {{172, 20, 0, 2}, false},
        {{8, 8, 8, 8}, false},       {{203, 0, 113, 9}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ssdp_source_answered(c.source, subnets), c.answered) << net::to_dotted(c.source);
    EXPECT_FALSE(ssdp_source_answered({192, 168, 1, 1}, {}));
    // A prefix of 0 holds every address. It is worth its own check because a mask made by shifting
    // would need a shift by 32, which C++ leaves undefined for a 32-bit value.
    EXPECT_TRUE(net::subnet_contains({{1, 2, 3, 4}, 0}, {9, 9, 9, 9}));
}

// The two tasks over a configuration of the test's, with short periods.
class SsdpTasksTest : public ::testing::Test {
protected:
    // The default period of 60 seconds is longer than these tests should last, so they see the
    // opening burst and no periodic pass; a test that wants one gives a shorter period. The lan
    // address is what the tasks fall back on when there is no adapter.
    std::shared_ptr<SsdpTasks> start(net::Ipv4 lan = {127, 0, 0, 1}, std::chrono::milliseconds period = 60s) {
        config = std::make_shared<DlnaServerConfig>(build_dlna_server_config("Salon", kUuid, 8200));
        SsdpOptions options;
        options.burst_pause = 30ms;
        options.announce_period = period;
        return SsdpTasks::start(runtime, config, lan, options);
    }
    // The tasks log from the runtime's threads, so a line may come a little later than the call
    // that causes it. Tests use logs.contains directly where an earlier step already guarantees
    // the line, or where it must be absent.
    bool logged(std::string_view part) const {
        return eventually([&] { return logs.contains(part); }, 10s);
    }

    // Declared before the runtime and so destroyed after it: the capture is in place before a task
    // can log and remains until the runtime is gone.
    LogCapture logs;
    helper::task::Runtime runtime{2, 2};
    std::shared_ptr<const DlnaServerConfig> config;
};

TEST_F(SsdpTasksTest, RawSearchesAndTheirReplies) {
    // Comes first, because the sockets on port 1900 and the routes and addresses some tests add
    // must belong to the test's own namespace.
    TAVRELO_IN_NET_NAMESPACE();
    auto tasks = start();
    // A datagram sent before the socket is bound would simply be lost, so the listener's line is
    // awaited before the first search.
    ASSERT_TRUE(logged("SSDP listener bound on 0.0.0.0:1900, multicast joined on [127.0.0.1] (M-SEARCH responder)"));

    UdpProbe searcher;
    UdpProbe control;
    ASSERT_TRUE(searcher.ok() && control.ok());
    const std::string location = "http://127.0.0.1:8200/description.xml";
    std::string padded = search("ST: ssdp:all");
    // The pad line goes in before the closing blank line. Its name, colon and space take 7 bytes
    // and its line end 2, hence the 9: were the buffer 2000 bytes and the search 100, 1891 letters
    // would give 100 + 7 + 1891 + 2 = 2000.
    padded.insert(padded.size() - 2, "X-PAD: " + std::string(kSsdpBufferBytes - padded.size() - 9, 'p') + "\r\n");
    ASSERT_EQ(padded.size(), kSsdpBufferBytes);
    std::string too_long = padded;
    // Six bytes over the buffer. The ST line still lies near the start, so a listener that read
    // the truncated datagram would answer it; no reply is expected.
    too_long.insert(too_long.size() - 2, "X: y\r\n");
    std::string many_st = "M-SEARCH * HTTP/1.1\r\n";
    for (int i = 0; i < 1000; ++i) many_st += "ST: ssdp:all\r\n";

    struct Case {
        std::string datagram;
        std::vector<std::string> sts;  // the ST of each reply, in order
    } cases[] = {
        {search("ST: ssdp:all"), {"upnp:rootdevice", kUdn, kServer, kDirectory, kConnections}},
        {search("st:upnp:rootdevice"), {"upnp:rootdevice"}},
        {search("ST: " + kServer), {kServer}},
        {search("ST: " + kDirectory), {kDirectory}},
        {search("ST: " + kConnections), {kConnections}},
        {search("ST: " + kUdn), {kUdn}},
        {search("ST: urn:schemas-upnp-org:device:MediaRenderer:1"), {}},
        {search("ST: UPNP:ROOTDEVICE"), {}},
        {search("ST: upnp:rootdevice\r\nST: ssdp:all"), {"upnp:rootdevice"}},
        {search("ST:\r\nST: ssdp:all"), {}},
        {search("ST: ssdp:all\rX"), {}},
        {search("ST: ssdp:all").replace(0, 8, "m-search"), {}},
        {"NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n\r\n", {}},
        {search("ST: ssdp:all\r\nX: \xc3\x28"), {}},
        {"", {}},
        {padded, {"upnp:rootdevice", kUdn, kServer, kDirectory, kConnections}},
        {too_long, {}},
        {many_st, {}},
    };
    for (const auto& c : cases) {
        // The searcher keeps its port from case to case, so a line left by an earlier case could
        // satisfy the log check of this one.
        logs.clear();
        ASSERT_TRUE(searcher.send_to(c.datagram));
        // The listener takes datagrams one at a time: once the control's
        // reply is back, every reply to the case has been sent.
        ASSERT_TRUE(control.send_to(search("ST: " + kUdn)));
        // The control asks for the device's UUID, which matches a single entry, so one receive
        // takes its whole answer and leaves nothing for the next case.
        ASSERT_TRUE(control.receive(5s)) << c.datagram;
        std::vector<std::string> got;
        while (auto datagram = searcher.receive(0ms)) got.push_back(*datagram);
        // Fatal on a mismatch, because the loop below uses the same index for both lists.
        ASSERT_EQ(got.size(), c.sts.size()) << c.datagram.substr(0, 200);
        for (std::size_t i = 0; i < got.size(); ++i) {
            const auto& entry =
                *std::find_if(expected_entries().begin(), expected_entries().end(),
                              [&](const SsdpEntry& e) { return e.nt == c.sts[i]; });
            EXPECT_EQ(got[i], reply(location, entry.nt, entry.usn));
        }
        // The port in the line tells the searcher from the control, whose own search is logged
        // too. A search that matches nothing must leave no such line.
        const std::string line = "M-SEARCH from 127.0.0.1:" + std::to_string(searcher.port()) + " → replying with " +
                                 std::to_string(c.sts.size()) + " USN(s)";
        EXPECT_EQ(logs.contains(line), !c.sts.empty()) << line;
    }
    runtime.block_on(tasks->stop());
    EXPECT_TRUE(logs.contains("SSDP listener stopped"));
}

TEST_F(SsdpTasksTest, AnnouncementsAndWithdrawals) {
    TAVRELO_IN_NET_NAMESPACE();
    // Joins the group before the tasks start, so the first pass of the burst is not missed. It
    // shares port 1900 with the listener.
    UdpProbe member("127.0.0.1", 1900, "239.255.255.250");
    ASSERT_TRUE(member.ok());
    auto tasks = start({127, 0, 0, 1}, 200ms);
    const std::string location = "http://127.0.0.1:8200/description.xml";

    // The burst (three passes) and one pass of the period, in entry order.
    std::vector<std::string> expected;
    for (int pass = 0; pass < 4; ++pass)
        for (const auto& e : expected_entries()) expected.push_back(alive(location, e.nt, e.usn));
    std::vector<std::string> got;
    // Ends at twenty datagrams, four passes of five entries, or after five seconds of silence. In
    // the second case the comparison shows what did arrive.
    while (got.size() < expected.size())
        if (auto datagram = member.receive(5s)) got.push_back(*datagram);
        else break;
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(logged("SSDP NOTIFY alive sent (5 NT entries)"));
    // The period is printed in whole seconds, so 200 ms appears as 0s.
    EXPECT_TRUE(logs.contains("SSDP advertiser → 1 carte(s) [" + location + "] (re-announce 0s, 5 NT)"));

    runtime.block_on(tasks->stop());
    std::vector<std::string> last;
    while (auto datagram = member.receive(0ms)) last.push_back(*datagram);
    // Guards the iterator arithmetic below, which steps back five from the end. More than five may
    // be waiting, since further periodic passes can come before the stop.
    ASSERT_GE(last.size(), 5u);
    std::vector<std::string> withdrawals(last.end() - 5, last.end());
    std::vector<std::string> expected_withdrawals;
    for (const auto& e : expected_entries()) expected_withdrawals.push_back(byebye(e.nt, e.usn));
    EXPECT_EQ(withdrawals, expected_withdrawals);
    // Whatever came before the last five must be announcements, so no withdrawal was sent early or
    // twice.
    for (auto it = last.begin(); it != last.end() - 5; ++it) EXPECT_NE(it->find("NTS: ssdp:alive"), std::string::npos);
    EXPECT_TRUE(logs.contains("SSDP advertiser stopped (byebye sent)"));
}

TEST_F(SsdpTasksTest, StopDuringTheBurstWithdrawsAfterIt) {
    TAVRELO_IN_NET_NAMESPACE();
    UdpProbe member("127.0.0.1", 1900, "239.255.255.250");
    ASSERT_TRUE(member.ok());
    auto tasks = start();
    // Called straight after the start, while the burst is under way. The burst is not cut short:
    // three passes of five give 15 announcements, then come 5 withdrawals, 20 in all.
    runtime.block_on(tasks->stop());
    // A wait of zero is enough here, because the stop returns once the withdrawals have been sent
    // and loopback has put them in the member's queue.
    std::vector<std::string> got;
    while (auto datagram = member.receive(0ms)) got.push_back(*datagram);
    ASSERT_EQ(got.size(), 20u);
    for (std::size_t i = 0; i < 15; ++i) EXPECT_NE(got[i].find("NTS: ssdp:alive"), std::string::npos) << i;
    for (std::size_t i = 15; i < 20; ++i) EXPECT_NE(got[i].find("NTS: ssdp:byebye"), std::string::npos) << i;
}

TEST_F(SsdpTasksTest, SecondSubnetGetsItsOwnAddress) {
    TAVRELO_IN_NET_NAMESPACE();
    // Added before the start so that the tasks find it among the addresses of the interface.
    ASSERT_EQ(run_process({"ip", "addr", "add", "10.9.0.1/24", "dev", "lo"}).exit_code, 0);
    auto tasks = start();
    ASSERT_TRUE(logged("SSDP listener bound on"));
    UdpProbe searcher("10.9.0.1");
    ASSERT_TRUE(searcher.ok());
    ASSERT_TRUE(searcher.send_to(search("ST: upnp:rootdevice"), "10.9.0.1"));
    const auto got = searcher.receive(5s);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, reply("http://10.9.0.1:8200/description.xml", "upnp:rootdevice", kUdn + "::upnp:rootdevice"));
    runtime.block_on(tasks->stop());
}

TEST_F(SsdpTasksTest, SearchesFromOutsideEveryLocalSubnetGoUnanswered) {
    TAVRELO_IN_NET_NAMESPACE();
    // 203.0.113.0/24 reaches this host (a local route) without being the
    // subnet of any interface: a stranger's address.
    ASSERT_EQ(run_process({"ip", "route", "add", "local", "203.0.113.0/24", "dev", "lo"}).exit_code, 0);
    auto tasks = start();
    ASSERT_TRUE(logged("SSDP listener bound on"));
    UdpProbe stranger("203.0.113.5");
    UdpProbe control;
    ASSERT_TRUE(stranger.ok() && control.ok());
    // Datagrams do reach the stranger's socket.
    ASSERT_TRUE(control.send_to("ping", "203.0.113.5", stranger.port()));
    // Shows that the way to this socket works, so that the silence checked later means the search
    // was not answered and not that the reply got lost.
    ASSERT_EQ(stranger.receive(5s), std::optional<std::string>("ping"));

    ASSERT_TRUE(stranger.send_to(search("ST: ssdp:all")));
    ASSERT_TRUE(control.send_to(search("ST: ssdp:all")));
    int replies = 0;
    while (replies < 5 && control.receive(5s)) ++replies;
    EXPECT_EQ(replies, 5);  // the stranger's search came first: it was handled by now
    EXPECT_FALSE(stranger.receive(0ms));
    EXPECT_FALSE(logs.contains("M-SEARCH from 203.0.113.5"));
    runtime.block_on(tasks->stop());
}

TEST_F(SsdpTasksTest, NoInterfaceEndsBothTasksWithTheirErrors) {
    TAVRELO_IN_NET_NAMESPACE();
    // An empty list says that there are no adapters, while std::nullopt takes the test's list away
    // again. The reset at the end is needed for that reason.
    net::set_test_adapters(std::vector<net::AdapterAddress>{});
    // An address of no interface here: no socket binds to it, no group
    // joins on it.
    auto tasks = start({192, 0, 2, 1});
    EXPECT_TRUE(logged("SSDP advertiser error: I/O error: aucune carte réseau pour annoncer le serveur"));
    // The rest of the message is the system's own text, so only the prefix is compared.
    EXPECT_TRUE(logged("SSDP listener error: I/O error: "));
    EXPECT_TRUE(logs.contains("SSDP : annonce impossible sur 192.0.2.1 ("));
    // Both tasks have already ended by themselves; the stop must still return.
    runtime.block_on(tasks->stop());
    net::set_test_adapters(std::nullopt);
}

TEST_F(SsdpTasksTest, EmptyInterfaceListFallsBackOnTheLanAddress) {
    TAVRELO_IN_NET_NAMESPACE();
    net::set_test_adapters(std::vector<net::AdapterAddress>{});
    UdpProbe member("127.0.0.1", 1900, "239.255.255.250");
    // The same empty list as in the test before, but the fallback address now exists in the
    // namespace, so both tasks work with it instead of ending in an error.
    auto tasks = start();
    EXPECT_TRUE(logged("multicast joined on [127.0.0.1] (M-SEARCH responder)"));
    EXPECT_TRUE(logged("SSDP advertiser → 1 carte(s) [http://127.0.0.1:8200/description.xml]"));
    EXPECT_TRUE(member.receive(5s));
    runtime.block_on(tasks->stop());
    net::set_test_adapters(std::nullopt);
}

// An independent SSDP stack (GSSDP, through its Python binding) finds the
// five resources with their location.
TEST_F(SsdpTasksTest, GssdpBrowserFindsTheServer) {
    TAVRELO_IN_NET_NAMESPACE();
    if (run_process({"/usr/bin/python3", "-c", "import gi; gi.require_version('GSSDP', '1.6')"}).exit_code != 0)
        GTEST_SKIP() << "the GSSDP Python binding (gir1.2-gssdp-1.6) is not installed";
    auto tasks = start();
    ASSERT_TRUE(logged("SSDP listener bound on"));
    // timeout ends a browser that hangs and then exits with a code other than 0, so the check
    // below catches it.
    const auto r = run_process({"timeout", "10", "/usr/bin/python3",
                                (source_dir() / "tests" / "support" / "gssdp_browse.py").string(), "lo", "ssdp:all",
                                "3"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const auto& entry : expected_entries())
        EXPECT_NE(r.out.find(entry.usn + "\thttp://127.0.0.1:8200/description.xml\n"), std::string::npos)
            << entry.usn << "\n" << r.out << r.err;
    runtime.block_on(tasks->stop());
}

// minidlna on the same computer: both listeners share port 1900, each
// answers a multicast search for itself only.
TEST_F(SsdpTasksTest, MinidlnaAlongside) {
    TAVRELO_IN_NET_NAMESPACE();
    if (!std::filesystem::exists("/usr/sbin/minidlnad")) GTEST_SKIP() << "minidlna is not installed";
    // An empty string means that the link was made; otherwise it holds the reason, which becomes
    // the skip message.
    if (const std::string why = add_namespace_link("tavmd", "10.204.0.1"); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    std::filesystem::create_directories(dir / "music");
    std::filesystem::create_directories(dir / "db");
    const std::string theirs = "4d696e69-444c-164e-9d41-b827eb310042";
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before minidlnad reads it.
    std::ofstream(dir / "minidlna.conf") << "network_interface=tavmd\nport=28201\nmedia_dir=A,"
                                         << (dir / "music").string() << "\ndb_dir=" << (dir / "db").string()
                                         << "\nlog_dir=" << dir.path().string()
                                         << "\nfriendly_name=Other\nuuid=" << theirs
                                         << "\ninotify=no\nnotify_interval=900\n";
    PeerProcess peer;
    ASSERT_TRUE(peer.start({"minidlnad", "-f", (dir / "minidlna.conf").string(), "-P",
                            (dir / "minidlna.pid").string(), "-d"},
                           dir / "minidlna.out"));
    // minidlnad must hold port 1900 first, so that our listener is the one that has to join a port
    // already in use.
    ASSERT_TRUE(peer.wait_ready([&] {
        return run_process({"sh", "-c", "ss -uln | grep -q ':1900 '"}).exit_code == 0;
    })) << peer.log();

    net::set_test_adapters(std::vector<net::AdapterAddress>{{true, {10, 204, 0, 1}}, {true, {127, 0, 0, 1}}});
    auto tasks = start();
    ASSERT_TRUE(logged("SSDP listener bound on 0.0.0.0:1900, multicast joined on [10.204.0.1, 127.0.0.1]"));

    UdpProbe searcher("10.204.0.1");
    ASSERT_TRUE(searcher.ok());
    std::vector<std::string> ours;
    std::vector<std::string> others;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while ((ours.size() < 5 || others.empty()) && std::chrono::steady_clock::now() < deadline) {
        // An incomplete set is dropped before the next search, so replies from separate rounds do
        // not add up to five. Once ours are complete they are kept while the loop goes on waiting
        // for the other server.
        if (ours.size() < 5) ours.clear();
        searcher.send_to(search("ST: ssdp:all"), "239.255.255.250");
        while (auto datagram = searcher.receive(300ms)) {
            // Sorting is by our UUID alone. What lands in the other list is checked below to carry
            // the other server's UUID, so a stray datagram would fail the test.
            if (datagram->find(kUuid) != std::string::npos) ours.push_back(*datagram);
            else others.push_back(*datagram);
        }
    }
    ASSERT_GE(ours.size(), 5u) << peer.log();
    ASSERT_FALSE(others.empty()) << peer.log();
    for (const auto& datagram : ours) {
        EXPECT_NE(datagram.find("LOCATION: http://10.204.0.1:8200/description.xml\r\n"), std::string::npos) << datagram;
        EXPECT_EQ(datagram.find(theirs), std::string::npos) << datagram;
    }
    for (const auto& datagram : others) {
        EXPECT_NE(datagram.find(theirs), std::string::npos) << datagram;
        EXPECT_EQ(datagram.find(kUuid), std::string::npos) << datagram;
    }
    EXPECT_TRUE(peer.running()) << peer.log();
    runtime.block_on(tasks->stop());
    net::set_test_adapters(std::nullopt);
}

// The whole server with port 1900 held by a program that does not share it:
// HTTP and the announcements go on, only searches go unanswered.
TEST(SsdpServer, PortHeldByAnotherProgram) {
    TAVRELO_IN_NET_NAMESPACE();
    // No address or port reuse is set on this socket, so the listener's bind must fail even if the
    // listener itself asks to share the port.
    const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(1900);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Port 0 lets the system pick a free port, so this probe does not compete for 1900.
    UdpProbe member("127.0.0.1", 0, nullptr);

    LogCapture logs;
    DlnaCatalogue cat;
    helper::task::Runtime runtime{2, 2};
    const auto port = static_cast<std::uint16_t>(free_loopback_port());
    auto config = std::make_shared<DlnaServerConfig>(build_dlna_server_config("Salon", kUuid, port));
    DlnaServerLimits limits;
    limits.ssdp.burst_pause = 30ms;
    // The document routes stay empty because the test just opens a TCP connection and requests no
    // document.
    DlnaServerHandle handle(config, tavrelo::service::dlna::make_library_provider(cat.pool()), {}, limits);
    runtime.block_on(run_dlna_server(handle, runtime));
    EXPECT_TRUE(eventually([&] {
        return logs.contains("SSDP listener cannot bind 0.0.0.0:1900 (Address already in use). M-SEARCH responses "
                             "disabled (NOTIFY alive still active).");
    }));
    EXPECT_TRUE(eventually([&] { return logs.contains("SSDP advertiser → 1 carte(s)"); }));
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket client(io);
    boost::system::error_code ec;
    client.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    EXPECT_FALSE(ec) << ec.message();
    ASSERT_TRUE(member.send_to(search("ST: ssdp:all")));
    // The stop comes before the last check, so no reply can still be on its way when the queue is
    // found empty.
    runtime.block_on(stop_dlna_server(handle));
    EXPECT_FALSE(member.receive(0ms));
    ::close(holder);
}

}  // namespace
}  // namespace tavrelo::test
