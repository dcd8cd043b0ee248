/*
 * Tests the search for amplifiers from its rules up to a live session. The matching and merging
 * functions are called directly; the searches run on a task runtime, which is made current
 * beforehand. In the simulated network a search has two sources: receivers that answer ISCP
 * datagrams, played by IscpResponder, and SSDP answers whose location leads to a device
 * description on a loopback HTTP server. The last test hands the amplifier it found to a session
 * and checks that the session finds it again by a further search once its address changes.
 */
#include "core/amp_remote/discovery.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "core/amp_remote/onkyo.hpp"
#include "core/amp_remote/session.hpp"
#include "core/network_player/discovery.hpp"
#include "entity/record/record.hpp"
#include "helper/task/runtime.hpp"
#include "platform/net/local_addresses.hpp"
#include "support/amp_simulators.hpp"
#include "support/amp_test_process.hpp"
#include "support/loopback_http_server.hpp"
#include "support/net_namespace.hpp"
#include "support/ssdp_responder.hpp"

namespace tavrelo::test {
namespace {

using namespace core::amp_remote;
using namespace std::chrono_literals;

// Gives a missing match a text of its own, so one string comparison covers both the accepted and
// the refused rows.
std::string amp_text(const std::optional<entity::Amp>& amp) { return amp ? entity::record::to_json_text(*amp) : "none"; }

TEST(AmpDiscovery, DenonMarantzAndYamahaRules) {
    struct Case {
        std::string udn, manufacturer, model;
        std::string expected;  // the Amp's text, or "none"
    };
    // Leading "uuid:" is removed as often as it occurs, but only in lower case, so "UUID:ab12"
    // stays whole in the id. The manufacturer matches in either case and as part of a longer name.
    // For Denon, the HEOS, Denon Home and Soundbar models are refused, while "Cinema Home" shows
    // that "Home" alone does not exclude. Yamaha keeps its soundbar.
    const std::vector<Case> cases = {
        {"uuid:ab12", "Marantz", "SR6015", R"({"id":"denon:ab12","name":"Salon","brand":"denon","model":"SR6015","ip":"10.0.0.7","port":23})"},
        {"uuid:uuid:ab12", "Denon", "AVR-X3700H", R"({"id":"denon:ab12","name":"Salon","brand":"denon","model":"AVR-X3700H","ip":"10.0.0.7","port":23})"},
        {"ab12", "DENON", "AVC-X6700H", R"({"id":"denon:ab12","name":"Salon","brand":"denon","model":"AVC-X6700H","ip":"10.0.0.7","port":23})"},
        {"UUID:ab12", "Denon", "AVR", R"({"id":"denon:UUID:ab12","name":"Salon","brand":"denon","model":"AVR","ip":"10.0.0.7","port":23})"},
        {"uuid:ab12", "Denon", "HEOS Drive", "none"},
        {"uuid:ab12", "Denon", "Denon Home 150", "none"},
        {"uuid:ab12", "Denon", "DHT-S517 Soundbar", "none"},
        {"uuid:ab12", "Denon", "Cinema Home", R"({"id":"denon:ab12","name":"Salon","brand":"denon","model":"Cinema Home","ip":"10.0.0.7","port":23})"},
        {"uuid:ab12", "YAMAHA CORPORATION", "RX-V6A", R"({"id":"yamaha:ab12","name":"Salon","brand":"yamaha","model":"RX-V6A","ip":"10.0.0.7","port":80})"},
        {"uuid:uuid:y1", "Yamaha", "YAS-209 Soundbar", R"({"id":"yamaha:y1","name":"Salon","brand":"yamaha","model":"YAS-209 Soundbar","ip":"10.0.0.7","port":80})"},
        {"uuid:ab12", "Denon and Yamaha", "X", R"({"id":"denon:ab12","name":"Salon","brand":"denon","model":"X","ip":"10.0.0.7","port":23})"},
        {"uuid:ab12", "Onkyo", "TX-NR686", "none"},
        {"uuid:ab12", "", "", "none"},
    };
    for (const auto& c : cases) {
        // Denon is asked first, so a manufacturer naming both brands becomes a Denon. A device
        // refused here for its model still goes through the Yamaha rule, and stays "none" because
        // its manufacturer does not match.
        auto amp = match_denon_amp(c.udn, "Salon", c.manufacturer, c.model, "10.0.0.7");
        if (!amp) amp = match_yamaha_amp(c.udn, "Salon", c.manufacturer, c.model, "10.0.0.7");
        EXPECT_EQ(amp_text(amp), c.expected) << c.manufacturer << " " << c.model;
    }
    // The Yamaha rule alone has no exclusion by model.
    EXPECT_TRUE(match_yamaha_amp("u", "n", "Yamaha", "HEOS bar home ", "1.2.3.4"));
    EXPECT_FALSE(match_yamaha_amp("u", "n", "Denon", "AVR", "1.2.3.4"));
}

TEST(AmpDiscovery, MergeKeepsTheFirstOfEachIdAndSortsByLowerCaseName) {
    auto amp = [](std::string id, std::string name) {
        return entity::Amp{std::move(id), std::move(name), entity::AmpBrand::Onkyo, "", "10.0.0.1", 60128};
    };
    // The first list takes precedence over the second, and within a list the earlier entry wins,
    // so "beta copy" and "Alpha again" disappear. Ids are compared with case: "Onkyo:1" is a
    // different amplifier from "onkyo:1".
    auto merged = merge_discovered_amps({amp("onkyo:1", "beta"), amp("onkyo:2", "Alpha"), amp("onkyo:1", "beta copy"),
                                         amp("onkyo:3", "Same")},
                                        {amp("denon:1", "alpha 2"), amp("onkyo:2", "Alpha again"), amp("denon:2", "same"),
                                         amp("Onkyo:1", "Zed")});
    std::vector<std::string> ids;
    for (const auto& a : merged) ids.push_back(a.id + "=" + a.name);
    // "Same" and "same" are equal in lower case, so they keep their merged order, first list
    // first.
    EXPECT_EQ(ids, (std::vector<std::string>{"onkyo:2=Alpha", "denon:1=alpha 2", "onkyo:1=beta", "onkyo:3=Same",
                                             "denon:2=same", "Onkyo:1=Zed"}));
}

TEST(AmpDiscovery, WithoutAnAddressTheAnswerIsEmptyAfterTheWindow) {
    // An empty list means a host with no address at all; the nullopt passed after the search takes
    // the override away again.
    platform::net::set_test_adapters(std::vector<platform::net::AdapterAddress>{});
    helper::task::Runtime runtime{1, 1};
    helper::task::set_current_runtime(&runtime);
    const auto started = std::chrono::steady_clock::now();
    auto found = runtime.block_on(discover_amplifiers(2s));
    const auto took = std::chrono::steady_clock::now() - started;
    // Cleared while the runtime is still alive, so that no pointer to this local object is left
    // behind.
    helper::task::set_current_runtime(nullptr);
    platform::net::set_test_adapters(std::nullopt);
    EXPECT_TRUE(found.empty());
    // The window counts from the first probe: the bursts add nothing to it.
    EXPECT_GE(took, 2s);
    // The upper bound leaves room for a slow machine while still catching a search that waits its
    // window a second time.
    EXPECT_LT(took, 5s);
}

// An Onkyo receiver's discovery port of the test's own: it counts every
// probe by destination and answers through the test's responder.
class IscpResponder {
public:
    using Answers = std::function<std::vector<std::string>(const std::string& destination, const std::string& probe)>;

