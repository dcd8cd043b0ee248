// What a renderer is told: the DIDL-Lite of a track and of a station
// (checked byte for byte and through a real XML parser), and the Sonos
// group look-up against a simulator of two zone players.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "core/network_player/device_description.hpp"
#include "core/network_player/didl_lite.hpp"
#include "core/network_player/sonos.hpp"
#include "helper/xml/document.hpp"
#include "helper/xml/xml.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_http_server.hpp"

namespace tavrelo::core::network_player {
namespace {

// The four namespace declarations and the item start that a track's metadata must open with. The
// literals are joined as they stand, so the space that ends the first one is what separates the dc
// and upnp declarations.
constexpr std::string_view kTrackHead =
    R"(<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" xmlns:dc="http://purl.org/dc/elements/1.1/" )"
    R"(xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/" xmlns:dlna="urn:schemas-dlna-org:metadata-1-0/">)"
    R"(<item id="0" parentID="-1" restricted="1">)";

// Compares the whole string, so a change in element order, attribute order or escaping fails here
// even when the XML stays equivalent.
TEST(RendererDidl, TrackItemByteForByte) {
    RendererMedia info;
    // Title, artist, album and address together carry all five characters that XML escapes:
    // ampersand, double quote, both angle brackets and the apostrophe.
    info.title = "Tom & \"Jerry\"";
    info.artist = "A<B>";
    info.album = "L'album";
    // The duration is rounded to whole seconds, not cut: 215.6 becomes 216, which is 3 minutes 36,
    // where cutting would give 0:03:35.
    info.duration = 215.6;
    info.size = 123456;
    info.sample_rate = 44100;
    info.bits_per_sample = 16;
    info.channels = 2;
    const std::string didl = build_didl_lite_item(info, "http://10.0.0.2:8201/stream/ab.flac?a=1&b=2", "audio/flac");
    // Pins the length of the expected text itself, so that a slip in the literal above is told
    // apart from a fault in the builder.
    EXPECT_EQ(kTrackHead.size(), 251u);
    // The artist fills both dc:creator and upnp:artist, and the ampersand of the stream address is
    // escaped like any other text. With no album artist or picture set, neither element appears.
    EXPECT_EQ(didl, std::string(kTrackHead) +
                        "<dc:title>Tom &amp; &quot;Jerry&quot;</dc:title><dc:creator>A&lt;B&gt;</dc:creator>"
                        "<upnp:artist>A&lt;B&gt;</upnp:artist><upnp:album>L&apos;album</upnp:album>"
                        "<upnp:class>object.item.audioItem.musicTrack</upnp:class>"
                        R"(<res protocolInfo="http-get:*:audio/flac:DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000" duration="0:03:36.000" size="123456" sampleFrequency="44100" bitsPerSample="16" nrAudioChannels="2">)"
                        "http://10.0.0.2:8201/stream/ab.flac?a=1&amp;b=2</res></item></DIDL-Lite>");

    // A real parser reads the texts back unchanged.
    pugi::xml_document doc;
    // The result of parse_document tests true on an error, so false means that the text parsed.
    // ASSERT stops here because the lookups below need a document.
    ASSERT_FALSE(helper::xml::parse_document(didl, doc));
    auto item = doc.document_element().child("item");
    EXPECT_STREQ(item.child_value("dc:title"), "Tom & \"Jerry\"");
    EXPECT_STREQ(item.child_value("res"), "http://10.0.0.2:8201/stream/ab.flac?a=1&b=2");
    // pugixml treats xmlns declarations as ordinary attributes, so the count of 4 stands for the
    // default, dc, upnp and dlna namespaces.
    EXPECT_EQ(std::distance(doc.document_element().attributes_begin(), doc.document_element().attributes_end()), 4);
}

