// The readers of what servers and devices on the network answer, under the
// mutation driver: DIDL-Lite pages and UPnP device descriptions as the DLNA
// client reads them, Subsonic and Jellyfin JSON replies, podcast feeds and
// OPML files. Same budget and campaign as the other parsers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "core/dlna_client/client.hpp"
#include "core/dlna_client/didl.hpp"
#include "core/jellyfin/client.hpp"
#include "core/jellyfin/items.hpp"
#include "core/network_player/device_description.hpp"
#include "core/podcast/feed.hpp"
#include "core/podcast/opml.hpp"
#include "core/subsonic/client.hpp"
#include "core/subsonic/song_reader.hpp"
#include "core/subsonic/songs.hpp"
#include "fuzz/mutation_driver.hpp"
#include "helper/xml/xml.hpp"

namespace tavrelo::test::fuzz {
namespace {

// One container and one item. The same accented letter is written as a decimal and as a
// hexadecimal reference, and the cover address carries a dlna: prefix that the root never
// declares. The item has two res elements, one with DLNA.ORG_CI=0 and one with DLNA.ORG_CI=1, so
// that pick_original_didl_res has a choice to make.
constexpr std::string_view kRemoteFuzzDidl =
    R"(<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" xmlns:dc="urn:x-tavrelo-test:dc")"
    R"( xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/">)"
    R"(<container id="64$1" parentID="64" restricted="1" childCount="3"><dc:title>Jazz &amp; Blues</dc:title>)"
    R"(<upnp:class>object.container.storageFolder</upnp:class></container>)"
    R"(<item id="64$1$0" parentID="64$1" refID="1$4$2" restricted="1"><dc:title>Titre &#233;t&#xE9;</dc:title>)"
    R"(<upnp:artist>Artiste</upnp:artist><upnp:album>Album</upnp:album><upnp:genre>Jazz</upnp:genre>)"
    R"(<dc:date>1999-01-01</dc:date><upnp:originalTrackNumber>3</upnp:originalTrackNumber>)"
    R"(<upnp:albumArtURI dlna:profileID="JPEG_TN">http://127.0.0.4:8200/AlbumArt/7.jpg</upnp:albumArtURI>)"
    R"(<upnp:class>object.item.audioItem.musicTrack</upnp:class>)"
    R"(<res size="5242880" duration="0:03:35.000" bitrate="40000" sampleFrequency="44100" nrAudioChannels="2")"
    R"( protocolInfo="http-get:*:audio/x-flac:DLNA.ORG_OP=01;DLNA.ORG_CI=0">http://127.0.0.4:8200/MediaItems/7.flac</res>)"
    R"(<res protocolInfo="http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_CI=1">http://127.0.0.4:8200/t/7.mp3</res>)"
    R"(</item></DIDL-Lite>)";

// A server with a base address of its own and service addresses that begin with a slash, so the
// two have to be joined.
constexpr std::string_view kRemoteFuzzMediaServer =
    R"(<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0"><specVersion><major>1</major></specVersion>)"
    R"(<URLBase>http://127.0.0.4:8200/</URLBase><device><deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>)"
    R"(<friendlyName>NAS : minidlna</friendlyName><modelName>Windows Media Connect compatible</modelName>)"
    R"(<modelNumber>1.3.0</modelNumber><UDN>uuid:4d696e69-444c-164e-9d41-b827eb000001</UDN><serviceList>)"
    R"(<service><serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType>)"
    R"(<controlURL>/ctl/ContentDir</controlURL><eventSubURL>/evt/ContentDir</eventSubURL><SCPDURL>/ContentDir.xml</SCPDURL></service>)"
    R"(</serviceList></device></root>)";

// Its three control addresses take three forms: with a leading slash, without one, and complete
// with a host. There is no base address, unlike the server above, and the nested device repeats
// the outer device's type without any service.
constexpr std::string_view kRemoteFuzzRenderer =
    R"(<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0"><device>)"
    R"(<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType><friendlyName>Salon</friendlyName>)"
    R"(<manufacturer>gmediarender</manufacturer><modelName>gmediarender</modelName><UDN>uuid:a1b2</UDN>)"
    R"(<iconList><icon><mimetype>image/png</mimetype><width>64</width><url>/icon.png</url></icon></iconList><serviceList>)"
    R"(<service><serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType><controlURL>/upnp/control/rendertransport1</controlURL></service>)"
    R"(<service><serviceType>urn:schemas-upnp-org:service:RenderingControl:1</serviceType><controlURL>upnp/control/rendercontrol1</controlURL></service>)"
    R"(<service><serviceType>urn:schemas-upnp-org:service:ConnectionManager:1</serviceType><controlURL>http://127.0.0.3:49494/cm</controlURL></service>)"
    R"(</serviceList><deviceList><device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType></device></deviceList>)"
    R"(</device></root>)";

