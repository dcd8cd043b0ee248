/*
 * Checks the DLNA client from address to catalogue: guessing the description URL, finding the
 * control URL in the description, reading DIDL containers and items, and walking a server's
 * folders. The parsing tests work on XML text alone. The last two tests run against FakeDlna, a
 * loopback HTTP server that answers Browse requests page by page from a function the test supplies
 * and records them, so a test can check which pages were asked for as well as what came back.
 */
#include "core/dlna_client/client.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/dlna_client/catalog.hpp"
#include "core/dlna_client/didl.hpp"
#include "core/remote/catalogue.hpp"
#include "core/remote/login.hpp"
#include "helper/http/http_client.hpp"
#include "helper/string/md5.hpp"
#include "helper/xml/xml.hpp"
#include "support/loopback_http_server.hpp"
#include "support/remote_checks.hpp"

namespace dlna = tavrelo::core::dlna_client;
namespace remote = tavrelo::core::remote;
namespace http = tavrelo::helper::http;
namespace xml = tavrelo::helper::xml;
using tavrelo::test::LoopbackConnection;
using tavrelo::test::LoopbackHttpServer;
using tavrelo::test::SeenRequest;

using tavrelo::test::failure_of;

namespace {

// Builds a device description with traps before the real answer: a ConnectionManager with a
// control URL of its own, then a ContentDirectory service without one. Only the last service leads
// to `control`. `extra` goes in front of the device element, which is where the tests put a
// URLBase.
std::string description(std::string_view control, std::string_view extra = "") {
    return std::string(R"(<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0">)") + std::string(extra) +
           R"(<device><UDN>uuid:4d696e69-444c-164e-9d41-b827eb0a1c2e</UDN><friendlyName>Salon &amp; Co</friendlyName>
           <modelName>Windows Media Connect compatible (MiniDLNA)</modelName><modelNumber>1.3.0</modelNumber>
           <serviceList><service><serviceType>urn:schemas-upnp-org:service:ConnectionManager:1</serviceType>
           <controlURL>/ctl/ConnectionMgr</controlURL></service>
           <service><serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType></service>
           <service><serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType>
           <controlURL>)" + std::string(control) + R"(</controlURL></service></serviceList></device></root>)";
}

TEST(DlnaClient, DescriptionAddressesWorthTrying) {
    using L = std::vector<std::string>;
    // Spaces and the trailing slash are dropped, and a bare host is tried with three usual file
    // names. An address that already has a path is the only candidate, and "localhost" becomes the
    // numeric loopback address.
    EXPECT_EQ(dlna::description_url_candidates(" nas.lan:8200/ "),
              (L{"http://nas.lan:8200/rootDesc.xml", "http://nas.lan:8200/description.xml",
                 "http://nas.lan:8200/DeviceDescription.xml"}));
    EXPECT_EQ(dlna::description_url_candidates("localhost:8200")[0], "http://127.0.0.1:8200/rootDesc.xml");
    EXPECT_EQ(dlna::description_url_candidates("nas.lan:8200/dev/desc.xml"), (L{"http://nas.lan:8200/dev/desc.xml"}));
    EXPECT_EQ(dlna::description_url_candidates("https://nas.lan/d.xml"), (L{"https://nas.lan/d.xml"}));
}

