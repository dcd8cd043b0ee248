#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/network_player/airplay/device.hpp"
#include "core/network_player/airplay/mdns.hpp"
#include "support/log_capture.hpp"
#include "support/net_namespace.hpp"
#include "support/test_support.hpp"

namespace tavrelo::core::network_player::airplay {
namespace {

using namespace std::chrono_literals;
using test::LogCapture;
using Bytes = std::vector<std::uint8_t>;

// A DNS message written record by record, names without compression
// unless a test writes a pointer itself.
struct Message {
    Bytes bytes = {0, 0, 0x84, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::uint16_t answers = 0;

    static void put16(Bytes& b, std::uint16_t v) {
        b.push_back(static_cast<std::uint8_t>(v >> 8));
        b.push_back(static_cast<std::uint8_t>(v));
    }
    static Bytes name(std::string_view dotted) {
        Bytes out;
        std::size_t start = 0;
        while (start < dotted.size()) {
            auto dot = dotted.find('.', start);
            if (dot == std::string_view::npos) dot = dotted.size();
            out.push_back(static_cast<std::uint8_t>(dot - start));
            out.insert(out.end(), dotted.begin() + static_cast<std::ptrdiff_t>(start), dotted.begin() + static_cast<std::ptrdiff_t>(dot));
            start = dot + 1;
        }
        out.push_back(0);
        return out;
    }
    Message& record(std::string_view owner, std::uint16_t type, const Bytes& rdata) {
        const Bytes n = name(owner);
        bytes.insert(bytes.end(), n.begin(), n.end());
        put16(bytes, type);
        put16(bytes, 1);
        bytes.insert(bytes.end(), {0, 0, 0x11, 0x94});
        put16(bytes, static_cast<std::uint16_t>(rdata.size()));
        bytes.insert(bytes.end(), rdata.begin(), rdata.end());
        ++answers;
        bytes[6] = static_cast<std::uint8_t>(answers >> 8);
        bytes[7] = static_cast<std::uint8_t>(answers);
        return *this;
    }
    Message& ptr(std::string_view owner, std::string_view target) { return record(owner, 12, name(target)); }
    Message& srv(std::string_view owner, std::uint16_t port, std::string_view host) {
        Bytes rdata = {0, 0, 0, 0};
        put16(rdata, port);
        const Bytes n = name(host);
        rdata.insert(rdata.end(), n.begin(), n.end());
        return record(owner, 33, rdata);
    }
    Message& a(std::string_view owner, Ipv4 address) { return record(owner, 1, Bytes(address.begin(), address.end())); }
    Message& txt(std::string_view owner, const std::vector<std::string>& strings) {
        Bytes rdata;
        for (const auto& s : strings) {
            rdata.push_back(static_cast<std::uint8_t>(s.size()));
            rdata.insert(rdata.end(), s.begin(), s.end());
        }
        return record(owner, 16, rdata);
    }
};

constexpr Ipv4 kSource{10, 0, 0, 9};
constexpr std::string_view kType = "_raop._tcp.local";

// One announced receiver: PTR, SRV, optionally A, and the TXT strings.
Message announcement(std::string_view label, const std::vector<std::string>& txt, bool with_a = true,
                     Ipv4 address = {192, 168, 1, 20}) {
    const std::string instance = std::string(label) + "._raop._tcp.local";
    Message m;
    const std::string host = "h-" + std::string(label) + ".local";
    m.ptr(kType, instance).srv(instance, 7000, host).txt(instance, txt);
    if (with_a) m.a(host, address);
    return m;
}

std::vector<ResolvedService> parse_all(const std::vector<Bytes>& datagrams) {
    MdnsBrowseState state;
    for (const auto& d : datagrams) parse_mdns_response(state, d, kSource);
    return services_of_type(state, kType);
}

TEST(MdnsQuery, AskesForThePointersOfTheType) {
    const Bytes query = build_mdns_query("_raop._tcp.local.");
    const Bytes expected = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 5, '_', 'r', 'a', 'o', 'p', 4, '_', 't', 'c', 'p',
                            5, 'l', 'o', 'c', 'a', 'l', 0, 0, 0x0C, 0, 0x01};
    EXPECT_EQ(query, expected);
    EXPECT_EQ(query.size(), 34u);
}

TEST(MdnsParser, ResolvesAnAnnouncedReceiver) {
    const auto full = announcement("001122334455@Salon", {"tp=UDP", "cn=0,1", "et=0,3,5", "md=0,1,2", "am=Model1,1"});
    const auto services = parse_all({full.bytes});
    ASSERT_EQ(services.size(), 1u);
    const auto receiver = airplay_receiver_from_service(services[0]);
    ASSERT_TRUE(receiver);
    EXPECT_EQ(receiver->id, "airplay:001122334455@Salon");
    EXPECT_EQ(receiver->name, "Salon");
    EXPECT_EQ(receiver->model, "Model1,1");
    EXPECT_EQ(receiver->port, 7000);
    EXPECT_EQ(receiver->address, (Ipv4{192, 168, 1, 20}));
    EXPECT_FALSE(receiver->encrypted);
    EXPECT_TRUE(receiver->metadata_text && receiver->metadata_artwork && receiver->metadata_progress);

    // Without the A record the datagram's source stands in.
    const auto no_a = parse_all({announcement("Cuisine", {}, false).bytes});
    ASSERT_EQ(no_a.size(), 1u);
    EXPECT_EQ(no_a[0].address, kSource);
    const auto cuisine = airplay_receiver_from_service(no_a[0]);
    ASSERT_TRUE(cuisine);
    EXPECT_EQ(cuisine->id, "airplay:Cuisine");
    EXPECT_EQ(cuisine->name, "Cuisine");
    EXPECT_TRUE(cuisine->metadata_text);
    EXPECT_FALSE(cuisine->metadata_artwork || cuisine->metadata_progress);

    // A pointer without SRV gives no service; a query or a short datagram
    // changes nothing.
    Message only_ptr;
    only_ptr.ptr(kType, "Seul._raop._tcp.local");
    Bytes as_query = full.bytes;
    as_query[2] = 0;
    EXPECT_TRUE(parse_all({only_ptr.bytes, as_query, Bytes(full.bytes.begin(), full.bytes.begin() + 11)}).empty());
}

TEST(ReceiverFilter, JudgesTheAnnouncedAbilities) {
    struct Case {
        std::string label;
        std::vector<std::string> txt;
        std::string reason;  // empty: accepted
        bool encrypted = false;
    };
    const std::vector<Case> cases = {
        {"AA@B@C", {}, "", false},
        {"p1", {"pw=TRUE"}, "protégé par mot de passe"},
        {"p2", {"PW=true"}, "protégé par mot de passe"},
        {"p3", {"Pw=false", "pw=true"}, ""},
        {"t1", {"tp=TCP"}, "transport UDP absent"},
        {"t2", {"tp=udp"}, "transport UDP absent"},
        {"t3", {"tp=TCP, UDP"}, ""},
        {"c1", {"cn=0,2"}, "ALAC non accepté"},
        {"e1", {"et=3,5"}, "chiffrement non pris en charge"},
        {"e2", {"et=1"}, "", true},
        {"e3", {"et= 1 , 4 "}, "", true},
        {"e4", {"et=1,0"}, "", false},
        {"e5", {"et=1", "et=0"}, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto services = parse_all({announcement(c.label, c.txt).bytes});
        ASSERT_EQ(services.size(), 1u);
        LogCapture log;
        const auto receiver = airplay_receiver_from_service(services[0]);
        if (c.reason.empty()) {
            ASSERT_TRUE(receiver);
            EXPECT_EQ(receiver->encrypted, c.encrypted);
            EXPECT_TRUE(log.lines().empty());
        } else {
            EXPECT_FALSE(receiver);
            EXPECT_TRUE(log.contains("📡 AirPlay ignoré (" + c.label + ") : " + c.reason));
        }
    }
    const auto named = airplay_receiver_from_service(parse_all({announcement("AA@B@C", {}).bytes}).at(0));
    EXPECT_EQ(named->name, "B@C");
    ResolvedService nowhere;
    nowhere.name = "Loin";
    LogCapture log;
    EXPECT_FALSE(airplay_receiver_from_service(nowhere));
    EXPECT_TRUE(log.contains("📡 AirPlay ignoré (Loin) : adresse inconnue"));
}

TEST(MdnsParser, SurvivesHostileDatagrams) {
    // 63 labels are a name, 64 are not.
    Bytes long63, long64;
    for (int i = 0; i < 63; ++i) long63.insert(long63.end(), {1, 'x'});
    long64 = long63;
    long64.insert(long64.end(), {1, 'x'});
    long63.push_back(0);
    long64.push_back(0);
    ASSERT_TRUE(read_dns_name(long63, 0));
    EXPECT_EQ(read_dns_name(long63, 0)->first.size(), 63u);
    EXPECT_EQ(read_dns_name(long63, 0)->second, long63.size());
    EXPECT_FALSE(read_dns_name(long64, 0));
    // A pointer to itself, a pointer cut off, a label past the end.
    EXPECT_FALSE(read_dns_name(Bytes{0xC0, 0x00}, 0));
    EXPECT_FALSE(read_dns_name(Bytes{0xC0}, 0));
    EXPECT_FALSE(read_dns_name(Bytes{5, 'a', 'b'}, 0));
    // A followed pointer: the offset is the one after it.
    const Bytes pointed = {3, 'a', 'b', 'c', 0, 1, 'x', 0xC0, 0x00};
    EXPECT_EQ(read_dns_name(pointed, 5)->first, (std::vector<std::string>{"x", "abc"}));
    EXPECT_EQ(read_dns_name(pointed, 5)->second, pointed.size());

    // Records parsed before a bad one stay; RDLENGTH past the end and an
    // overrunning TXT string end only what they spoil.
    Message m = announcement("Bon", {"tp=UDP"});
    Bytes spoiled = m.bytes;
    spoiled.insert(spoiled.end(), {0xC0, 0x0C + 0});  // owner pointing at the header: garbage
    spoiled[7] = static_cast<std::uint8_t>(m.answers + 1);
    Bytes self = m.bytes;
    self.insert(self.end(), {0xC0, static_cast<std::uint8_t>(m.bytes.size())});
    self[7] = static_cast<std::uint8_t>(m.answers + 1);
    for (const Bytes& d : {spoiled, self}) {
        const auto services = parse_all({d});
        ASSERT_EQ(services.size(), 1u);
        EXPECT_EQ(services[0].name, "Bon");
    }
    Message cut;
    cut.ptr(kType, "Coupé._raop._tcp.local").srv("Coupé._raop._tcp.local", 7000, "h.local");
    Bytes past = cut.bytes;
    past.insert(past.end(), {1, 'h', 0, 0, 1, 0, 1, 0, 0, 0, 0, 0x10, 0x00});  // RDLENGTH 4096
    past[7] = static_cast<std::uint8_t>(cut.answers + 1);
    EXPECT_EQ(parse_all({past}).size(), 1u);
    Message over;
    over.ptr(kType, "T._raop._tcp.local").srv("T._raop._tcp.local", 7000, "h.local");
    over.record("T._raop._tcp.local", 16, Bytes{6, 't', 'p', '=', 'U', 'D', 'P', 9, 'x'});
    over.a("h.local", {1, 2, 3, 4});
    const auto overrun = parse_all({over.bytes});
    ASSERT_EQ(overrun.size(), 1u);
    EXPECT_EQ(overrun[0].txt, (TxtPairs{{"tp", "UDP"}}));
    EXPECT_EQ(overrun[0].address, (Ipv4{1, 2, 3, 4}));
    // Invalid UTF-8 in a label is shown with U+FFFD.
    Message bad_utf8;
    bad_utf8.ptr(kType, "X\xFF._raop._tcp.local").srv("X\xFF._raop._tcp.local", 1, "h.local");
    EXPECT_EQ(parse_all({bad_utf8.bytes}).at(0).name, "X\xEF\xBF\xBD");

    // A flood of spoofed instances is capped.
    MdnsBrowseState state;
    for (int i = 0; i < 10'000; ++i) {
        const std::string instance = "spoof" + std::to_string(i) + "._raop._tcp.local";
        Message flood;
        flood.ptr(kType, instance).srv(instance, 7000, "h.local");
        parse_mdns_response(state, flood.bytes, kSource);
    }
    EXPECT_EQ(services_of_type(state, kType).size(), kMaxBrowseInstances);
}

// An mDNS responder of the test's own on 224.0.0.251:5353 inside the
// namespace, answering every query by unicast to its source.
class MdnsResponder {
public:
    explicit MdnsResponder(std::vector<Bytes> answers) : answers_(std::move(answers)) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(5353);
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ip_mreq group{};
        group.imr_multiaddr.s_addr = inet_addr("224.0.0.251");
        group.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ok_ && ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) == 0;
        thread_ = std::thread([this] { serve(); });
    }
    ~MdnsResponder() {
        stopping_ = true;
        thread_.join();
        ::close(fd_);
    }
    bool ok() const { return ok_; }
    std::vector<Bytes> queries() const {
        std::lock_guard lock(mutex_);
        return queries_;
    }

private:
    void serve() {
        std::uint8_t buf[9000];
        while (!stopping_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) continue;
            {
                std::lock_guard lock(mutex_);
                queries_.emplace_back(buf, buf + n);
            }
            for (const auto& answer : answers_)
                ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
    std::vector<Bytes> answers_;
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Bytes> queries_;
};

TEST(AirPlayDiscovery, BrowsesThreeSecondsAndSortsTheReceivers) {
    TAVRELO_IN_NET_NAMESPACE();
    MdnsResponder responder({announcement("b", {}).bytes, announcement("01@A", {"et=1"}).bytes,
                             announcement("02@a", {}).bytes, announcement("p@Privé", {"pw=true"}).bytes,
                             announcement("b.x", {}, true, {10, 1, 1, 1}).bytes});
    ASSERT_TRUE(responder.ok());
    LogCapture log;
    const auto started = std::chrono::steady_clock::now();
    const auto receivers = discover_airplay_receivers();
    const auto took = std::chrono::steady_clock::now() - started;
    std::vector<std::string> names;
    for (const auto& r : receivers) names.push_back(r.name);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "b"}));
    ASSERT_EQ(receivers.size(), 3u);
    EXPECT_TRUE(receivers[0].encrypted);
    // Two instances whose first label is "b": the first one found stays.
    EXPECT_EQ(receivers[2].address, (Ipv4{192, 168, 1, 20}));
    EXPECT_TRUE(log.contains("📡 AirPlay ignoré (p@Privé) : protégé par mot de passe"));
    EXPECT_GE(took, 3s);
    EXPECT_LT(took, 3s + 2s);
    // Queries at about 0, 1 and 2 s, each the one-question PTR query.
    const auto queries = responder.queries();
    EXPECT_EQ(queries.size(), 3u);
    for (const auto& q : queries) EXPECT_EQ(q, build_mdns_query(kType));
}

}  // namespace
}  // namespace tavrelo::core::network_player::airplay