// The two episodes differ wherever feeds tend to: with and without a guid, a mail-style date and
// an ISO one, a duration of 1:02:03 and one of plain 3600, an enclosure with and without its
// length. The chapter starts also come in a long and a short form, and the description is HTML
// inside CDATA.
constexpr std::string_view kRemoteFuzzFeed =
    R"(<?xml version="1.0" encoding="UTF-8"?><rss version="2.0" xmlns:itunes="urn:x-tavrelo-test:itunes")"
    R"( xmlns:psc="urn:x-tavrelo-test:psc" xmlns:podcast="urn:x-tavrelo-test:podcast"><channel>)"
    R"(<title>Émission &amp; cie</title><link>http://127.0.0.1/p</link><language>fr</language>)"
    R"(<itunes:author>Radio</itunes:author><itunes:image href="http://127.0.0.1/p.jpg"/>)"
    R"(<description><![CDATA[<p>Une <b>émission</b></p>]]></description><item><guid isPermaLink="false">ep-2</guid>)"
    R"(<title>Épisode 2</title><pubDate>Tue, 01 Dec 2026 10:00:00 +0100</pubDate><itunes:duration>1:02:03</itunes:duration>)"
    R"(<itunes:season>2</itunes:season><itunes:episode>7</itunes:episode>)"
    R"(<enclosure url="http://127.0.0.1/e2.mp3" length="12345678" type="audio/mpeg"/>)"
    R"(<podcast:chapters url="http://127.0.0.1/e2.json" type="application/json+chapters"/>)"
    R"(<psc:chapters version="1.2"><psc:chapter start="00:00:00.000" title="Début"/><psc:chapter start="12:30" title="Suite" href="http://127.0.0.1:9/"/></psc:chapters>)"
    R"(</item><item><title>Sans guid</title><pubDate>2026-11-30T08:00:00Z</pubDate><itunes:duration>3600</itunes:duration>)"
    R"(<enclosure url="http://127.0.0.1/e1.ogg" type="audio/ogg"/></item></channel></rss>)";

// The songs of a search3 reply as the document reader reads them, or its
// failure's text. Whatever the quick reader accepts it must read the same.
struct FuzzSongOutcome {
    // Stays empty when the reply was read.
    std::string failure;
    // Filled only on success: when the reading throws, the assignment never happens and the list
    // stays empty.
    std::vector<core::remote::RemoteSong> songs;
    // Takes in the failure text too, so a reply that one reader accepts and the other refuses
    // compares as different.
    bool operator==(const FuzzSongOutcome&) const = default;
};

// The slow path to the songs: it builds the whole JSON tree, opens the reply's envelope, then goes
// down to the song list. Refusals become text instead of leaving the function, so the caller can
// compare them.
FuzzSongOutcome fuzz_song_document(std::string_view input) {
    FuzzSongOutcome out;
    try {
        boost::system::error_code ec;
        auto reply = boost::json::parse(input, ec);
        // The error code form of the parse does not throw on bad JSON, which gets a fixed text of
        // its own.
        if (ec) {
            out.failure = "illisible";
            return out;
        }
        const auto content = core::subsonic::parse_subsonic_response(std::move(reply));
        const auto* outer = content.if_contains("searchResult3");
        // A missing or non-object searchResult3 ends as a null list, which the list reader is
        // given as it is.
        const auto* list = outer && outer->is_object() ? outer->get_object().if_contains("song") : nullptr;
        out.songs = core::subsonic::parse_subsonic_song_list(list);
    } catch (const std::exception& e) {
        // Catches the refusals of the envelope and of the song list alike.
        out.failure = e.what();
    }
    return out;
}

// The check runs one way: the quick reader may decline any reply, but what it accepts must equal
// the document's reading, down to each song. A mismatch is a GoogleTest failure, not an exception,
// so the driver neither counts it nor writes a file for it. The message therefore carries the
// whole input.
void check_song_scan_agrees(std::string_view input) {
    FuzzSongOutcome scanned;
    // The songs go straight into an outcome whose failure text stays empty, the form a successful
    // document reading has.
    if (!core::subsonic::scan_subsonic_songs(input, "searchResult3", "song", scanned.songs)) {
        // Declining must leave the list as it was given, here empty, even when the scan had
        // already read some songs before it gave up.
        if (!scanned.songs.empty()) ADD_FAILURE() << "a declined reply left songs behind: " << input;
        return;
    }
    // Also fires when the document reader refuses a reply that the quick reader took.
    if (fuzz_song_document(input) != scanned) ADD_FAILURE() << "quick reader and document disagree on: " << input;
}