    // Everything serve() uses is set up before the thread starts, which is the last step. A failed
    // bind is only recorded, so a test has to check ok() before it relies on the answers.
    explicit IscpResponder(Answers answers) : answers_(std::move(answers)) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Address reuse lets the port be shared with another socket that asks for the same. Packet
        // info makes the kernel attach each datagram's destination, which serve() needs because
        // one socket receives for all addresses.
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
        // Both bursts arrive within milliseconds: room for all of them.
        int size = 16 * 1024 * 1024;
        // The forced size may exceed the system's limit but needs privileges; without them the
        // ordinary option is used, which the kernel caps.
        if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(kIscpDiscoveryPort);
        // Bound to every address, the one socket gets the broadcast probes as well as those sent
        // to single loopback hosts.
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: the thread has to be gone before its descriptor is closed, or it could
    // poll a number already given to another file. When idle, it sees the flag within one 20 ms
    // poll.
    ~IscpResponder() {
        stopping_ = true;
        thread_.join();
        ::close(fd_);
    }
    bool ok() const { return ok_; }
    // Returns a copy made under the lock, so callers can walk it while the thread goes on
    // recording.
    std::map<std::string, std::vector<std::string>> probes() const {
        std::lock_guard lock(mutex_);
        return probes_;
    }
    std::size_t probe_count() const {
        std::size_t n = 0;
        // The lock is taken and released inside probes(), so the counting runs over one consistent
        // copy. Holding the mutex here as well would lock it twice.
        for (const auto& [to, list] : probes()) n += list.size();
        return n;
    }

private:
    void serve() {
        // Larger than any UDP payload over IPv4, so a probe is never cut short.
        std::vector<char> buf(65536);
        while (!stopping_) {
            pollfd p{fd_, POLLIN, 0};
            // A timeout or an error leads back to the stop flag, so the thread cannot hang in a
            // receive while the test is quiet.
            if (::poll(&p, 1, 20) <= 0) continue;
            sockaddr_in from{};
            char control[256];
            iovec io{buf.data(), buf.size()};
            // Built anew for each datagram because recvmsg overwrites the name and control
            // lengths; reused, they could be too small for the next one.
            msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &io;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(fd_, &msg, 0);
            if (n < 0) continue;
            // Stays "?" if the kernel attached no packet info, so such a probe would show up as a
            // destination of its own in the counts.
            std::string destination = "?";
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info{};
                    // Copied out because the control buffer does not promise the alignment a
                    // direct access would need.
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    char text[INET_ADDRSTRLEN];
                    ::inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text);
                    destination = text;
                }
            }
            const std::string probe(buf.data(), static_cast<std::size_t>(n));
            {
                // The lock covers only the recording. Answering can take long, as in the flood of
                // the test below, and must not hold up readers of the counts.
                std::lock_guard lock(mutex_);
                probes_[destination].push_back(probe);
            }
            // The callback runs on this thread, and further probes wait in the socket's buffer
            // until its answers are sent; the large buffer above is there for that.
            for (const std::string& answer : answers_(destination, probe))
                ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
        }
    }

    // Called from the responder's thread, so whatever it captures by reference has to outlive the
    // responder.
    Answers answers_;
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> probes_;
};