TEST(RendererDidl, OptionalPartsAndDurations) {
    RendererMedia bare;
    bare.title = "";
    // The zeros are not treated alike: a bit depth of 0 drops its attribute, while a sample rate
    // or channel count of 0 is still written as "0".
    bare.bits_per_sample = 0;
    bare.sample_rate = 0;
    bare.channels = 0;
    const std::string didl = build_didl_lite_item(bare, "u", "m");
    // An empty title keeps its element, unlike the artist and the picture, whose elements are left
    // out when they are not set.
    EXPECT_NE(didl.find("<dc:title></dc:title>"), std::string::npos);
    EXPECT_EQ(didl.find("bitsPerSample"), std::string::npos);
    // Searching for the two attributes side by side also proves that nothing is left between them,
    // where bitsPerSample stands in a full item.
    EXPECT_NE(didl.find(R"(sampleFrequency="0" nrAudioChannels="0")"), std::string::npos);
    EXPECT_EQ(didl.find("albumArtURI"), std::string::npos);
    EXPECT_EQ(didl.find("duration"), std::string::npos);
    EXPECT_EQ(didl.find("upnp:artist"), std::string::npos);

    RendererMedia both;
    both.title = "t";
    both.artist = "Solo";
    both.album_artist = "Band";
    both.picture_url = "http://h/art/x";
    const std::string with = build_didl_lite_item(both, "u", "m");
    // One contiguous search fixes the order as well as the presence. The creator is the track
    // artist and not the album artist, who gets a second upnp:artist marked by its role.
    EXPECT_NE(with.find("<dc:creator>Solo</dc:creator><upnp:artist>Solo</upnp:artist>"
                        R"(<upnp:artist role="AlbumArtist">Band</upnp:artist>)"
                        "<upnp:albumArtURI>http://h/art/x</upnp:albumArtURI>"),
              std::string::npos);

    // 3600.4 rounds down to the full hour, 59.5 rounds up to 60 and carries into the minutes, and
    // 0.3 gives zero. 1e30 is clamped to the largest 64-bit unsigned count: 5124095576030431 hours
    // and 15 seconds make 18446744073709551615 seconds.
    const std::vector<std::pair<double, std::string>> durations{
        {3600.4, "1:00:00.000"}, {59.5, "0:01:00.000"}, {0.3, "0:00:00.000"}, {1e30, "5124095576030431:00:15.000"}};
    for (const auto& [secs, text] : durations) EXPECT_EQ(didl_duration(secs), text) << secs;
    // Zero and negative durations count as unknown, so the attribute is dropped rather than
    // written as 0:00:00.000.
    for (double none : {0.0, -4.0}) {
        RendererMedia m;
        m.title = "t";
        m.duration = none;
        EXPECT_EQ(build_didl_lite_item(m, "u", "m").find("duration="), std::string::npos) << none;
    }
}

TEST(RendererDidl, RadioItem) {
    // A station's head declares three namespaces. The dlna one of the track head is absent, and so
    // are the DLNA parameters in protocolInfo, whose last field is a plain asterisk.
    const std::string head =
        R"(<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" xmlns:dc="http://purl.org/dc/elements/1.1/" )"
        R"(xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/"><item id="0" parentID="-1" restricted="1">)";
    EXPECT_EQ(head.size(), 203u);
    // Without a logo the class follows the title directly, and the res element carries no
    // duration, size or audio format.
    EXPECT_EQ(radio_didl_metadata("FIP & co", "http://s/fip?x=1&y", "audio/mpeg", std::nullopt),
              head + "<dc:title>FIP &amp; co</dc:title><upnp:class>object.item.audioItem.audioBroadcast</upnp:class>"
                     R"(<res protocolInfo="http-get:*:audio/mpeg:*">http://s/fip?x=1&amp;y</res></item></DIDL-Lite>)");
    const std::string with_logo = radio_didl_metadata("F", "u", "audio/aac", "http://l/logo.png");
    // The logo belongs between title and class. The search spans both neighbours, so a logo
    // written elsewhere in the item would not match.
    EXPECT_NE(with_logo.find("<dc:title>F</dc:title><upnp:albumArtURI>http://l/logo.png</upnp:albumArtURI><upnp:class>"),
              std::string::npos);
    pugi::xml_document doc;
    ASSERT_FALSE(helper::xml::parse_document(with_logo, doc));
    EXPECT_EQ(std::distance(doc.document_element().attributes_begin(), doc.document_element().attributes_end()), 3);
}

// ---- Sonos zone groups ------------------------------------------------------