TEST(DlnaClient, DescriptionsAndTheirControlUrl) {
    const std::string at = "http://10.0.0.5:8200/dev/desc.xml";
    const auto d = dlna::parse_media_server_description(description("ctl/ContentDir"), at);
    ASSERT_TRUE(d);
    // A relative control path without a URLBase hangs from the root of the host, not from the
    // /dev/ folder of the description.
    EXPECT_EQ(d->control_url, "http://10.0.0.5:8200/ctl/ContentDir");
    EXPECT_EQ(d->friendly_name, "Salon & Co");
    EXPECT_EQ(d->model_number, "1.3.0");
    const auto info = dlna::dlna_server_info(*d);
    EXPECT_EQ(info.kind, "DLNA");
    EXPECT_EQ(info.version, "1.3.0");
    EXPECT_EQ(info.name, "Salon & Co");
    EXPECT_EQ(info.device_id, "uuid:4d696e69-444c-164e-9d41-b827eb0a1c2e");

    // A URLBase ending in a slash keeps its last folder, and one without loses it: "cd" gives
    // base/dir/cd or base/cd. A path starting with a slash goes to the host that served the
    // description, even where URLBase names another host. A complete URL is used as it is.
    const std::pair<std::string, std::string> cases[] = {
        {description("/ctl/CD"), "http://10.0.0.5:8200/ctl/CD"},
        {description("cd", "<URLBase>http://10.0.0.5:8200/base/dir/</URLBase>"), "http://10.0.0.5:8200/base/dir/cd"},
        {description("cd", "<URLBase>http://10.0.0.5:8200/base/dir</URLBase>"), "http://10.0.0.5:8200/base/cd"},
        {description("/cd", "<URLBase>http://nas.other:8200/</URLBase>"), "http://10.0.0.5:8200/cd"},
        {description("http://nas.other:9000/cd"), "http://nas.other:9000/cd"},
    };
    for (const auto& [xml_text, control] : cases)
        EXPECT_EQ(dlna::parse_media_server_description(xml_text, at)->control_url, control) << control;

    const auto bare = dlna::parse_media_server_description(
        R"(<root><device><UDN></UDN><modelNumber> </modelNumber><serviceList><service>
           <serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType><controlURL>/c</controlURL>
           </service></serviceList></device></root>)",
        at);
    // Empty and blank elements count as missing: the name gets a default, while version and device
    // id stay unset.
    EXPECT_EQ(bare->friendly_name, "Serveur DLNA");
    EXPECT_FALSE(dlna::dlna_server_info(*bare).version);
    EXPECT_FALSE(dlna::dlna_server_info(*bare).device_id);
    // A description without a ContentDirectory service yields no server at all.
    EXPECT_FALSE(dlna::parse_media_server_description(
        R"(<root><service><serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType><controlURL>/a</controlURL></service></root>)",
        at));
}

TEST(DlnaClient, ContainersOfADidlDocument) {
    const auto list = dlna::parse_didl_containers(
        R"(<DIDL-Lite xmlns:dc="http://purl.org/dc/elements/1.1/"><container id="64" parentID="0" childCount="12">)"
        R"(<dc:title>Music &amp; more</dc:title></container><container parentID="0"><dc:title>no id</dc:title></container>)"
        R"(<container id='a&amp;b' childCount="x"><dc:title><![CDATA[R&B]]></dc:title></container>)"
        R"(<container id="e" childCount="+7"/></DIDL-Lite>)");
    // Four containers go in and three come out, as the one without an id is dropped.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id, "64");
    EXPECT_EQ(list[0].name, "Music & more");
    EXPECT_EQ(list[0].children, 12u);
    EXPECT_EQ(list[1].id, "a&b");
    EXPECT_EQ(list[1].name, "R&B");
    // A child count that is not a number is left unset, and is not read as 0; "+7" is read as 7.
    EXPECT_FALSE(list[1].children);
    EXPECT_EQ(list[2].name, "");
    EXPECT_EQ(list[2].children, 7u);
}

// An audio item with complete resource attributes. `extra` lands between the artist and the
// resource, so a test can add more artists, a track number, a date or a cover.
std::string item(std::string_view id, std::string_view title, std::string_view album, std::string_view url,
                 std::string_view extra = "") {
    return "<item id=\"" + std::string(id) + "\" parentID=\"1\" restricted=\"1\"><dc:title>" + std::string(title) +
           "</dc:title><upnp:class>object.item.audioItem.musicTrack</upnp:class><upnp:album>" + std::string(album) +
           "</upnp:album><upnp:artist>Ann</upnp:artist>" + std::string(extra) +
           "<res size=\"1000\" duration=\"0:03:25.500\" bitrate=\"40000\" sampleFrequency=\"44100\" "
           "nrAudioChannels=\"2\" protocolInfo=\"http-get:*:audio/flac:*\">" +
           std::string(url) + "</res></item>";
}