TEST(AmpDiscovery, FindsEachSimulatedReceiverOnceInNameOrder) {
    // Comes before any socket is opened, because a socket stays in the network namespace it was
    // created in.
    TAVRELO_IN_NET_NAMESPACE();
    using core::amp_remote::build_iscp_packet;
    const auto frames = iscp_discovery_query();
    // Makes the flood happen once, on the first recognised probe. Declared before the responder,
    // as is the frame list, so that both outlive its thread.
    std::atomic<bool> flooded{false};
    IscpResponder iscp([&](const std::string& destination, const std::string& probe) -> std::vector<std::string> {
        std::vector<std::string> out;
        if (probe != frames[0] && probe != frames[1]) return out;
        // The receiver lives at 127.0.0.9 and answers its unicast probes and
        // every broadcast one.
        if (destination == "255.255.255.255" || destination == "127.0.0.9")
            out.push_back(build_iscp_packet('1', "ECNTX-NR686/60128/DX/0009B0123456"));
        if (!flooded.exchange(true)) {
            // Spoofed copies, garbage, identifiers full of "/", and one
            // datagram beyond the reading buffer.
            for (int i = 0; i < 10000; ++i) {
                switch (i % 4) {
                    case 0: out.push_back(build_iscp_packet('1', "ECNTX-NR686/60128/DX/0009B0123456")); break;
                    case 1: out.push_back("ISCP\xff\xff\xff\xff garbage " + std::to_string(i)); break;
                    case 2: out.push_back(build_iscp_packet('1', "ECNTX-NR686/60128/DX/0009B0123456/////")); break;
                    default: out.push_back(build_iscp_packet('1', "PWR01")); break;
                }
            }
            // Neither this oversized identifier nor the 10000 datagrams before it may add an
            // entry: the result below holds a single Onkyo.
            out.push_back(build_iscp_packet('1', "ECNBIG/60128/DX/" + std::string(3000, 'B')));
        }
        return out;
    });
    ASSERT_TRUE(iscp.ok());

    // Six devices are described, but only three may come out of this path: the HEOS and soundbar
    // models are excluded, and the Onkyo description matches neither rule. The Onkyo in the result
    // comes from its ISCP answer.
    LoopbackHttpServer descriptions([](const SeenRequest& r, LoopbackConnection& c) {
        if (r.target == "/denon.xml") c.respond(200, test::media_renderer_description("uuid:d1", "Salon", "Denon", "AVR-X3700H"));
        else if (r.target == "/marantz.xml") c.respond(200, test::media_renderer_description("uuid:m1", "bureau", "Marantz", "SR6015"));
        else if (r.target == "/yamaha.xml") c.respond(200, test::media_renderer_description("uuid:uuid:y1", "Cuisine", "YAMAHA CORPORATION", "RX-V6A"));
        else if (r.target == "/heos.xml") c.respond(200, test::media_renderer_description("uuid:h1", "Chambre", "Denon", "HEOS 1"));
        else if (r.target == "/bar.xml") c.respond(200, test::media_renderer_description("uuid:b1", "Télé", "Denon", "DHT-S517 Soundbar"));
        else if (r.target == "/onkyo.xml") c.respond(200, test::media_renderer_description("uuid:o1", "Onkyo", "ONKYO", "TX-NR686"));
        else c.respond(404, "");
    });
    SsdpResponder ssdp([&](const std::string& search) {
        std::vector<std::string> out;
        // Searches for other device types get no answer, so each description is announced only to
        // the search it fits.
        if (search.find("MediaRenderer") == std::string::npos) return out;
        for (const char* name : {"denon", "marantz", "yamaha", "heos", "bar", "onkyo"})
            out.push_back(test::ssdp_search_answer("urn:schemas-upnp-org:device:MediaRenderer:1",
                                                   descriptions.url(std::string("/") + name + ".xml")));
        return out;
    });
    ASSERT_TRUE(ssdp.ok());

    helper::task::Runtime runtime{2, 2};
    helper::task::set_current_runtime(&runtime);
    const auto started = std::chrono::steady_clock::now();
    auto found = runtime.block_on(discover_amplifiers(2s));
    const auto took = std::chrono::steady_clock::now() - started;
    helper::task::set_current_runtime(nullptr);

    std::vector<std::string> texts;
    for (const auto& amp : found) texts.push_back(entity::record::to_json_text(amp));
    EXPECT_EQ(texts, (std::vector<std::string>{
                         R"({"id":"denon:m1","name":"bureau","brand":"denon","model":"SR6015","ip":"127.0.0.1","port":23})",
                         R"({"id":"yamaha:y1","name":"Cuisine","brand":"yamaha","model":"RX-V6A","ip":"127.0.0.1","port":80})",
                         R"({"id":"denon:d1","name":"Salon","brand":"denon","model":"AVR-X3700H","ip":"127.0.0.1","port":23})",
                         R"({"id":"onkyo:0009B0123456","name":"TX-NR686","brand":"onkyo","model":"TX-NR686","ip":"127.0.0.1","port":60128})",
                     }));
    EXPECT_GE(took, 2s);
    EXPECT_LT(took, 5s);

    // Per burst from the one LAN address: both frames to the broadcast
    // address and to each of the 253 other hosts of its /24.
    ASSERT_TRUE(eventually([&] { return iscp.probe_count() >= 2 * (2 + 506); }, 5s)) << iscp.probe_count();
    const auto probes = iscp.probes();
    // Two frames to the broadcast address and 2 * 253 = 506 to single hosts make 508 per burst,
    // 1016 for both. The wait above accepts more than that, so this line is what rules out extra
    // probes.
    EXPECT_EQ(iscp.probe_count(), 2u * (2 + 506));
    EXPECT_EQ(probes.count("127.0.0.1"), 0u);
    EXPECT_EQ(probes.size(), 1u + 253);
    for (const auto& [destination, list] : probes) {
        // Two frames in each of two bursts; the first burst has to deliver them in the order of
        // the query.
        ASSERT_EQ(list.size(), 4u) << destination;
        EXPECT_EQ(list[0], frames[0]) << destination;
        EXPECT_EQ(list[1], frames[1]) << destination;
    }
}


