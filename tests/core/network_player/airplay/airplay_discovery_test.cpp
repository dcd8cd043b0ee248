/*
 * Checks the way from raw mDNS datagrams to a sorted list of AirPlay receivers. Datagrams are
 * parsed into an MdnsBrowseState that gathers records from one call to the next, services_of_type
 * reads the resolved services out of it, and airplay_receiver_from_service turns a service into a
 * receiver or refuses it with a log line. All but the last test work on bytes in memory; that one
 * runs the whole discovery against a responder in a network namespace and takes about three
 * seconds of real time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/network_player/airplay/device.hpp"
#include "core/network_player/airplay/mdns.hpp"
#include "support/log_capture.hpp"
#include "support/mdns_responder.hpp"
#include "support/net_namespace.hpp"
#include "support/test_support.hpp"

namespace tavrelo::core::network_player::airplay {
namespace {

using namespace std::chrono_literals;
using test::LogCapture;
using test::MdnsResponder;
using Bytes = test::MdnsBytes;
using Message = test::MdnsMessage;

// Differs from the default address in announcement(), so a test can tell whether an address came
// from the A record or from the sender of the datagram.
constexpr Ipv4 kSource{10, 0, 0, 9};
constexpr std::string_view kType = "_raop._tcp.local";

// One announced receiver: PTR, SRV, optionally A, and the TXT strings.
Message announcement(std::string_view label, const std::vector<std::string>& txt, bool with_a = true,
                     Ipv4 address = {192, 168, 1, 20}) {
    return test::raop_announcement(label, txt, with_a, address);
}

// One state takes all the datagrams in order, and the services are read only after the last one.
std::vector<ResolvedService> parse_all(const std::vector<Bytes>& datagrams) {
    MdnsBrowseState state;
    for (const auto& d : datagrams) parse_mdns_response(state, d, kSource);
    return services_of_type(state, kType);
}

TEST(MdnsQuery, AskesForThePointersOfTheType) {
    const Bytes query = build_mdns_query("_raop._tcp.local.");
    // A 12-byte header with a question count of 1, the 18-byte name ending in a zero byte, then
    // type 12 (PTR) and class 1 (IN): 12 + 18 + 4 = 34 bytes. The dot at the end of the given type
    // adds no empty label.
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
    // The id keeps the whole label, while the name is only what follows the "@".
    EXPECT_EQ(receiver->id, "airplay:001122334455@Salon");
    EXPECT_EQ(receiver->name, "Salon");
    EXPECT_EQ(receiver->model, "Model1,1");
    EXPECT_EQ(receiver->port, 7000);
    EXPECT_EQ(receiver->address, (Ipv4{192, 168, 1, 20}));
    // The et list offers 0 beside other values, and 0 means that no encryption is needed.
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
    // With no md entry, text is still taken as supported, but artwork and progress are not.
    EXPECT_TRUE(cuisine->metadata_text);
    EXPECT_FALSE(cuisine->metadata_artwork || cuisine->metadata_progress);

    // A pointer without SRV gives no service; a query or a short datagram
    // changes nothing.
    Message only_ptr;
    only_ptr.ptr(kType, "Seul._raop._tcp.local");
    Bytes as_query = full.bytes;
    // The third header byte carries the response flag in its top bit; with it cleared the same
    // records are a query. The datagram of 11 bytes below is one short of a full header.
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
    // A missing key never refuses a receiver. Keys ignore case and the first of two equal keys
    // wins, so "Pw=false" beats the later "pw=true" and "et=1" beats "et=0". The value of pw
    // ignores case too, that of tp does not: "udp" is refused. Lists may hold spaces around their
    // items. A receiver counts as encrypted when et offers 1 without 0.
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
        // Created anew for each case, so the check that an accepted receiver logs nothing is not
        // disturbed by earlier refusals.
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
    // Only the first "@" splits the label; later ones belong to the name.
    EXPECT_EQ(named->name, "B@C");
    // Has a name but was never given an address, which is reason enough to refuse it.
    ResolvedService nowhere;
    nowhere.name = "Loin";
    LogCapture log;
    EXPECT_FALSE(airplay_receiver_from_service(nowhere));
    EXPECT_TRUE(log.contains("📡 AirPlay ignoré (Loin) : adresse inconnue"));
}

TEST(MdnsParser, SurvivesHostileDatagrams) {
    // 63 labels are a name, 64 are not.
    Bytes long63, long64;
    // Each label takes two bytes, so even 64 of them with the final zero make 129 bytes, far below
    // the 255 that DNS allows for a name. It is the number of labels that gets the longer one
    // refused.
    for (int i = 0; i < 63; ++i) long63.insert(long63.end(), {1, 'x'});
    long64 = long63;
    long64.insert(long64.end(), {1, 'x'});
    long63.push_back(0);
    long64.push_back(0);
    ASSERT_TRUE(read_dns_name(long63, 0));
    EXPECT_EQ(read_dns_name(long63, 0)->first.size(), 63u);
    // The second value is the offset just after the name, its zero byte included, where the next
    // field would start.
    EXPECT_EQ(read_dns_name(long63, 0)->second, long63.size());
    EXPECT_FALSE(read_dns_name(long64, 0));
    // A pointer to itself, a pointer cut off, a label past the end.
    EXPECT_FALSE(read_dns_name(Bytes{0xC0, 0x00}, 0));
    EXPECT_FALSE(read_dns_name(Bytes{0xC0}, 0));
    EXPECT_FALSE(read_dns_name(Bytes{5, 'a', 'b'}, 0));
    // A followed pointer: the offset is the one after it.
    const Bytes pointed = {3, 'a', 'b', 'c', 0, 1, 'x', 0xC0, 0x00};
    // Reading starts at offset 5 with "x", then the pointer leads back to offset 0 for "abc". The
    // offset returned is 9, the end of the two pointer bytes, not 5, where "abc" ends; otherwise
    // the fields after a compressed name would be read from the wrong place.
    EXPECT_EQ(read_dns_name(pointed, 5)->first, (std::vector<std::string>{"x", "abc"}));
    EXPECT_EQ(read_dns_name(pointed, 5)->second, pointed.size());

    // Records parsed before a bad one stay; RDLENGTH past the end and an
    // overrunning TXT string end only what they spoil.
    Message m = announcement("Bon", {"tp=UDP"});
    Bytes spoiled = m.bytes;
    spoiled.insert(spoiled.end(), {0xC0, 0x0C + 0});  // owner pointing at the header: garbage
    // Byte 7 is the low byte of the answer count. Without raising it the parser would have no
    // reason to look at the appended bytes.
    spoiled[7] = static_cast<std::uint8_t>(m.answers + 1);
    Bytes self = m.bytes;
    // The pointer's target is its own offset. That offset is written in one byte, so the
    // announcement has to stay shorter than 256 bytes.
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
    // An A record for "h" that ends right after its length field, with none of the promised data.
    // The PTR and SRV before it are enough for the service to resolve.
    past.insert(past.end(), {1, 'h', 0, 0, 1, 0, 1, 0, 0, 0, 0, 0x10, 0x00});  // RDLENGTH 4096
    past[7] = static_cast<std::uint8_t>(cut.answers + 1);
    EXPECT_EQ(parse_all({past}).size(), 1u);
    Message over;
    over.ptr(kType, "T._raop._tcp.local").srv("T._raop._tcp.local", 7000, "h.local");
    // The first string is the six bytes "tp=UDP"; the second claims nine bytes where one is left
    // and is dropped. The record's own length is right, so the A record after it is still found.
    over.record("T._raop._tcp.local", 16, Bytes{6, 't', 'p', '=', 'U', 'D', 'P', 9, 'x'});
    over.a("h.local", {1, 2, 3, 4});
    const auto overrun = parse_all({over.bytes});
    ASSERT_EQ(overrun.size(), 1u);
    EXPECT_EQ(overrun[0].txt, (TxtPairs{{"tp", "UDP"}}));
    EXPECT_EQ(overrun[0].address, (Ipv4{1, 2, 3, 4}));
    // Invalid UTF-8 in a label is shown with U+FFFD.
    Message bad_utf8;
    // The byte 0xFF never occurs in valid UTF-8. The expected name below ends in EF BF BD, which
    // is U+FFFD in UTF-8.
    bad_utf8.ptr(kType, "X\xFF._raop._tcp.local").srv("X\xFF._raop._tcp.local", 1, "h.local");
    EXPECT_EQ(parse_all({bad_utf8.bytes}).at(0).name, "X\xEF\xBF\xBD");

    // A flood of spoofed instances is capped.
    MdnsBrowseState state;
    // Every datagram names a new instance and all go into the same state, so this tests the limit
    // across datagrams, not within one.
    for (int i = 0; i < 10'000; ++i) {
        const std::string instance = "spoof" + std::to_string(i) + "._raop._tcp.local";
        Message flood;
        flood.ptr(kType, instance).srv(instance, 7000, "h.local");
        parse_mdns_response(state, flood.bytes, kSource);
    }
    EXPECT_EQ(services_of_type(state, kType).size(), kMaxBrowseInstances);
}

TEST(AirPlayDiscovery, BrowsesThreeSecondsAndSortsTheReceivers) {
    TAVRELO_IN_NET_NAMESPACE();
    // Five instances, of which three come out: "p@Privé" wants a password, and "b.x" yields the
    // same first label as "b".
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
    // The text before the "@" plays no part in the order: "A" and "a" come before "b", although
    // their labels start with digits.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "b"}));
    ASSERT_EQ(receivers.size(), 3u);
    EXPECT_TRUE(receivers[0].encrypted);
    // Two instances whose first label is "b": the first one found stays.
    EXPECT_EQ(receivers[2].address, (Ipv4{192, 168, 1, 20}));
    // The log gives the whole label, with the part before the "@", not the shorter display name.
    EXPECT_TRUE(log.contains("📡 AirPlay ignoré (p@Privé) : protégé par mot de passe"));
    // Answers arriving early do not end the browse; it listens for its full three seconds. The
    // upper bound leaves two more for a loaded machine.
    EXPECT_GE(took, 3s);
    EXPECT_LT(took, 3s + 2s);
    // Queries at about 0, 1 and 2 s, each the one-question PTR query.
    const auto queries = responder.queries();
    EXPECT_EQ(queries.size(), 3u);
    for (const auto& q : queries) EXPECT_EQ(q, build_mdns_query(kType));
}

}  // namespace
}  // namespace tavrelo::core::network_player::airplay