TEST(DidlItems, ItemsBecomeTracks) {
    const std::string didl =
        "<DIDL-Lite>" +
        item("64$1/%2", "One &amp; Two", "Alb", "http://h:8200/MediaItems/22.flac",
             "<upnp:artist role=\"AlbumArtist\">Band</upnp:artist><upnp:artist role=\"Composer\">C</upnp:artist>"
             "<upnp:artist role=\"PERFORMER\">Bob</upnp:artist><upnp:originalTrackNumber>70000</upnp:originalTrackNumber>"
             "<dc:date>1999-04-01</dc:date><upnp:albumArtURI>http://h:8200/Art/1.jpg</upnp:albumArtURI>") +
        "<item id=\"v\"><upnp:class>object.item.videoItem</upnp:class><res protocolInfo=\"http-get:*:video/mp4:*\">http://h/v.mp4</res></item>"
        "<item id=\"p\"><upnp:class>object.item.audioItem</upnp:class><res protocolInfo=\"http-get:*:image/jpeg:*\">http://h/p.jpg</res></item>"
        "<item id=\"t\"><dc:title></dc:title><upnp:class>object.item.audioItem</upnp:class>"
        "<res protocolInfo=\"http-get:*:audio/mpeg:DLNA.ORG_CI=1\">http://h/t.mp3?x=1</res>"
        "<res protocolInfo=\"http-get:*:audio/L16:*\" bitrate=\"100\" duration=\"3:25\">http://h/stream?id=7</res></item>"
        "</DIDL-Lite>";
    const auto items = xml::xml_element_slices(didl, "item");
    ASSERT_EQ(items.size(), 4u);
    const auto a = dlna::parse_didl_item(items[0], "/Music", "1");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->id, "64$1/%2");
    EXPECT_EQ(a->title, "One & Two");
    // The artist without a role and the performer are joined, in document order. The composer is
    // left out, and the album artist has a field of its own.
    EXPECT_EQ(a->artist, "Ann; Bob");
    EXPECT_EQ(a->album_artist, "Band");
    EXPECT_EQ(a->suffix, "flac");
    // 0:03:25.500 is 3 * 60 + 25.5 seconds.
    EXPECT_EQ(a->duration, 205.5);
    // The attribute counts bytes per second: 40000 * 8 / 1000 = 320 kbit/s.
    EXPECT_EQ(a->bit_rate, 320u);
    // 70000 does not fit in 16 bits, so the track number stops at the largest value that does.
    EXPECT_EQ(a->track, 65535);
    EXPECT_EQ(a->year, 1999);
    EXPECT_EQ(a->size, 1000);
    EXPECT_EQ(a->cover_art, "http://h:8200/Art/1.jpg");
    // The album id is the first 16 hex digits of an MD5 over album artist, a 0x01 separator and
    // album. The literal is split because the A of "Alb" is a hex digit and would otherwise be
    // taken into the \x01 escape.
    EXPECT_EQ(a->album_id, tavrelo::helper::string::md5_hex("Band\x01" "Alb").substr(0, 16));
    // The path is made of the folder, the title and the suffix, not of the server's own URL.
    EXPECT_EQ(a->server_path, "/Music/One & Two.flac");
    // The video item is refused for its class, and the next one because its only resource is an
    // image.
    EXPECT_FALSE(dlna::parse_didl_item(items[1], "/Music", "1"));
    EXPECT_FALSE(dlna::parse_didl_item(items[2], "/Music", "1"));

    // The unconverted resource streams; its URL has no suffix and its type none.
    const auto t = dlna::parse_didl_item(items[3], "/Music", "c9");
    ASSERT_TRUE(t);
    // An empty title falls back to the item's id.
    EXPECT_EQ(t->title, "t");
    EXPECT_FALSE(t->suffix);
    // 100 bytes per second is 0.8 kbit/s, cut down to 0.
    EXPECT_EQ(t->bit_rate, 0u);
    // "3:25" lacks the hours field, so it is not read as a duration.
    EXPECT_FALSE(t->duration);
    EXPECT_EQ(t->server_path, "/Music/t");
    // Without an album, the id is made from the key passed in as the last argument.
    EXPECT_EQ(t->album_id, tavrelo::helper::string::md5_hex("c9").substr(0, 16));
    EXPECT_EQ(dlna::pick_original_didl_res(items[3].inner)->url, "http://h/stream?id=7");
}