// A Denon receiver found by the search is driven, then followed when it
// moves; port 23 needs the namespace, where the test is root.
TEST(AmpDiscovery, FoundDenonIsDrivenAndFollowedToItsNewAddress) {
    TAVRELO_IN_NET_NAMESPACE();
    AmpTestProcess& process = amp_test_process();
    ASSERT_TRUE(process.hook_ours);
    helper::task::set_current_runtime(&process.runtime);
    set_amp_discovery({});
    // Short waits let the loss, the new search and the new connection fit in the 20 s allowed
    // below. The keepalive period is longer than that, so the move has to be noticed from the
    // dropped connection.
    set_amp_session_timings({.connect_timeout = 1000ms, .reconnect_wait = 200ms, .keepalive_period = 30s,
                             .rediscovery_window = 1000ms});
    // Used for both addresses: the unchanged device identifier gives the same amplifier id, which
    // is how the moved receiver can be told from a different one.
    auto description = [](const SeenRequest& r, LoopbackConnection& c) {
        if (r.target != "/denon.xml") return c.respond(404, "");
        c.respond(200, test::media_renderer_description("uuid:uuid:5f9ec1b3", "Salon", "Denon", "AVR-X3700H"));
    };
    // Held by pointer, like the receiver after it, so that both can be shut down in the middle of
    // the test.
    auto first_home = std::make_unique<LoopbackHttpServer>(description, "127.0.0.2");
    auto denon = std::make_unique<FakeAmplifier>("127.0.0.2", FakeAmplifier::Protocol::denon_lines, denon_simulator(), 23);
    // Guards the location, which the search callback reads while the test replaces it during the
    // move.
    std::mutex location_mutex;
    std::string location = first_home->url("/denon.xml");
    SsdpResponder ssdp([&](const std::string& search) {
        std::lock_guard lock(location_mutex);
        if (search.find("MediaRenderer") == std::string::npos) return std::vector<std::string>{};
        return std::vector<std::string>{
            test::ssdp_search_answer("urn:schemas-upnp-org:device:MediaRenderer:1", location)};
    });
    ASSERT_TRUE(ssdp.ok());

    auto found = process.runtime.block_on(discover_amplifiers(1s));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(entity::record::to_json_text(found[0]),
              R"({"id":"denon:5f9ec1b3","name":"Salon","brand":"denon","model":"AVR-X3700H","ip":"127.0.0.2","port":23})");
    start_amp_session(found[0]);
    // There may be no snapshot yet, so its presence is checked before its state.
    auto connected = [] {
        auto snapshot = amp_view_snapshot();
        return snapshot && snapshot->first.state.connected;
    };
    ASSERT_TRUE(eventually(connected));
    ASSERT_EQ(send_amp_command(entity::record::from_json_text<entity::AmpCommand>(R"(["volume","main",45.3])")).outcome,
              AmpSendOutcome::queued);
    // "queued" only means that the command was accepted; the line reaches the receiver later. 45.3
    // arrives as 455, the nearest half step.
    ASSERT_TRUE(eventually([&] {
        auto m = denon->messages();
        return std::find(m.begin(), m.end(), "MV455") != m.end();
    }));

    // It moves to 127.0.0.3: the session finds it there and hands it on.
    denon.reset();
    first_home.reset();
    LoopbackHttpServer second_home(description, "127.0.0.3");
    // The receiver and its description are already listening at the new address before the
    // location is published, so a search that sees the new location can connect at once.
    FakeAmplifier moved("127.0.0.3", FakeAmplifier::Protocol::denon_lines, denon_simulator(), 23);
    {
        std::lock_guard lock(location_mutex);
        location = second_home.url("/denon.xml");
    }
    // connected() alone could still be true from the old connection, so a connection at the new
    // receiver is required too.
    ASSERT_TRUE(eventually([&] { return moved.connections() >= 1 && connected(); }, 20s));
    std::lock_guard lock(process.relocated_mutex);
    // Exactly one relocation is expected, and it carries the new address with the port unchanged.
    ASSERT_EQ(process.relocated.size(), 1u);
    EXPECT_EQ(process.relocated[0].ip, "127.0.0.3");
    EXPECT_EQ(process.relocated[0].port, 23);
    // The view has to follow the move as well, not only the relocation report.
    EXPECT_EQ(amp_view_snapshot()->first.amp.ip, "127.0.0.3");
    start_amp_session(std::nullopt);
}

}  // namespace
}  // namespace tavrelo::test