std::string service_entry(std::string_view type, std::string_view control) {
    // The control address is passed as a path such as "/a/avt", which leaves it to the description
    // parser to resolve it against the address the description came from.
    return "<service><serviceType>urn:schemas-upnp-org:service:" + std::string(type) +
           "</serviceType><serviceId>x</serviceId><controlURL>" + std::string(control) + "</controlURL></service>";
}

// Builds a nested description: the outer device offers the group topology, and the embedded media
// renderer offers AVTransport under the same identifier with "_MR" added. The parser must
// therefore gather one renderer from two levels, which is why the coordinator is later expected as
// "uuid:RINCON_B_MR".
std::string zone_player(const std::string& room, const std::string& id, const std::string& prefix) {
    return "<root><device><deviceType>urn:schemas-upnp-org:device:ZonePlayer:1</deviceType>"
           "<friendlyName>x</friendlyName><manufacturer>Sonos, Inc.</manufacturer><roomName>" +
           room + "</roomName><UDN>uuid:" + id + "</UDN><serviceList>" +
           service_entry("ZoneGroupTopology:1", prefix + "/zgt") +
           "</serviceList><deviceList><device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>"
           "<UDN>uuid:" + id + "_MR</UDN><serviceList>" + service_entry("AVTransport:1", prefix + "/avt") +
           "</serviceList></device></deviceList></device></root>";
}

// Two zone players on one server: "Salon" (RINCON_A) grouped under
// "Cuisine" (RINCON_B); the topology text is the test's to set.
class SonosSimulator {
public:
    SonosSimulator()
        : server_([this](const test::SeenRequest& r, test::LoopbackConnection& c) {
              {
                  // Every request is recorded before it is answered. The lock has a scope of its
                  // own because the topology branch below locks the same mutex again, and
                  // std::mutex is not recursive.
                  std::lock_guard lock(mutex_);
                  targets_.push_back(r.target);
              }
              if (r.target == "/a.xml") return c.respond(200, zone_player("Salon", "RINCON_A", "/a"));
              if (r.target == "/b.xml") return c.respond(200, zone_player("Cuisine", "RINCON_B", "/b"));
              // Only the first player answers topology requests. Asking the second one would get
              // the 404 below, so the look-up has to work from the selected player's own view of
              // the group.
              if (r.target == "/a/zgt") {
                  std::lock_guard lock(mutex_);
                  // The topology is an XML document carried as text inside another one, so it is
                  // escaped here and has to be unescaped by the reader before it can be parsed.
                  return c.respond(200, "<s:Envelope><s:Body><u:GetZoneGroupStateResponse><ZoneGroupState>" +
                                            helper::xml::xml_escape(topology_) +
                                            "</ZoneGroupState></u:GetZoneGroupStateResponse></s:Body></s:Envelope>");
              }
              c.respond(404, "");
          }) {}
    void topology(std::string text) {
        std::lock_guard lock(mutex_);
        topology_ = std::move(text);
    }
    std::vector<std::string> targets() {
        std::lock_guard lock(mutex_);
        return targets_;
    }
    // Parsed straight from the text, without a request. The recorded targets therefore count only
    // what the look-up itself asks for.
    RendererDevice salon() {
        auto d = parse_device_description(zone_player("Salon", "RINCON_A", "/a"), server_.url("/a.xml"));
        return *d;
    }
    std::string url(std::string_view t) const { return server_.url(t); }

private:
    // Guards the topology and the recorded targets, which the server's handler shares with the
    // test body.
    std::mutex mutex_;
    std::string topology_;
    std::vector<std::string> targets_;
    // Declared last so that it is built after the members its handler uses and destroyed before
    // them.
    test::LoopbackHttpServer server_;
};