// The one-pass reader against one scan per field, on items built to trip a
// reader that finds its fields in one go: each must read exactly the same.
TEST(DidlItems, OnePassReadsWhatAScanPerFieldReads) {
    const std::string audio = "<upnp:class>object.item.audioItem.musicTrack</upnp:class>";
    const std::string flac = "<res protocolInfo=\"http-get:*:audio/flac:*\">http://127.0.0.1:9/a.flac</res>";
    const struct {
        const char* name;
        std::string item;
    } cases[] = {
        {"entities and references",
         "<item id=\"a&amp;b\"><dc:title>Caf&#233; &lt;Live&gt; &amp; &#x1F3B5; &bogus; &#0;</dc:title>" + audio +
             "<upnp:artist>A &quot;B&quot; &apos;C&apos;</upnp:artist><upnp:album> &amp; </upnp:album>"
             "<dc:creator>&#X41;</dc:creator>" + flac + "</item>"},
        {"CDATA and escapes side by side",
         "<item id=\"c\"><dc:title><![CDATA[a <b> &amp;]]> &amp; c</dc:title>" + audio +
             "<upnp:genre><![CDATA[</upnp:genre>]]>Rock</upnp:genre>"
             "<res protocolInfo=\"http-get:*:audio/mpeg:*\"><![CDATA[http://127.0.0.1:9/x.mp3?a=1&b=2]]></res></item>"},
        {"attributes in any order and either quote",
         "<item restricted='1' parentID=\"p\" id='i7'>" + audio +
             "<res size='12' duration=\"0:01:00\" protocolInfo='http-get:*:audio/x-flac:*' bitrate=\"16000\""
             " nrAudioChannels='2'\n sampleFrequency=\"48000\" bitsPerSample=\"24\">http://127.0.0.1:9/s?id=1</res>"
             "<dc:title>T</dc:title></item>"},
        {"nested res and nested same names",
         "<item id=\"n\">" + audio +
             "<res protocolInfo=\"http-get:*:audio/flac:DLNA.ORG_CI=1\">http://127.0.0.1:9/conv.flac<res protocolInfo=\"x\">in"
             "</res></res><res protocolInfo=\"http-get:*:*:*\">http://127.0.0.1:9/orig.ogg</res>"
             "<dc:title>outer<dc:title>inner</dc:title>tail</dc:title><desc><upnp:album>in desc</upnp:album></desc>"
             "<upnp:album>second</upnp:album></item>"},
        {"artists by role",
         "<item id=\"r\">" + audio + flac +
             "<upnp:artist role=\"Composer\">C</upnp:artist><upnp:artist role='albumartist'>AA</upnp:artist>"
             "<upnp:artist>  </upnp:artist><upnp:artist role=\"Performer\">P</upnp:artist><upnp:artist>Q</upnp:artist>"
             "<upnp:albumArtist>ignored</upnp:albumArtist><dc:creator>ignored</dc:creator></item>"},
        {"missing fields",
         "<item id=\"m\">" + audio + flac + "<upnp:album/><dc:title/><dc:date>19</dc:date></item>"},
        {"no class", "<item id=\"x\">" + flac + "</item>"},
        {"no id", "<item>" + audio + flac + "</item>"},
        {"no audio res", "<item id=\"y\">" + audio + "<res protocolInfo=\"http-get:*:image/png:*\">http://127.0.0.1:9/p.png</res></item>"},
        {"comments, instructions, stray end tags",
         "<item id=\"z\"><!-- <dc:title>not this</dc:title> --></dc:title><?pi <upnp:album>no</upnp:album>?>" + audio +
             "<dc:title>Yes</dc:title><upnp:albumArtURI dlna:profileID=\"JPEG_TN\">http://127.0.0.1:9/art</upnp:albumArtURI>"
             "<upnp:originalTrackNumber> 7 </upnp:originalTrackNumber><upnp:originalDiscNumber>-1</upnp:originalDiscNumber>"
             "<dc:date>+2001-02</dc:date>" + flac + "</item>"},
        {"escaped attribute values",
         "<item id=\"e&#49;\">" + audio +
             "<res protocolInfo=\"http-get:*:audio/x-flac:DLNA.ORG_CI&#61;1\">http://127.0.0.1:9/conv</res>"
             "<res protocolInfo=\"http-get:*:audio&#47;FLAC:*\" size=\"1&#50;\" bitrate=\"&#49;6000\""
             " duration=\"0:0&#49;:00\" bitsPerSample=' 24 ' sampleFrequency=\"4.8e4\" nrAudioChannels=\"inf\">"
             "http://127.0.0.1:9/s?id=1&amp;x=2</res><dc:date>-123-01</dc:date><upnp:originalDiscNumber>2.9</upnp:originalDiscNumber></item>"},
        {"names that begin like another",
         "<item id=\"w\">" + audio + flac +
             "<upnp:albumArtist>AB</upnp:albumArtist><upnp:albumArtURI>http://127.0.0.1:9/c</upnp:albumArtURI>"
             "<upnp:albums>no</upnp:albums><upnp:album>Real</upnp:album><classes>no</classes></item>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string didl = "<DIDL-Lite>" + c.item + "</DIDL-Lite>";
        const auto items = xml::xml_element_slices(didl, "item");
        ASSERT_EQ(items.size(), 1u);
        std::string url;
        const auto song = dlna::parse_didl_item(items[0], "/M", "k", &url);
        // The whole track is compared, including the cases where both readers must refuse the
        // item. The URL handed out through the last argument has to agree with the resource
        // picker, but is looked at only when there is a track.
        EXPECT_EQ(song, dlna::parse_didl_item_field_by_field(items[0], "/M", "k"));
        if (song) EXPECT_EQ(url, dlna::pick_original_didl_res(items[0].inner)->url);
    }
    // A few of the readings spelled out, so that both cannot be wrong alike.
    const auto read = [&](std::size_t i) {
        // Cases are found by their place in the table above, so a new case belongs at the end or
        // the indices below must be changed.
        const std::string didl = "<DIDL-Lite>" + cases[i].item + "</DIDL-Lite>";
        return dlna::parse_didl_item(xml::xml_element_slices(didl, "item")[0], "/M", "k");
    };
    // Known entities and character references are decoded. An unknown name and the code point 0
    // stay as they were written.
    EXPECT_EQ(read(0)->title, "Caf\u00e9 <Live> & \U0001F3B5 &bogus; &#0;");
    EXPECT_EQ(read(0)->artist, "A \"B\" 'C'");
    // Inside CDATA "&amp;" is plain text and stays; the one outside it is decoded to "&".
    EXPECT_EQ(read(1)->title, "a <b> &amp; & c");
    EXPECT_EQ(read(2)->sampling_rate, 48000u);
    EXPECT_EQ(read(2)->bit_depth, 24u);
    EXPECT_EQ(read(3)->album, "in desc");  // the first album anywhere in the item, as ever
    // The first resource is marked as converted (CI=1) and passed over. The second names no media
    // type, so the suffix comes from the .ogg in its URL.
    EXPECT_EQ(read(3)->suffix, "ogg");
    // The composer and the blank artist drop out. Once artists are given, dc:creator is not used.
    EXPECT_EQ(read(4)->artist, "P; Q");
    // Role names match in either case. The separate albumArtist element is ignored here, as the
    // role has already supplied a value.
    EXPECT_EQ(read(4)->album_artist, "AA");
    // Cases 6 to 8 each lack one thing a track needs: a class, an id or an audio resource.
    EXPECT_FALSE(read(6));
    EXPECT_FALSE(read(7));
    EXPECT_FALSE(read(8));
    EXPECT_EQ(read(5)->title, "m");
    // Titles and albums inside comments and processing instructions are not fields, and a stray
    // end tag does not stop the reading.
    EXPECT_EQ(read(9)->title, "Yes");
    EXPECT_EQ(read(9)->track, 7u);
    // albumArtist, albumArtURI and albums all begin like album, so names have to be compared
    // whole.
    EXPECT_EQ(read(11)->album, "Real");
    // Entities in attribute values read as their letters: the converted
    // resource is passed over for the original, whose type gives the suffix.
    const auto escaped = read(10);
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->id, "e1");
    EXPECT_EQ(escaped->suffix, "flac");
    EXPECT_EQ(escaped->size, 12);
    // "&#49;6000" is decoded to 16000 bytes per second, which makes 128 kbit/s.
    EXPECT_EQ(escaped->bit_rate, 128u);
    EXPECT_EQ(escaped->duration, 60.0);
    EXPECT_EQ(escaped->bit_depth, 24u);
    // Numbers may be written with an exponent: 4.8e4 is 48000.
    EXPECT_EQ(escaped->sampling_rate, 48000u);
    // An infinite value stops at the largest the field can hold.
    EXPECT_EQ(escaped->channels, std::numeric_limits<std::uint32_t>::max());
    // The leading minus belongs to the year, and the next one ends it.
    EXPECT_EQ(escaped->year, -123);
    // A fraction is cut off, not rounded: 2.9 gives 2.
    EXPECT_EQ(escaped->disc, 2u);
    const std::string didl = "<DIDL-Lite>" + cases[10].item + "</DIDL-Lite>";
    EXPECT_EQ(dlna::pick_original_didl_res(didl)->url, "http://127.0.0.1:9/s?id=1&x=2");
}

