/*
 * Checks how a UPnP device description becomes a renderer record, first from text, then fetched
 * over HTTP. parse_device_description takes the XML and the address it came from; the address
 * supplies the IP and the origin for relative links. fetch_renderer_description adds the download,
 * with a size cap and a scheme check, and gives the same kind of record. An empty result means no
 * usable renderer, while a missing name or optional service still leaves a record. The two sample
 * documents serve both the parsing and the fetching tests.
 */
#include "core/network_player/device_description.hpp"

#include <gtest/gtest.h>

#include "support/loopback_http_server.hpp"

namespace tavrelo::core::network_player {
namespace {

using test::LoopbackConnection;
using test::LoopbackHttpServer;
using test::SeenRequest;

std::string service(std::string_view type, std::string_view control) {
    return "<service><serviceType>urn:schemas-upnp-org:service:" + std::string(type) +
           "</serviceType><serviceId>x</serviceId><controlURL>" + std::string(control) + "</controlURL></service>";
}

std::string icon(std::string_view mime, std::string_view width, std::string_view url) {
    return "<icon><mimetype>" + std::string(mime) + "</mimetype><width>" + std::string(width) + "</width><url>" +
           std::string(url) + "</url></icon>";
}

// Holds two AVTransport services and three icons, one with a width that is no number, to show
// which one the parser keeps. Control links come in three forms: from the root, relative and
// absolute.
const std::string kPlainRenderer =
    "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major></specVersion>"
    "<device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>"
    "<friendlyName>Kitchen &amp; Bar</friendlyName><manufacturer>Acme</manufacturer><modelName>R1</modelName>"
    "<UDN>uuid:plain-1</UDN><iconList>" +
    icon("image/jpeg", "120", "/big.jpg") + icon("image/png", "48", "icons/small.png") + icon("image/png", "x", "/bad.png") +
    "</iconList><serviceList>" + service("AVTransport:1", "/first/avt") + service("RenderingControl:1", "rc/control") +
    service("ConnectionManager:1", "http://10.9.9.9/cm") + service("AVTransport:1", "/second/avt") +
    "</serviceList></device></root>";

// The renderer sits in a nested device beside a media server, and its maker and model are empty;
// those of the outer device must fill in, as must its room name and topology service.
const std::string kZonePlayer =
    "<root><device><deviceType>urn:schemas-upnp-org:device:ZonePlayer:1</deviceType>"
    "<friendlyName>192.168.1.30 - Sonos One</friendlyName><manufacturer>Sonos, Inc.</manufacturer>"
    "<modelName>Sonos One</modelName><roomName>Salon</roomName><UDN>uuid:RINCON_1</UDN><serviceList>" +
    service("AlarmClock:1", "/AlarmClock/Control") + service("ZoneGroupTopology:1", "/ZoneGroupTopology/Control") +
    "</serviceList><deviceList><device><deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"
    "<UDN>uuid:RINCON_1_MS</UDN><serviceList>" + service("ContentDirectory:1", "/MediaServer/CD") +
    "</serviceList></device><device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>"
    "<friendlyName>Salon - Sonos One Media Renderer</friendlyName><manufacturer></manufacturer><modelName/>"
    "<UDN>uuid:RINCON_1_MR</UDN><serviceList>" + service("RenderingControl:1", "/MediaRenderer/RenderingControl/Control") +
    service("AVTransport:1", "/MediaRenderer/AVTransport/Control") + "</serviceList></device></deviceList></device></root>";

TEST(DeviceDescription, PlainRendererAndZonePlayer) {
    auto plain = parse_device_description(kPlainRenderer, "http://192.168.1.20:49152/desc/root.xml");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->id, "uuid:plain-1");
    EXPECT_EQ(plain->friendly_name, "Kitchen & Bar");
    EXPECT_EQ(plain->manufacturer, "Acme");
    EXPECT_EQ(plain->model, "R1");
    EXPECT_EQ(plain->location, "http://192.168.1.20:49152/desc/root.xml");
    // Of the two AVTransport services, the last one in the list wins.
    EXPECT_EQ(plain->avtransport_control_url, "http://192.168.1.20:49152/second/avt");
    // No URLBase: a relative link goes after the origin, not the folder.
    EXPECT_EQ(plain->rendering_control_url, "http://192.168.1.20:49152/rc/control");
    // An absolute link is kept as it stands, even when it names another host than the description.
    EXPECT_EQ(plain->connection_manager_url, "http://10.9.9.9/cm");
    // Neither the wider JPEG nor the PNG with width x is taken.
    EXPECT_EQ(plain->icon_url, "http://192.168.1.20:49152/icons/small.png");
    EXPECT_EQ(plain->zone_group_topology_url, std::nullopt);
    EXPECT_EQ(plain->ip, (std::array<std::uint8_t, 4>{192, 168, 1, 20}));

