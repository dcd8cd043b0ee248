// The readers of what servers and devices on the network answer, under the
// mutation driver: DIDL-Lite pages and UPnP device descriptions as the DLNA
// client reads them. Same budget and campaign as the other parsers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dlna_client/client.hpp"
#include "core/dlna_client/didl.hpp"
#include "core/network_player/device_description.hpp"
#include "fuzz/mutation_driver.hpp"
#include "helper/xml/xml.hpp"

namespace tavrelo::test::fuzz {
namespace {

constexpr std::string_view kRemoteFuzzDidl =
    R"(<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" xmlns:dc="http://purl.org/dc/elements/1.1/")"
    R"( xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/">)"
    R"(<container id="64$1" parentID="64" restricted="1" childCount="3"><dc:title>Jazz &amp; Blues</dc:title>)"
    R"(<upnp:class>object.container.storageFolder</upnp:class></container>)"
    R"(<item id="64$1$0" parentID="64$1" refID="1$4$2" restricted="1"><dc:title>Titre &#233;t&#xE9;</dc:title>)"
    R"(<upnp:artist>Artiste</upnp:artist><upnp:album>Album</upnp:album><upnp:genre>Jazz</upnp:genre>)"
    R"(<dc:date>1999-01-01</dc:date><upnp:originalTrackNumber>3</upnp:originalTrackNumber>)"
    R"(<upnp:albumArtURI dlna:profileID="JPEG_TN">http://192.168.1.2:8200/AlbumArt/7.jpg</upnp:albumArtURI>)"
    R"(<upnp:class>object.item.audioItem.musicTrack</upnp:class>)"
    R"(<res size="5242880" duration="0:03:35.000" bitrate="40000" sampleFrequency="44100" nrAudioChannels="2")"
    R"( protocolInfo="http-get:*:audio/x-flac:DLNA.ORG_OP=01;DLNA.ORG_CI=0">http://192.168.1.2:8200/MediaItems/7.flac</res>)"
    R"(<res protocolInfo="http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_CI=1">http://192.168.1.2:8200/t/7.mp3</res>)"
    R"(</item></DIDL-Lite>)";

constexpr std::string_view kRemoteFuzzMediaServer =
    R"(<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0"><specVersion><major>1</major></specVersion>)"
    R"(<URLBase>http://192.168.1.2:8200/</URLBase><device><deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>)"
    R"(<friendlyName>NAS : minidlna</friendlyName><modelName>Windows Media Connect compatible</modelName>)"
    R"(<modelNumber>1.3.0</modelNumber><UDN>uuid:4d696e69-444c-164e-9d41-b827eb000001</UDN><serviceList>)"
    R"(<service><serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType>)"
    R"(<controlURL>/ctl/ContentDir</controlURL><eventSubURL>/evt/ContentDir</eventSubURL><SCPDURL>/ContentDir.xml</SCPDURL></service>)"
    R"(</serviceList></device></root>)";

constexpr std::string_view kRemoteFuzzRenderer =
    R"(<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0"><device>)"
    R"(<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType><friendlyName>Salon</friendlyName>)"
    R"(<manufacturer>gmediarender</manufacturer><modelName>gmediarender</modelName><UDN>uuid:a1b2</UDN>)"
    R"(<iconList><icon><mimetype>image/png</mimetype><width>64</width><url>/icon.png</url></icon></iconList><serviceList>)"
    R"(<service><serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType><controlURL>/upnp/control/rendertransport1</controlURL></service>)"
    R"(<service><serviceType>urn:schemas-upnp-org:service:RenderingControl:1</serviceType><controlURL>upnp/control/rendercontrol1</controlURL></service>)"
    R"(<service><serviceType>urn:schemas-upnp-org:service:ConnectionManager:1</serviceType><controlURL>http://10.0.0.3:49494/cm</controlURL></service>)"
    R"(</serviceList><deviceList><device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType></device></deviceList>)"
    R"(</device></root>)";

std::vector<FuzzTarget> remote_fuzz_targets() {
    return {
        {"didl",
         [](std::string_view input) {
             std::string shape = std::to_string(std::min<std::size_t>(core::dlna_client::parse_didl_containers(input).size(), 4));
             for (const auto& item : helper::xml::xml_element_slices(input, "item")) {
                 const auto song = core::dlna_client::parse_didl_item(item, "/Musique/Jazz", "64$1");
                 const auto res = core::dlna_client::pick_original_didl_res(item.inner);
                 if (shape.size() < 12) shape += song ? (res ? 's' : 'S') : (res ? 'r' : '-');
             }
             return shape;
         },
         {std::string(kRemoteFuzzDidl),
          R"(<DIDL-Lite><item id="a/b%c"><dc:title><![CDATA[<x>]]></dc:title><upnp:class>object.item.audioItem</upnp:class>)"
          R"(<res protocolInfo="http-get:*:audio/mp4:*">  http://h/x.m4a  </res></item><item id=""/><item></DIDL-Lite>)"},
         {"<item id=\"", "</item>", "<container id=\"", "</container>", "<res protocolInfo=\"http-get:*:audio/", "</res>",
          "<dc:title>", "</dc:title>", "<upnp:class>object.item.audioItem.musicTrack</upnp:class>", "duration=\"",
          "DLNA.ORG_CI=1", "<![CDATA[", "]]>", "<!--", "-->", "&#x", "&#", "&amp;", "refID=\"", "size=\"", "\""}},
        {"upnp_description",
         [](std::string_view input) {
             const auto server = core::dlna_client::parse_media_server_description(input, "http://192.168.1.2:8200/rootDesc.xml");
             const auto renderer =
                 core::network_player::parse_device_description(input, "http://10.0.0.3:49494/description.xml");
             return std::string(server ? "serveur" : "-") + (renderer ? " lecteur" : " -");
         },
         {std::string(kRemoteFuzzMediaServer), std::string(kRemoteFuzzRenderer)},
         {"<service>", "</service>", "<serviceType>", "</serviceType>", "<controlURL>", "</controlURL>", "<URLBase>",
          "</URLBase>", "<device>", "</device>", "<deviceList>", ":ContentDirectory:", ":AVTransport:1",
          ":RenderingControl:1", "<friendlyName>", "<UDN>", "http://", "//", "../", ":65536", "[::1]", "&lt;"}},
    };
}

class RemoteParserFuzz : public ::testing::TestWithParam<std::string> {};

TEST_P(RemoteParserFuzz, MutatedRepliesEndWithoutFinding) { run_named_target(remote_fuzz_targets(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(Targets, RemoteParserFuzz, ::testing::Values("didl", "upnp_description"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace tavrelo::test::fuzz