// A ContentDirectory server of the test's own: `children(id)` lists each
// container's entries; pages are served from StartingIndex.
struct FakeDlna {
    std::function<std::vector<std::string>(const std::string&)> children;
    // When false the server reports 0 matches, so a client has to find the end by itself.
    bool report_total = true;
    // When true each request is answered from the first entry, like a server that cannot page.
    bool ignore_index = false;
    // Filled by the server's handler under the mutex. Metadata requests are recorded here as well
    // as listings.
    std::vector<std::pair<std::string, std::uint32_t>> browses;  // object id, starting index
    std::mutex mutex;

    static std::string arg(const std::string& body, std::string_view name) {
        return xml::xml_first_text(body, name).value_or("");
    }

    // Declared last because its handler uses the members above: they exist before the server
    // starts and outlive it. The handler answers the description and one exact SOAP action, and
    // anything else gets a 404, so a wrong header or control URL fails the test.
    LoopbackHttpServer server{[this](const SeenRequest& r, LoopbackConnection& c) {
        if (r.method == "GET" && r.target == "/rootDesc.xml") return c.respond(200, description("/ctl/ContentDir"));
        if (r.method != "POST" || r.target != "/ctl/ContentDir" ||
            r.headers.at("soapaction") != "\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"")
            return c.respond(404, "");
        const std::string id = arg(r.body, "ObjectID");
        const std::uint32_t start = ignore_index ? 0 : static_cast<std::uint32_t>(std::stoul(arg(r.body, "StartingIndex")));
        const std::uint32_t count = static_cast<std::uint32_t>(std::stoul(arg(r.body, "RequestedCount")));
        {
            std::lock_guard lock(mutex);
            browses.emplace_back(id, start);
        }
        std::vector<std::string> entries;
        // Metadata describes the object itself and does not list its children, so `children` is
        // not asked. The "Root" title it returns shows up later in the walk's paths.
        if (arg(r.body, "BrowseFlag") == "BrowseMetadata")
            entries = {"<container id=\"" + id + "\"><dc:title>Root " + id + "</dc:title></container>"};
        else
            entries = children(id);
        std::string didl = "<DIDL-Lite xmlns:dc=\"http://purl.org/dc/elements/1.1/\">";
        std::uint32_t returned = 0;
        // Ends at the end of the list or when the page is full, and `returned` then holds the
        // number actually sent.
        for (std::uint32_t i = start; i < entries.size() && returned < count; ++i, ++returned) didl += entries[i];
        didl += "</DIDL-Lite>";
        // The DIDL document travels as text inside Result, so it is escaped once more.
        c.respond(200, "<?xml version=\"1.0\"?><s:Envelope><s:Body><u:BrowseResponse><Result>" + xml::xml_escape(didl) +
                           "</Result><NumberReturned>" + std::to_string(returned) + "</NumberReturned><TotalMatches>" +
                           std::to_string(report_total ? entries.size() : 0) + "</TotalMatches></u:BrowseResponse></s:Body></s:Envelope>");
    }};
    std::string description_url() const { return server.url("/rootDesc.xml"); }
};

std::string container(const std::string& id, const std::string& title) {
    return "<container id=\"" + id + "\"><dc:title>" + title + "</dc:title></container>";
}

TEST(DlnaClient, LoginFoldersAndPaging) {
    // Control URLs already found are kept beyond a single test, so they are dropped before a new
    // server starts.
    dlna::forget_control_urls_for_tests();
    FakeDlna fake;
    fake.children = [](const std::string& id) {
        std::vector<std::string> out;
        // 451 entries in all. The one track at the end must not appear among the folders.
        if (id == "0") {
            for (int i = 0; i < 450; ++i) out.push_back(container("c" + std::to_string(i), "C" + std::to_string(i)));
            out.push_back(item("root-track", "T", "A", "http://127.0.0.1:9/t.flac"));
        }
        return out;
    };
    const auto& shared = http::shared_http_client();
    const auto login = remote::login_media_server(
        shared, {remote::ServerKind::Dlna, fake.server.base(), "", std::nullopt, std::nullopt});
    // Only the server's base address was given; the login found the description under the first
    // usual file name.
    EXPECT_EQ(std::get<remote::DlnaClient>(login.client).description_url, fake.description_url());
    EXPECT_EQ(login.info.name, "Salon & Co");
    // A description address copied with a fragment is used without it.
    const auto with_fragment = remote::login_media_server(
        shared, {remote::ServerKind::Dlna, fake.description_url() + "#x", "", std::nullopt, std::nullopt});
    EXPECT_EQ(std::get<remote::DlnaClient>(with_fragment.client).description_url, fake.description_url());
    const auto folders = remote::list_remote_music_folders(shared, login.client);
    ASSERT_EQ(folders.size(), 450u);
    EXPECT_EQ(folders[449].name, "C449");
    std::vector<std::uint32_t> starts;
    for (const auto& [id, start] : fake.browses) starts.push_back(start);
    // Pages of 200. The third brings the count to the reported 451, so no fourth request follows.
    // The list also shows that the two logins above did no browsing.
    EXPECT_EQ(starts, (std::vector<std::uint32_t>{0, 200, 400}));

    fake.report_total = false;
    fake.browses.clear();
    // Without a total the short third page is no proof of the end, so a fourth request is made.
    // The result holds the 450 containers and not the track.
    EXPECT_EQ(dlna::dlna_browse_all(shared, fake.description_url(), "0").size(), 450u);
    EXPECT_EQ(fake.browses.size(), 4u);  // on to the empty page

    fake.ignore_index = true;  // the same page forever: it ends anyway
    fake.browses.clear();
    // The second page only repeats known entries, so the loop stops there, and the repeats are not
    // added to the result.
    EXPECT_EQ(dlna::dlna_browse_all(shared, fake.description_url(), "0").size(), 200u);
    EXPECT_EQ(fake.browses.size(), 2u);

    const std::string gone = failure_of([&] {
        dlna::fetch_media_server_description(shared, fake.server.url("/missing.xml"));
    });
    EXPECT_EQ(gone, "serveur : HTTP 404");
}

TEST(DlnaClient, WalkIsDepthFirstOnceAndBounded) {
    dlna::forget_control_urls_for_tests();
    FakeDlna fake;
    // 0 -> a, b; a -> 250 tracks (two pages) and loop back to 0; b -> a again
    // and a chain 40 deep; tracks "dup" listed in a and b.
    fake.children = [](const std::string& id) {
        std::vector<std::string> out;
        // Both a and b lead back to folders already on the way, so a walk without a memory of
        // visited ids would not end.
        if (id == "0") out = {container("a", "A"), container("b", "B")};
        if (id == "a") {
            for (int i = 0; i < 250; ++i)
                out.push_back(item("a" + std::to_string(i), "T" + std::to_string(i), "Alb", "http://127.0.0.1:9/" + std::to_string(i) + ".mp3"));
            // Comes after the 250 tracks, so with "dup" there are 252 entries and the folder takes
            // two pages. The loop and the second track are seen only if the second page is
            // fetched.
            out.push_back(container("0", "loop"));
            out.push_back(item("dup", "Dup", "Alb", "http://127.0.0.1:9/d.mp3"));
        }
        // b also lists a1 again as servers' virtual views do: under an id of
        // its own with the same resource, and as a reference to it.
        if (id == "b")
            out = {container("a", "A again"), item("dup", "Dup", "Alb", "http://127.0.0.1:9/d.mp3"),
                   item("b$1", "T1", "Alb", "http://127.0.0.1:9/1.mp3"),
                   "<item id=\"b$2\" refID=\"a2\" restricted=\"1\"><dc:title>T2</dc:title><upnp:class>"
                   "object.item.audioItem.musicTrack</upnp:class><res protocolInfo=\"http-get:*:audio/mpeg:*\">"
                   "http://127.0.0.1:9/2.mp3?view=b</res></item>",
                   container("d1", "D1")};
        // Each folder leads to one a level deeper, without end on the server's side, so it is the
        // walk's own depth limit that stops it.
        if (id.starts_with("d")) {
            const int depth = std::stoi(id.substr(1));
            out = {container("d" + std::to_string(depth + 1), "D"),
                   item("deep" + std::to_string(depth), "Deep", "X", "http://127.0.0.1:9/d" + std::to_string(depth) + ".flac")};
        }
        return out;
    };
    const auto& shared = http::shared_http_client();
    const remote::DlnaClient client{fake.description_url()};
    std::uint64_t reported = 0;
    const auto songs = remote::fetch_remote_catalogue_page(shared, client, "0", [&](const auto& e) {
        // Each report overwrites the one before, leaving the last count to be compared with the
        // result.
        reported = std::get<tavrelo::entity::ImportListed>(e).found;
    });
    // 250 + dup from a, then the chain d1..d31 (depth 2 to 32) from b; b's
    // own views of a1 and a2 are not tracks of their own.
    ASSERT_EQ(songs.size(), 251u + 31u);
    EXPECT_EQ(reported, songs.size());
    EXPECT_EQ(songs[0].id, "a0");
    // "Root 0" is the title from the metadata request for the start folder, and "A" is the title
    // of the container below it.
    EXPECT_EQ(songs[0].server_path, "Root 0/A/T0.mp3");
    // The root is depth 0 and b is depth 1, which puts d31 at depth 32, the deepest folder read.
    // Its track comes last because a is walked to its end before b.
    EXPECT_EQ(songs.back().id, "deep31");
    std::size_t browses_of_a = 0;
    for (const auto& [id, start] : fake.browses)
        if (id == "a") ++browses_of_a;
    // Two requests are the two pages of a single visit, so the second mention of a, inside b,
    // caused none.
    EXPECT_EQ(browses_of_a, 2u);
}

}  // namespace
