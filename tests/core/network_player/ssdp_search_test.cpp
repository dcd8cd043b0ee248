/*
 * Checks the SSDP search at three levels: the text of its messages and the reading of single
 * answers, whole device searches against a scripted responder, and the limits on waiting and on
 * the number of locations. In the searches a responder callback turns each message into a list of
 * crafted answers; the locations in the accepted ones are then read, over HTTP for renderers and
 * through a caller's reader for media servers. The expected lists therefore show what was
 * filtered, merged and sorted on the way. The adapter list is state that outlasts a call, so the
 * test that overrides it must also put it back.
 */
#include "core/network_player/discovery.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "support/loopback_http_server.hpp"
#include "support/net_namespace.hpp"
#include "support/ssdp_responder.hpp"

namespace tavrelo::core::network_player {
namespace {

using namespace std::chrono_literals;
using test::LoopbackConnection;
using test::LoopbackHttpServer;
using test::SeenRequest;
using test::SsdpResponder;
using Targets = std::vector<std::string>;

TEST(SsdpSearch, MessagesAndAnswerTable) {
    EXPECT_EQ(ssdp_search_message(kMediaRendererTarget),
              "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
              "ST: urn:schemas-upnp-org:device:MediaRenderer:1\r\n\r\n");
    // The messages differ only in the name inside the ST target: MediaRenderer has 13 letters,
    // MediaServer 11 and ZonePlayer 10, which gives 129, 127 and 126 bytes.
    EXPECT_EQ(ssdp_search_message(kMediaRendererTarget).size(), 129u);
    EXPECT_EQ(ssdp_search_message(kZonePlayerTarget).size(), 126u);
    EXPECT_EQ(ssdp_search_message(kMediaServerTarget).size(), 127u);

    // The table is read against both renderer targets, so a ZonePlayer answer is as acceptable as
    // a MediaRenderer one.
    const Targets renderers{std::string(kMediaRendererTarget), std::string(kZonePlayerTarget)};
    // A location of nullopt means the answer is refused, while an empty string means it is
    // accepted with an empty LOCATION. The rows fix these rules: header names and the target
    // compare without regard to case, values are trimmed, bare line feeds also end lines, and the
    // last of repeated ST or LOCATION headers wins. A blank line does not end the reading, since
    // one row has its ST after it. The version counts too: MediaRenderer:2 does not match
    // MediaRenderer:1.
    struct Case {
        std::string answer;
        std::optional<std::string> location;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nsT: urn:schemas-upnp-org:device:mediarenderer:1\r\n"
         "LoCaTiOn:  http://127.0.0.1:8/d.xml \r\nUSN: uuid:x\r\n\r\n",
         "http://127.0.0.1:8/d.xml"},
        {"HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nLOCATION: http://a/\r\n\r\n", std::nullopt},
        {"HTTP/1.1 200 OK\r\nST: ssdp:all\r\nLOCATION: http://a/\r\n\r\n", std::nullopt},
        {"HTTP/1.1 200 OK\r\nST: urn:schemas-upnp-org:device:MediaRenderer:2\r\nLOCATION: http://a/\r\n", std::nullopt},
        {"HTTP/1.1 200 OK\r\nLOCATION: http://a/\r\n\r\n", std::nullopt},
        {"HTTP/1.1 200 OK\r\nST: urn:schemas-upnp-org:device:ZonePlayer:1\r\nST: upnp:rootdevice\r\nLOCATION: http://a/\r\n",
         std::nullopt},
        {"HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nST: urn:schemas-upnp-org:device:ZonePlayer:1\r\nLOCATION: http://a/\r\n",
         "http://a/"},
        {"NOTIFY * HTTP/1.1\r\nNT: urn:schemas-upnp-org:device:MediaRenderer:1\r\nST: "
         "urn:schemas-upnp-org:device:MediaRenderer:1\r\nLOCATION: http://a/\r\n",
         std::nullopt},
        {"HTTP/1.1 404 Not Found\r\nST: urn:schemas-upnp-org:device:MediaRenderer:1\r\nLOCATION: http://a/\r\n",
         std::nullopt},
        {"HTTP/1.1 200 OK\nST: urn:schemas-upnp-org:device:MediaRenderer:1\nLOCATION:\n", ""},
        {"HTTP/1.1 200 OK\r\nLOCATION: http://a/\r\nLOCATION: http://b/\r\n\r\nST: "
         "urn:schemas-upnp-org:device:MediaRenderer:1",
         "http://b/"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_ssdp_answer(c.answer, renderers), c.location) << c.answer;
}

TEST(SsdpSearch, NoAdapterMeansAnEmptyListAtOnce) {
    // An empty list says that there are no adapters, which differs from nullopt, the value that
    // lifts the override.
    platform::net::set_test_adapters(std::vector<platform::net::AdapterAddress>{});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(discover_upnp_devices(3s).empty());
    // The search may wait 3 s, so finishing within 1 s shows that the wait is skipped when there
    // is nowhere to send from.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    // Later tests in the process would otherwise search without adapters. The checks above are
    // EXPECT, not ASSERT, so a failure there still reaches this reset.
    platform::net::set_test_adapters(std::nullopt);
}

TEST(SsdpSearch, FindsRenderersThroughCraftedAnswers) {
    TAVRELO_IN_NET_NAMESPACE();
    // Both spellings of the alpha path return one UDN, to test merging. A path outside the list
    // gets a 404, which stands for a device whose description cannot be read.
    LoopbackHttpServer descriptions([](const SeenRequest& r, LoopbackConnection& c) {
        if (r.target == "/beta.xml") c.respond(200, test::media_renderer_description("uuid:beta", "beta"));
        else if (r.target == "/Alpha.xml" || r.target == "/alpha.xml") c.respond(200, test::media_renderer_description("uuid:alpha", "Alpha"));
        else if (r.target == "/echo.xml") c.respond(200, test::media_renderer_description("uuid:echo", "\xC3\x89" "cho"));
        else if (r.target == "/late.xml") c.respond(200, test::media_renderer_description("uuid:late", "late"));
        else if (r.target == "/other.xml") c.respond(200, test::media_renderer_description("uuid:other", "other"));
        else c.respond(404, "");
    });
    const std::string mr(kMediaRendererTarget), zp(kZonePlayerTarget);
    // The callback captures the description server and the targets by reference. They are declared
    // before the responder, so they are destroyed after it.
    SsdpResponder responder([&](const std::string& search) {
        std::vector<std::string> out;
        if (search.find(mr) != std::string::npos) {
            // Lower-case header names and a target in mixed case must still count as a match, so
            // beta depends on case-insensitive reading.
            out.push_back("HTTP/1.1 200 OK\r\nst: " + std::string("URN:schemas-upnp-org:device:mediarenderer:1") +
                          "\r\nlocation: " + descriptions.url("/beta.xml") + "\r\n\r\n");
            out.push_back(test::ssdp_search_answer(mr, descriptions.url("/Alpha.xml")));
            out.push_back(test::ssdp_search_answer(mr, descriptions.url("/alpha.xml")));  // same UDN, sorts later
            // From here /other.xml is offered five times, each with one flaw: a foreign ST, no ST,
            // a NOTIFY start line, too many bytes, and a second ST that overrides the good one.
            // Its description is valid, so accepting any of the five would put "other" into the
            // names below.
            out.push_back(test::ssdp_search_answer("upnp:rootdevice", descriptions.url("/other.xml")));
            out.push_back("HTTP/1.1 200 OK\r\nLOCATION: " + descriptions.url("/other.xml") + "\r\n\r\n");
            out.push_back("NOTIFY * HTTP/1.1\r\nST: " + mr + "\r\nLOCATION: " + descriptions.url("/other.xml") + "\r\n\r\n");
            // The 2100 spaces follow an otherwise good answer, so its size is what must keep it
            // out.
            out.push_back(test::ssdp_search_answer(mr, descriptions.url("/other.xml")) + std::string(2100, ' '));
            out.push_back("HTTP/1.1 200 OK\r\nST: " + mr + "\r\nST: upnp:rootdevice\r\nLOCATION: " +
                          descriptions.url("/other.xml") + "\r\n\r\n");
            out.push_back(test::ssdp_search_answer(mr, descriptions.url("/missing.xml")));
        } else if (search.find(zp) != std::string::npos) {
            out.push_back(test::ssdp_search_answer(zp, descriptions.url("/echo.xml")));
            // Beta answers for both targets. With two passes for each target, that makes four
            // answers carrying one location.
            out.push_back(test::ssdp_search_answer(zp, descriptions.url("/beta.xml")));
        }
        return out;
    });
    ASSERT_TRUE(responder.ok());

    const auto started = std::chrono::steady_clock::now();
    const auto devices = discover_upnp_devices(1500ms);
    const auto took = std::chrono::steady_clock::now() - started;
    std::vector<std::string> names;
    for (const auto& d : devices) names.push_back(d.friendly_name);
    // The literal is split after \x89 because the c of "cho" is a hexadecimal digit and would be
    // read as part of the escape.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "\xC3\x89" "cho"}));
    // Stops the test here if nothing was found, since the next lines index the first device.
    ASSERT_FALSE(devices.empty());
    // Capital A sorts before small a in byte order, so /Alpha.xml comes ahead of /alpha.xml and is
    // the one kept for their shared UDN.
    EXPECT_EQ(devices[0].location, descriptions.url("/Alpha.xml"));
    EXPECT_EQ(devices[0].avtransport_control_url, descriptions.url("/avt"));
    // The search listens for the whole 1500 ms even when answers come early. The 3 s above that
    // leave room for fetching the descriptions.
    EXPECT_GE(took, 1500ms);
    EXPECT_LT(took, 1500ms + 3s);

    // Two passes per target, 150 ms apart, from the one local address.
    const auto searches = responder.searches();
    EXPECT_EQ(std::count_if(searches.begin(), searches.end(), [&](const std::string& s) { return s.find(mr) != std::string::npos; }), 2);
    EXPECT_EQ(std::count_if(searches.begin(), searches.end(), [&](const std::string& s) { return s.find(zp) != std::string::npos; }), 2);
    EXPECT_EQ(searches.front(), ssdp_search_message(kMediaRendererTarget));
    // Each LOCATION fetched once, even when answered four times.
    std::size_t beta_fetches = 0;
    // The comparison yields 0 or 1, so the sum is the number of requests for /beta.xml.
    for (const auto& r : descriptions.requests()) beta_fetches += r.target == "/beta.xml";
    EXPECT_EQ(beta_fetches, 1u);
}

TEST(SsdpSearch, MediaServersFloodsAndStops) {
    TAVRELO_IN_NET_NAMESPACE();
    const std::string ms(kMediaServerTarget);
    SsdpResponder responder([&](const std::string& search) {
        std::vector<std::string> out;
        if (search.find(ms) == std::string::npos) return out;
        out.push_back(test::ssdp_search_answer(ms, "http://127.0.0.1:1/own.xml"));
        out.push_back(test::ssdp_search_answer(ms, "http://127.0.0.1:1/b.xml"));
        out.push_back(test::ssdp_search_answer(ms, "http://127.0.0.1:1/a.xml"));
        out.push_back(test::ssdp_search_answer(ms, "http://127.0.0.1:1/a-again.xml"));
        out.push_back(test::ssdp_search_answer(ms, "http://127.0.0.1:1/broken.xml"));
        return out;
    });
    ASSERT_TRUE(responder.ok());
    std::vector<std::string> read;
    // Stands in for fetching a description: facts mean a media server, a string is the reason for
    // failure. It records each location it is given, so the number of reads can be checked.
    auto reader = [&](const std::string& location) -> std::variant<MediaServerFacts, std::string> {
        read.push_back(location);
        if (location.ends_with("/own.xml")) return MediaServerFacts{"uuid:OWN-Server", "Tavrelo", ""};
        if (location.ends_with("/b.xml")) return MediaServerFacts{"uuid:b", "bravo", "B"};
        if (location.ends_with("/a.xml")) return MediaServerFacts{"uuid:a", "Alfa", "A"};
        if (location.ends_with("/a-again.xml")) return MediaServerFacts{"uuid:a", "Alfa copy", "A"};
        return std::string("ce n'est pas un serveur DLNA");
    };
    const auto started = std::chrono::steady_clock::now();
    const auto servers = discover_media_servers(800ms, std::string("uuid:own-server"), reader);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 800ms + 3s);
    // The hyphen sorts before the dot, so a-again.xml precedes a.xml and supplies the record for
    // uuid:a. The server with our own UDN is gone although its case differs, and broken.xml, whose
    // reader returned an error, leaves no entry.
    EXPECT_EQ(servers, (std::vector<DiscoveredMediaServer>{{"uuid:a", "Alfa copy", "A", "http://127.0.0.1:1/a-again.xml"},
                                                           {"uuid:b", "bravo", "B", "http://127.0.0.1:1/b.xml"}}));
    // All five locations are read once, our own included, because its UDN is known only after
    // reading. This check must precede the next search, which adds to the same vector.
    EXPECT_EQ(read.size(), 5u);
    const auto with_own = discover_media_servers(500ms, std::nullopt, reader);
    // Without an own UDN to leave out, own joins a and b; broken.xml still gives nothing.
    EXPECT_EQ(with_own.size(), 3u);
}

TEST(SsdpSearch, AFloodOfLocationsIsCappedAndAStopEndsTheWait) {
    TAVRELO_IN_NET_NAMESPACE();
    const std::string mr(kMediaRendererTarget);
    SsdpResponder responder([&](const std::string& search) {
        std::vector<std::string> out;
        // Each search message draws 400 distinct locations, whatever its target.
        for (int i = 0; i < 400; ++i) out.push_back(test::ssdp_search_answer(mr, "http://127.0.0.1:1/" + std::to_string(i) + ".xml"));
        return out;
    });
    ASSERT_TRUE(responder.ok());
    const auto locations = ssdp_search({mr}, 1000ms);
    // The answers are UDP datagrams and some may be lost, so the lower bound stays well under 400.
    EXPECT_GT(locations.size(), 100u);
    EXPECT_LE(locations.size(), kMaxSearchLocations);
    EXPECT_TRUE(std::is_sorted(locations.begin(), locations.end()));

    std::atomic<bool> stop{false};
    const auto started = std::chrono::steady_clock::now();
    // Taken before the second search starts. Without this mark the messages of the first search
    // would satisfy the stopper at once, and stop would be set before there was a wait to
    // interrupt.
    const auto seen = responder.searches().size();
    std::thread stopper([&] {
        test::eventually([&] { return responder.searches().size() > seen; });
        stop = true;
    });
    (void)ssdp_search({mr}, 30s, {}, &stop);
    // The thread uses stop, seen and the responder by reference, so it must finish before they go
    // out of scope.
    stopper.join();
    // Ending within 5 s of a 30 s search shows that the flag cuts the wait short.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

}  // namespace
}  // namespace tavrelo::core::network_player