TEST(SonosZoneGroups, TheCoordinatorOfTheGroupReceivesThePlay) {
    SonosSimulator sim;
    // The topology is set after construction because its Location values need the running server's
    // address. RINCON_A is a plain member here, so a play meant for it has to go to RINCON_B.
    sim.topology("<ZoneGroups><ZoneGroup Coordinator=\"RINCON_B\" ID=\"g\"><ZoneGroupMember UUID=\"RINCON_B\" Location=\"" +
                 sim.url("/b.xml") + "\"/><ZoneGroupMember UUID=\"RINCON_A\" Location=\"" + sim.url("/a.xml") +
                 "\"/></ZoneGroup></ZoneGroups>");
    test::LogCapture log;
    auto coordinator = sonos_zone_groups(sim.salon());
    ASSERT_TRUE(coordinator);
    EXPECT_EQ(coordinator->id, "uuid:RINCON_B_MR");
    EXPECT_EQ(coordinator->friendly_name, "Cuisine");
    // The relative "/b/avt" of the second description has been resolved against that player's own
    // address.
    EXPECT_EQ(coordinator->avtransport_control_url, sim.url("/b/avt"));
    EXPECT_EQ(log.messages("tavrelo_lib::core::network_player::sonos"),
              (std::vector<std::string>{"📡 Salon fait partie d'un groupe : lecture confiée à Cuisine"}));

    // Leading its own group: no request after the topology.
    sim.topology("<ZoneGroups><ZoneGroup Coordinator=\"RINCON_A\"><ZoneGroupMember UUID=\"RINCON_A\" Location=\"" +
                 sim.url("/a.xml") + "\"/></ZoneGroup></ZoneGroups>");
    // Taken after the first look-up, whose requests are already in the list, so the difference
    // below counts the second look-up alone.
    const auto before = sim.targets().size();
    // An empty result means that the device keeps the play itself.
    EXPECT_FALSE(sonos_zone_groups(sim.salon()));
    EXPECT_EQ(sim.targets().size(), before + 1);

    // An ordinary renderer is never asked.
    RendererDevice plain = sim.salon();
    // The topology address is what marks a device as one to ask. Without it the look-up returns
    // before any request, so the count stays where it was.
    plain.zone_group_topology_url.reset();
    EXPECT_FALSE(sonos_zone_groups(plain));
    EXPECT_EQ(sim.targets().size(), before + 1);
}

TEST(SonosZoneGroups, TopologyReading) {
    // The identity is what remains once the "uuid:" prefix and an "_MR" or "_MS" suffix are taken
    // off. A bare identifier passes through unchanged, and a prefix alone leaves nothing.
    EXPECT_EQ(sonos_player_identity("uuid:RINCON_1_MR"), "RINCON_1");
    EXPECT_EQ(sonos_player_identity("uuid:RINCON_1_MS"), "RINCON_1");
    EXPECT_EQ(sonos_player_identity("uuid:"), "");
    EXPECT_EQ(sonos_player_identity("RINCON_2"), "RINCON_2");
    // Each topology is searched for the group that holds player "A", and the expected value is its
    // coordinator's Location. Nothing is found when the coordinator is not among the members, has
    // no Location, or the text is empty. In the fifth case the first group lacks "A", so the
    // search goes on, passes over a member without UUID and ends at "lc".
    struct Case {
        const char* topology;
        std::optional<std::string> location;
    } cases[] = {
        {R"(<ZoneGroup Coordinator="B"><ZoneGroupMember UUID="A" Location="la"/><ZoneGroupMember UUID="B" Location="lb"/></ZoneGroup>)",
         "lb"},
        {R"(<ZoneGroup><ZoneGroupMember UUID="C"/></ZoneGroup><ZoneGroup Coordinator="B"><ZoneGroupMember UUID="A"/><ZoneGroupMember UUID="B" Location="lb"/></ZoneGroup>)",
         std::nullopt},  // a group without Coordinator stops the look-up
        {R"(<ZoneGroup Coordinator="Z"><ZoneGroupMember UUID="A" Location="la"/></ZoneGroup>)", std::nullopt},
        {R"(<ZoneGroup Coordinator="B"><ZoneGroupMember UUID="A"/><ZoneGroupMember UUID="B"/></ZoneGroup>)", std::nullopt},
        {R"(<ZoneGroup Coordinator="B"><ZoneGroupMember UUID="B" Location="lb"/></ZoneGroup><ZoneGroup Coordinator="C"><ZoneGroupMember Location="x"/><ZoneGroupMember UUID="A"/><ZoneGroupMember UUID="C" Location="lc"/></ZoneGroup>)",
         "lc"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sonos_coordinator_location(c.topology, "A"), c.location) << c.topology;
}

}  // namespace
}  // namespace tavrelo::core::network_player