// The didl and subsonic_json targets do more than look for crashes: each reads the same bytes in
// two ways and fails the test when the results differ.
std::vector<FuzzTarget> remote_fuzz_targets() {
    return {
        {"didl",
         [](std::string_view input) {
             // The capped container count leads the shape, so there is a summary even when no item
             // is found.
             std::string shape = std::to_string(std::min<std::size_t>(core::dlna_client::parse_didl_containers(input).size(), 4));
             // The item reader works on one slice at a time. The second seed ends in an item that
             // is never closed, so the slicing meets broken markup from the start.
             for (const auto& item : helper::xml::xml_element_slices(input, "item")) {
                 const auto song = core::dlna_client::parse_didl_item(item, "/Musique/Jazz", "64$1");
                 // Both calls get the same folder and parent id, so only the way of reading can
                 // make them differ. Two refusals count as agreement.
                 if (song != core::dlna_client::parse_didl_item_field_by_field(item, "/Musique/Jazz", "64$1"))
                     ADD_FAILURE() << "one-pass and per-field readings disagree on: " << item.element;
                 // Asked for every item, even one that gave no song, so that the choice of a res
                 // is tried on broken items too.
                 const auto res = core::dlna_client::pick_original_didl_res(item.inner);
                 // s stands for a song with a res, S for a song without, r for a res alone and -
                 // for neither. "1s" is one container and one item that gave both. The cap of 12
                 // bytes counts the leading digit, so at most 11 items show.
                 if (shape.size() < 12) shape += song ? (res ? 's' : 'S') : (res ? 'r' : '-');
             }
             return shape;
         },
         {std::string(kRemoteFuzzDidl),
          R"(<DIDL-Lite><item id="a/b%c"><dc:title><![CDATA[<x>]]></dc:title><upnp:class>object.item.audioItem</upnp:class>)"
          R"(<res protocolInfo="http-get:*:audio/mp4:*">  http://127.0.0.1/x.m4a  </res></item><item id=""/><item></DIDL-Lite>)"},
         {"<item id=\"", "</item>", "<container id=\"", "</container>", "<res protocolInfo=\"http-get:*:audio/", "</res>",
          "<dc:title>", "</dc:title>", "<upnp:class>object.item.audioItem.musicTrack</upnp:class>", "duration=\"",
          "DLNA.ORG_CI=1", "<![CDATA[", "]]>", "<!--", "-->", "&#x", "&#", "&amp;", "refID=\"", "size=\"", "\""}},
        {"upnp_description",
         [](std::string_view input) {
             // Both description readers get every input, so the renderer seed also tries the
             // server reader and the server seed the renderer reader. Each may accept or not,
             // which leaves four summaries.
             const auto server = core::dlna_client::parse_media_server_description(input, "http://127.0.0.4:8200/rootDesc.xml");
             const auto renderer =
                 core::network_player::parse_device_description(input, "http://127.0.0.3:49494/description.xml");
             return std::string(server ? "serveur" : "-") + (renderer ? " lecteur" : " -");
         },
         {std::string(kRemoteFuzzMediaServer), std::string(kRemoteFuzzRenderer)},
         {"<service>", "</service>", "<serviceType>", "</serviceType>", "<controlURL>", "</controlURL>", "<URLBase>",
          "</URLBase>", "<device>", "</device>", "<deviceList>", ":ContentDirectory:", ":AVTransport:1",
          ":RenderingControl:1", "<friendlyName>", "<UDN>", "http://", "//", "../", ":65536", "[::1]", "&lt;"}},
        {"subsonic_json",
         [](std::string_view input) {
             // Comes before the calls that may throw: a reply refused by the envelope would
             // otherwise end the input before the two song readers were compared.
             check_song_scan_agrees(input);
             boost::system::error_code ec;
             boost::json::value reply = boost::json::parse(input, ec);
             // Returned, not thrown, so all bad JSON makes one single outcome and only its first
             // case is kept as a parent.
             if (ec) return std::string("illisible");
             const boost::json::object content = core::subsonic::parse_subsonic_response(std::move(reply));
             const auto info = core::subsonic::parse_subsonic_server_info(content);
             // Songs are looked for under each member that is an object, not just under
             // searchResult3. A mutation that damages that name still reaches the list reader.
             std::size_t songs = 0;
             for (const auto& member : content)
                 if (const auto* list = member.value().if_object())
                     songs += core::subsonic::parse_subsonic_song_list(list->if_contains("song")).size();
             // Folders and extensions are read from the same content whatever else it holds, so
             // one reply can exercise each of these readers.
             const std::size_t folders = core::subsonic::parse_subsonic_music_folders(content).size();
             const std::size_t extensions = core::subsonic::parse_subsonic_extensions(content).size();
             // The kind goes in whole, unlike the counts, which stop at 4; a reply without one
             // shows "-".
             return info.kind.value_or("-") + " " + std::to_string(std::min<std::size_t>(songs, 4)) + " " +
                    std::to_string(std::min<std::size_t>(folders, 4)) + " " +
                    std::to_string(std::min<std::size_t>(extensions, 4));
         },
         {R"({"subsonic-response":{"status":"ok","version":"1.16.1","type":"supysonic","serverVersion":"0.7","openSubsonic":true,)"
          R"("searchResult3":{"song":[{"id":"7","parent":"3","title":"Titre","album":"Album","artist":"Artiste","track":3,)"
          R"("year":1999,"genre":"Jazz","coverArt":"al-3","size":5242880,"contentType":"audio/flac","suffix":"flac",)"
          R"("duration":215,"bitRate":1000,"path":"A/B/03.flac","albumId":"3","artistId":"2","discNumber":1,)"
          R"("starred":"2026-01-01T00:00:00Z","artists":[{"id":"2","name":"Artiste"},{"id":"9","name":"Invité"}]}]}}})",
          R"({"subsonic-response":{"status":"ok","musicFolders":{"musicFolder":[{"id":1,"name":"Musique"},{"id":"2"}]},)"
          R"("openSubsonicExtensions":[{"name":"formPost","versions":[1]},{"name":"songLyrics"}]}})",
          R"({"subsonic-response":{"status":"failed","error":{"code":40,"message":"Wrong username or password"}}})"},
         {R"("subsonic-response":)", R"("status":"ok")", R"("song":[)", R"("id":)", R"("duration":)", R"("track":)",
          R"("artists":[)", R"("musicFolder":[)", R"("error":{"code":)", "1e308", "-9223372036854775809",
          "18446744073709551616", "null", "true", "\"\\u0000\"", "\"\\ud800\"", "[", "]", "{", "}", ",",
          R"("name":)", R"("albumArtists":[)", "\\u0026", "\\ud83c\\udfb5", "\xc3\xa9", "\xed\xa0\x80", "0.5", "-0"}},
        {"jellyfin_json",
         [](std::string_view input) {
             boost::system::error_code ec;
             const boost::json::value reply = boost::json::parse(input, ec);
             if (ec) return std::string("illisible");
             // Gets the reply as it is, even when it is an array or a bare number, so the reader
             // must cope with any JSON value.
             const auto info = core::jellyfin::parse_server_version(reply);
             const auto* object = reply.if_object();
             // Each step passes a null on: a reply that is no object, or one without Items, leaves
             // a null pointer here.
             const auto* items = object ? object->if_contains("Items") : nullptr;
             std::size_t songs = 0;
             // Only an array is walked. Items of another type counts as no songs, yet still goes
             // to the views reader below.
             if (const auto* array = items ? items->if_array() : nullptr)
                 for (const auto& item : *array) songs += core::jellyfin::parse_jellyfin_item(item) ? 1 : 0;
             // The same Items are read a second time as library views. The second seed is made for
             // this, with a music view and a movies view that has no name.
             const std::size_t views = core::jellyfin::parse_jellyfin_views(items).size();
             // Four bytes of the version are enough to tell releases apart roughly: "10.8.13"
             // becomes "10.8".
             return info.version.value_or("-").substr(0, 4) + " " + std::to_string(std::min<std::size_t>(songs, 4)) +
                    " " + std::to_string(std::min<std::size_t>(views, 4));
         },
         {R"({"Items":[{"Id":"a1b2","Name":"Titre","Album":"Album","AlbumId":"c3","AlbumArtist":"Artiste",)"
          R"("Artists":["Artiste","Invité"],"ArtistItems":[{"Id":"d4","Name":"Artiste"}],"IndexNumber":3,)"
          R"("ParentIndexNumber":1,"ProductionYear":1999,"Genres":["Jazz"],"RunTimeTicks":2150000000,)"
          R"("Container":"flac","Path":"/m/A/03.flac","ImageTags":{"Primary":"e5"},"UserData":{"IsFavorite":true},)"
          R"("MediaSources":[{"Bitrate":1000000,"Size":5242880,"MediaStreams":[{"Type":"Audio","SampleRate":44100,"Channels":2}]}]}],)"
          R"("TotalRecordCount":1,"StartIndex":0})",
          R"({"Items":[{"Id":"v1","Name":"Musique","CollectionType":"music"},{"Id":"v2","CollectionType":"movies"}],"Version":"10.8.13"})"},
         {R"("Items":[)", R"("Id":)", R"("Name":)", R"("RunTimeTicks":)", R"("CollectionType":"music")",
          R"("MediaSources":[)", R"("ImageTags":{)", R"("Version":)", "1e308", "-1", "9223372036854775807", "null",
          "\"\\u0000\"", "\"\\ud800\"", "[", "]", "{", "}", ","}},
        {"podcast_feed",
         [](std::string_view input) {
             // The title, link and other fields of the channel are parsed too, but only the
             // episodes shape the summary.
             const auto feed = core::podcast::parse_rss_feed(input);
             std::string shape = std::to_string(std::min<std::size_t>(feed.episodes.size(), 4));
             for (const auto& episode : feed.episodes) {
                 // Tested before an episode adds its three letters, so the shape can pass 12.
                 // After three episodes it has 1 + 9 = 10 bytes, a fourth makes it 13, and the
                 // loop stops there.
                 if (shape.size() >= 12) break;
                 // Each episode tells whether its date, duration and chapters were read: "dtc" has
                 // all three, "dt-" has no chapters.
                 shape += episode.published_at ? 'd' : '-';
                 shape += episode.duration ? 't' : '-';
                 shape += episode.chapters.empty() ? '-' : 'c';
             }
             return shape;
         },
         {std::string(kRemoteFuzzFeed)},
         {"<item>", "</item>", "<channel>", "</channel>", "<title>", "</title>", "<guid>", "<pubDate>", "</pubDate>",
          "<itunes:duration>", "</itunes:duration>", "<enclosure url=\"", "length=\"", "<psc:chapter start=\"",
          "<![CDATA[", "]]>", "&#x", "&amp;", "&nbsp;", "<p>", "<br/>", "99:99:99", "Mon, 31 Feb 2026 25:61:61 GMT",
          "9223372036854775808", "\""}},
        {"opml",
         [](std::string_view input) {
             // The seed holds a folder without an address, the same feed twice (once padded with
             // spaces), a lowercase attribute in single quotes and an empty address, so the count
             // shows how each of these was treated.
             return std::to_string(std::min<std::size_t>(core::podcast::parse_opml(input).size(), 8));
         },
         {R"(<?xml version="1.0" encoding="UTF-8"?><opml version="2.0"><head><title>Abonnements</title></head><body>)"
          R"(<outline text="Dossier"><outline type="rss" text="A &amp; B" xmlUrl=" http://127.0.0.1/a.xml?x=1&amp;y=2 "/>)"
          R"(<outline xmlurl='http://127.0.0.1/b.xml' htmlUrl="http://127.0.0.1/b"/></outline>)"
          R"(<outline type="rss" xmlUrl="http://127.0.0.1/a.xml?x=1&amp;y=2"/><outline xmlUrl=""/></body></opml>)"},
         {"<outline ", "xmlUrl=\"", "xmlurl='", "\"", "'", "/>", "</outline>", "&amp;", "&#x", "\xE3\x80\x80", ">"}},
    };
}

// A fixture name of its own keeps these tests apart from the other parser suites and lets a filter
// select them alone.
class RemoteParserFuzz : public ::testing::TestWithParam<std::string> {};

// Passes only when the driver reports no finding and no comparison inside a target has added a
// failure.
TEST_P(RemoteParserFuzz, MutatedRepliesEndWithoutFinding) { run_named_target(remote_fuzz_targets(), GetParam()); }

// These names must match those in remote_fuzz_targets; a target added there needs its name here to
// be run.
INSTANTIATE_TEST_SUITE_P(Targets, RemoteParserFuzz, ::testing::Values("didl", "upnp_description", "subsonic_json", "jellyfin_json", "podcast_feed", "opml"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace tavrelo::test::fuzz
