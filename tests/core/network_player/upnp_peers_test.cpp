// Real UPnP peers inside the test's network namespace: gmediarender (a
// renderer) and minidlna (a media server) found by the SSDP search and read
// as records. libupnp and minidlna refuse the loopback interface, so they
// run on a private veth link of the namespace.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "core/network_player/discovery.hpp"
#include "core/network_player/upnp_control.hpp"
#include "helper/http/http_client.hpp"
#include "helper/xml/xml.hpp"
#include "support/net_namespace.hpp"
#include "support/test_support.hpp"

namespace tavrelo::core::network_player {
namespace {

using namespace std::chrono_literals;

// Relies on the exit code of the shell's own lookup. The name is pasted into the command line, so
// it must be a plain program name without spaces or shell characters.
bool installed(const char* program) {
    return test::run_process({"sh", "-c", std::string("command -v ") + program}).exit_code == 0;
}

// Searches from the peer link's address only.
class PeerLink {
public:
    // The adapter override is set only once the link exists. On failure the error text is kept for
    // the test to skip with, and the adapters stay as they were.
    PeerLink() : error_(test::add_namespace_link("tavpeer", "10.203.0.1")) {
        if (error_.empty()) platform::net::set_test_adapters(std::vector<platform::net::AdapterAddress>{{true, {10, 203, 0, 1}}});
    }
    // Lifts the override so that later tests do not search from an address that belonged to this
    // link. The object must therefore live as long as the searches of its test.
    ~PeerLink() { platform::net::set_test_adapters(std::nullopt); }
    const std::string& error() const { return error_; }

private:
    // Empty when the link was set up, otherwise the reason it could not be.
    std::string error_;
};

TEST(UpnpPeers, GmediarenderIsFoundAndRead) {
    TAVRELO_IN_NET_NAMESPACE();
    // A missing program or link skips the test instead of failing it, since neither says anything
    // about the search.
    if (!installed("gmediarender")) GTEST_SKIP() << "gmediarender is not installed";
    PeerLink link;
    if (!link.error().empty()) GTEST_SKIP() << link.error();
    test::TempDir dir;
    // Declared after the link and the directory, so it is destroyed before them, while the place
    // of its log file still exists.
    test::PeerProcess peer;
    ASSERT_TRUE(peer.start({"gmediarender", "-I", "tavpeer", "-f", "Tavrelo Test Renderer", "-u",
                            "5ee1c0de-0000-4000-8000-000000000031", "--gstout-audiosink=fakesink", "--logfile=stderr"},
                           dir / "gmediarender.log"));
    // Waits for the renderer's own log line, because a search sent before it listens would find
    // nothing.
    if (!peer.wait_ready([&] { return peer.log().find("Ready for rendering") != std::string::npos; }))
        GTEST_SKIP() << "gmediarender did not start on the namespace's link:\n" << peer.log();

    std::vector<RendererDevice> devices;
    // One search may miss the renderer, so it is repeated for up to 15 s. Each attempt replaces
    // the list, so the count below describes a single search.
    ASSERT_TRUE(test::eventually([&] {
        devices = discover_upnp_devices(1500ms);
        return !devices.empty();
    }, 15s)) << peer.log();
    ASSERT_EQ(devices.size(), 1u);
    const RendererDevice& d = devices[0];
    // The id is the UDN from the description, which is the value given with -u behind the prefix
    // "uuid:".
    EXPECT_EQ(d.id, "uuid:5ee1c0de-0000-4000-8000-000000000031");
    EXPECT_EQ(d.friendly_name, "Tavrelo Test Renderer");
    EXPECT_EQ(d.ip, (std::array<std::uint8_t, 4>{10, 203, 0, 1}));
    EXPECT_TRUE(d.location.starts_with("http://10.203.0.1:")) << d.location;
    EXPECT_TRUE(d.avtransport_control_url.starts_with("http://10.203.0.1:")) << d.avtransport_control_url;
    EXPECT_TRUE(d.rendering_control_url.has_value());
    EXPECT_TRUE(d.connection_manager_url.has_value());
    EXPECT_TRUE(d.icon_url.has_value());

    // The renderer answers our SOAP: its transport is stopped, its Sink has audio.
    const RendererDevice control = new_renderer_control(d);
    auto info = upnp_soap_call(d.avtransport_control_url, kAvTransport, "GetTransportInfo", {{"InstanceID", "0"}},
                               control.client);
    ASSERT_TRUE(info.ok()) << info.error;
    EXPECT_EQ(helper::xml::xml_first_text(*info.body, "CurrentTransportState"), "STOPPED");
    auto protocols = upnp_soap_call(*d.connection_manager_url, kConnectionManager, "GetProtocolInfo", {}, control.client);
    ASSERT_TRUE(protocols.ok()) << protocols.error;
    // A reply without a Sink becomes an empty string, so the check fails cleanly instead of
    // reading a missing value.
    EXPECT_NE(helper::xml::xml_first_text(*protocols.body, "Sink").value_or("").find("audio/"), std::string::npos);
    // An action it does not know: refused with a UPnP fault.
    auto bad = upnp_soap_call(d.avtransport_control_url, kAvTransport, "NoSuchAction", {{"InstanceID", "0"}},
                              control.client);
    EXPECT_FALSE(bad.ok());
    // The word "refusé" means that the renderer replied with an error status. A failed connection
    // would give "NoSuchAction : " instead.
    EXPECT_TRUE(bad.error.starts_with("NoSuchAction refusé (")) << bad.error;
}

TEST(UpnpPeers, MinidlnaIsFoundAndOurOwnUdnLeftOut) {
    TAVRELO_IN_NET_NAMESPACE();
    if (!installed("minidlnad")) GTEST_SKIP() << "minidlna is not installed";
    PeerLink link;
    if (!link.error().empty()) GTEST_SKIP() << link.error();
    test::TempDir dir;
    std::filesystem::create_directories(dir / "music");
    std::filesystem::create_directories(dir / "db");
    // Makes one second of a 440 Hz tone, so that the media directory holds a real audio file. A
    // failure here fails the test, as the tool is not among the optional peers.
    auto tone = test::run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                                   "-metadata", "title=Tone", (dir / "music" / "tone.flac").string()});
    ASSERT_EQ(tone.exit_code, 0) << tone.err;
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // server reads it. The two literals of the uuid join to b827eb310031, the ending expected
    // below.
    std::ofstream(dir / "minidlna.conf") << "network_interface=tavpeer\nport=28200\nmedia_dir=A," << (dir / "music").string()
                                         << "\ndb_dir=" << (dir / "db").string() << "\nlog_dir=" << dir.path().string()
                                         << "\nfriendly_name=Tavrelo Test Server\nuuid=4d696e69-444c-164e-9d41-b827eb31"
                                            "0031\ninotify=no\nnotify_interval=900\n";
    test::PeerProcess peer;
    // With -d the server runs in debug mode and does not detach, so the started process remains
    // the one that serves.
    ASSERT_TRUE(peer.start({"minidlnad", "-f", (dir / "minidlna.conf").string(), "-P", (dir / "minidlna.pid").string(),
                            "-d"},
                           dir / "minidlna.out"));
    auto http = helper::http::shared_http_client();
    // Ready means that the description can be fetched, which is also what the reader needs after
    // the search.
    if (!peer.wait_ready([&] { return http.get("http://10.203.0.1:28200/rootDesc.xml").success(); }))
        GTEST_SKIP() << "minidlna did not start on the namespace's link:\n" << peer.log();