    auto zone = parse_device_description(kZonePlayer, "http://192.168.1.30:1400/xml/device_description.xml");
    ASSERT_TRUE(zone);
    // The identity and the control links come from the nested renderer, not from the outer device,
    // whose UDN is uuid:RINCON_1.
    EXPECT_EQ(zone->id, "uuid:RINCON_1_MR");
    EXPECT_EQ(zone->friendly_name, "Salon");
    EXPECT_EQ(zone->manufacturer, "Sonos, Inc.");
    EXPECT_EQ(zone->model, "Sonos One");
    EXPECT_EQ(zone->avtransport_control_url, "http://192.168.1.30:1400/MediaRenderer/AVTransport/Control");
    EXPECT_EQ(zone->rendering_control_url, "http://192.168.1.30:1400/MediaRenderer/RenderingControl/Control");
    // A missing ConnectionManager leaves an empty field; it does not reject the device.
    EXPECT_EQ(zone->connection_manager_url, std::nullopt);
    EXPECT_EQ(zone->zone_group_topology_url, "http://192.168.1.30:1400/ZoneGroupTopology/Control");
}

TEST(DeviceDescription, WhatGivesNoRecordAndUrlBase) {
    auto with_base = parse_device_description(
        "<root><URLBase>http://192.168.1.40:8080/dev/</URLBase><device><deviceType>urn:x:device:MediaRenderer:1"
        "</deviceType><UDN>uuid:b</UDN><serviceList>" + service("AVTransport:1", "avt") + "</serviceList></device></root>",
        "http://192.168.1.40:1900/d.xml");
    ASSERT_TRUE(with_base);
    // With a URLBase the link is joined to it, folder and port included: avt becomes /dev/avt on
    // port 8080, not on the 1900 of the description.
    EXPECT_EQ(with_base->avtransport_control_url, "http://192.168.1.40:8080/dev/avt");
    // The document has no friendlyName, so a default name is used.
    EXPECT_EQ(with_base->friendly_name, "Lecteur réseau");

    // Each of these three is well formed and lacks one requirement: an AVTransport service, a UDN,
    // or a device of the MediaRenderer type.
    const std::string no_avt = "<root><device><deviceType>urn:x:device:MediaRenderer:1</deviceType><UDN>uuid:n</UDN>"
                               "<serviceList>" + service("RenderingControl:1", "/rc") + "</serviceList></device></root>";
    const std::string no_udn = "<root><device><deviceType>urn:x:device:MediaRenderer:1</deviceType><serviceList>" +
                               service("AVTransport:1", "/avt") + "</serviceList></device></root>";
    const std::string server = "<root><device><deviceType>urn:x:device:MediaServer:1</deviceType><UDN>uuid:s</UDN>"
                               "<serviceList>" + service("AVTransport:1", "/avt") + "</serviceList></device></root>";
    for (const std::string& doc : {no_avt, no_udn, server, std::string("<root><device>"), std::string()})
        EXPECT_FALSE(parse_device_description(doc, "http://192.168.1.20/d.xml")) << doc;
    // The document is a good one, so the address alone causes the refusal: the host must be a
    // dotted IPv4 address, with parts up to 255 and no leading zeros.
    for (std::string_view location : {"http://renderer.local:80/d.xml", "http://[fe80::1]:80/d.xml",
                                      "http://192.168.1.300/d.xml", "http://0192.168.001.020/d.xml"})
        EXPECT_FALSE(parse_device_description(kPlainRenderer, location)) << location;
}

TEST(DeviceDescription, FetchReadsOverHttpWithinBounds) {
    LoopbackHttpServer server([](const SeenRequest& r, LoopbackConnection& c) {
        // The padding alone is as long as the cap, so with the description in front the body is
        // over it; the XML itself would parse.
        if (r.target == "/big") c.respond(200, kPlainRenderer + std::string(kDescriptionCap, ' '));
        else if (r.target == "/missing") c.respond(404, kPlainRenderer);
        else c.respond(200, kZonePlayer, {{"Content-Type", "text/xml; charset=\"utf-8\""}});
    });
    const auto client = renderer_http_client();
    auto zone = fetch_renderer_description(client, server.url("/desc.xml"));
    ASSERT_TRUE(zone);
    EXPECT_EQ(zone->avtransport_control_url, server.url("/MediaRenderer/AVTransport/Control"));
    EXPECT_EQ(zone->location, server.url("/desc.xml"));
    // The status is not judged; the body is.
    EXPECT_TRUE(fetch_renderer_description(client, server.url("/missing")));
    EXPECT_FALSE(fetch_renderer_description(client, server.url("/big")));
    const auto before = server.request_count();
    // Neither scheme leads to a request that the server counts, though the https address names its
    // own port.
    EXPECT_FALSE(fetch_renderer_description(client, "https://127.0.0.1:" + std::to_string(server.port()) + "/desc.xml"));
    EXPECT_FALSE(fetch_renderer_description(client, "file:///etc/hosts"));
    EXPECT_EQ(server.request_count(), before);
}

}  // namespace
}  // namespace tavrelo::core::network_player