    // The DLNA client's reading of a description, reduced to what the
    // search keeps.
    auto reader = [&](const std::string& location) -> std::variant<MediaServerFacts, std::string> {
        auto r = http.get(location);
        if (!r.success()) return std::string("serveur injoignable");
        const std::string& body = r.response->body;
        // Missing elements become empty strings, except the name, which falls back to a general
        // label.
        return MediaServerFacts{helper::xml::xml_first_text(body, "UDN").value_or(""),
                                helper::xml::xml_first_text(body, "friendlyName").value_or("Serveur DLNA"),
                                helper::xml::xml_first_text(body, "modelName").value_or("")};
    };
    std::vector<DiscoveredMediaServer> servers;
    // Repeated for the same reason as the renderer search: a single pass may go unanswered. The
    // reader runs on each attempt, and the list of the last one is kept.
    ASSERT_TRUE(test::eventually([&] {
        servers = discover_media_servers(1500ms, std::nullopt, reader);
        return !servers.empty();
    }, 15s)) << peer.log();
    // Repeated answers from one server must merge into a single entry.
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].id, "uuid:4d696e69-444c-164e-9d41-b827eb310031");
    EXPECT_EQ(servers[0].name, "Tavrelo Test Server");
    EXPECT_EQ(servers[0].location, "http://10.203.0.1:28200/rootDesc.xml");
    // The same server was just found when no UDN was given. Passing its UDN in capitals must leave
    // it out, so the comparison cannot depend on case.
    EXPECT_TRUE(discover_media_servers(1500ms, std::string("UUID:4D696E69-444C-164E-9D41-B827EB310031"), reader).empty());
}

}  // namespace
}  // namespace tavrelo::core::network_player
