// DIDL-Lite fragments and SOAP answers byte for byte, each document also
// read back by xmllint and python's xml.etree; and the pure records of the
// server: MIME tables, LAN address rules, statuses and album entries.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/dlna_server/audio_mime.hpp"
#include "core/dlna_server/didl.hpp"
#include "core/dlna_server/server_info.hpp"
#include "helper/string/base64.hpp"
#include "platform/net/local_addresses.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {
namespace {

using namespace core::dlna_server;
namespace net = platform::net;

// Base of the links in the expected fragments. It has no slash at its end, since the writer
// continues it with "/media/t1" or "/cover/album:al1".
constexpr std::string_view kDidlBase = "http://192.168.1.2:8200";
// The opening tag as literal text, not asked of the writer, so a change in the order or spacing of
// its namespace declarations fails the byte comparison.
const std::string kOpen =
    "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
    "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">";
// Tail of a protocolInfo value. It begins with its own colon, so the expected text joins it
// straight to the MIME type, as in "http-get:*:audio/flac" + kProto.
const std::string kProto = ":DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000";

// The document read by two independent XML parsers; python answers the
// titles and the res URLs it found.
std::string parse_with_readers(const std::string& document) {
    TempDir dir;
    const auto file = dir / "didl.xml";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before the two readers open it.
    std::ofstream(file, std::ios::binary) << document;
    const auto lint = run_process({"xmllint", "--noout", file.string()});
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns a
    // string.
    EXPECT_EQ(lint.exit_code, 0) << lint.err;
    // Prints one line for each child of the root as "id | title | res URL", with "-" where there
    // is no res, as for containers. ElementTree has undone the escaping by then, so callers
    // compare with the plain text.
    const auto python = run_process(
        {"python3", "-c",
         "import sys,xml.etree.ElementTree as E\n"
         "r=E.parse(sys.argv[1]).getroot()\n"
         "ns={'dc':'http://purl.org/dc/elements/1.1/','d':'urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/'}\n"
         "for e in r: print(e.get('id'),'|',e.find('dc:title',ns).text,'|',"
         "(e.find('d:res',ns).text if e.find('d:res',ns) is not None else '-'))\n",
         file.string()});
    EXPECT_EQ(python.exit_code, 0) << python.err;
    return python.out;
}

// A track with nearly everything set, so that its item shows the optional attributes and elements.
// The album name stays unset, and the expected item accordingly has no upnp:album.
DlnaTrack full_track() {
    DlnaTrack track;
    track.id = "t1";
    // Holds the characters that have to be escaped in element text: the document carries "Rock
    // &amp; &lt;Roll&gt;", and the readers give the title back as it stands here.
    track.title = "Rock & <Roll>";
    track.artist = "AC/DC";
    track.mime_type = "audio/flac";
    // 3725 is 3600 + 2 * 60 + 5, hence duration="1:02:05.000".
    track.duration_secs = 3725;
    track.track_number = 7;
    // Kilobits per second here, while the res attribute counts bytes per second: 320 * 1000 / 8
    // gives bitrate="40000".
    track.bitrate = 320;
    track.sample_rate = 44100;
    track.bits_per_sample = 16;
    track.channels = 2;
    track.size = 123456;
    track.has_cover = true;
    return track;
}

// Sends containers and items through one writer and compares the whole text. The fragments come
// out in the order of the write calls, so reordering the calls means reordering the expected
// string too.
TEST(DidlWriter, FragmentsByteForByte) {
    EXPECT_EQ(kOpen.size(), 209u);
    // A writer that was given nothing still closes its root element, which makes an empty result a
    // complete document.
    EXPECT_EQ(DidlWriter(std::string(kDidlBase)).finish(), kOpen + "</DIDL-Lite>");

    DidlWriter writer{std::string(kDidlBase)};
    writer.write_container("0/lib/1", "0", 3, "Musique & co", "object.container.storageFolder");
    // The path goes into the object id as unpadded base64url, "RDpcTXVzaXF1ZQ" for D:\Musique, so
    // its colon and backslash can't disturb an id whose parts are split by slashes. The title is
    // the plain name.
    writer.write_folder_container(3, "Musique", "D:\\Musique", "0/lib/3/folders");
    // Without an artist both dc:creator and upnp:artist say "Unknown", and the bare year 1999
    // becomes the full date 1999-01-01. The cover profile is left at its default, which the
    // expected art link shows as JPEG_TN.
    DlnaAlbum album{"al1", "Blue", std::nullopt, 1999, 12, true};
    writer.write_album_container(2, album, "0/lib/2/albums");
    writer.write_track_item(full_track(), "0/lib/2/albums/al1");
    // The counterpart of full_track(): what is unset leaves no trace. Size, duration, bitrate,
    // track number and cover vanish from the item instead of appearing as zeros, while the album
    // set below adds its upnp:album.
    DlnaTrack bare;
    bare.id = "t2";
    bare.title = "Bare";
    bare.mime_type = "audio/mpeg";
    bare.album = "Al";
    // The quote in the parent id would end the attribute early, so it has to appear as &quot; both
    // in parentID and in the id derived from it.
    writer.write_track_item(bare, "p\"q");
    // finish() is called on an rvalue and uses the writer up; nothing may be written to it
    // afterwards.
    const std::string document = std::move(writer).finish();
    const std::string expected =
        kOpen +
        "<container id=\"0/lib/1\" parentID=\"0\" childCount=\"3\" restricted=\"1\"><dc:title>Musique &amp; co</dc:title>"
        "<upnp:class>object.container.storageFolder</upnp:class></container>"
        "<container id=\"0/lib/3/folders/RDpcTXVzaXF1ZQ\" parentID=\"0/lib/3/folders\" childCount=\"1\" restricted=\"1\">"
        "<dc:title>Musique</dc:title><upnp:class>object.container.storageFolder</upnp:class></container>"
        "<container id=\"0/lib/2/albums/al1\" parentID=\"0/lib/2/albums\" childCount=\"12\" restricted=\"1\">"
        "<dc:title>Blue</dc:title><upnp:class>object.container.album.musicAlbum</upnp:class>"
        "<dc:creator>Unknown</dc:creator><upnp:artist>Unknown</upnp:artist><dc:date>1999-01-01</dc:date>"
        "<upnp:albumArtURI dlna:profileID=\"JPEG_TN\">http://192.168.1.2:8200/cover/album:al1</upnp:albumArtURI>"
        "</container>"
        "<item id=\"0/lib/2/albums/al1/tracks/t1\" parentID=\"0/lib/2/albums/al1\" restricted=\"1\">"
        "<dc:title>Rock &amp; &lt;Roll&gt;</dc:title><upnp:class>object.item.audioItem.musicTrack</upnp:class>"
        "<dc:creator>AC/DC</dc:creator><upnp:artist>AC/DC</upnp:artist>"
        "<upnp:originalTrackNumber>7</upnp:originalTrackNumber>"
        "<res protocolInfo=\"http-get:*:audio/flac" + kProto + "\" size=\"123456\" duration=\"1:02:05.000\" "
        "bitrate=\"40000\" sampleFrequency=\"44100\" bitsPerSample=\"16\" nrAudioChannels=\"2\">"
        "http://192.168.1.2:8200/media/t1</res>"
        "<upnp:albumArtURI dlna:profileID=\"JPEG_TN\">http://192.168.1.2:8200/cover/track:t1</upnp:albumArtURI></item>"
        "<item id=\"p&quot;q/tracks/t2\" parentID=\"p&quot;q\" restricted=\"1\"><dc:title>Bare</dc:title>"
        "<upnp:class>object.item.audioItem.musicTrack</upnp:class><dc:creator>Unknown</dc:creator>"
        "<upnp:artist>Unknown</upnp:artist><upnp:album>Al</upnp:album>"
        "<res protocolInfo=\"http-get:*:audio/mpeg" + kProto + "\">http://192.168.1.2:8200/media/t2</res></item>"
        "</DIDL-Lite>";
    EXPECT_EQ(document, expected);
    // The same ids and titles after real XML parsing, so the escaping is shown to be reversible
    // and not merely equal to the literal above.
    EXPECT_EQ(parse_with_readers(document),
              "0/lib/1 | Musique & co | -\n"
              "0/lib/3/folders/RDpcTXVzaXF1ZQ | Musique | -\n"
              "0/lib/2/albums/al1 | Blue | -\n"
              "0/lib/2/albums/al1/tracks/t1 | Rock & <Roll> | http://192.168.1.2:8200/media/t1\n"
              "p\"q/tracks/t2 | Bare | http://192.168.1.2:8200/media/t2\n");
}

TEST(DidlWriter, DurationsAndBase64) {
    // Hours are neither padded nor wrapped into days: 360000 seconds are 100 hours,
    // "100:00:00.000", while minutes and seconds keep two digits.
    const std::pair<std::uint32_t, const char*> durations[] = {
        {3725, "1:02:05.000"}, {60, "0:01:00.000"}, {360000, "100:00:00.000"}, {0, "0:00:00.000"}, {59, "0:00:59.000"}};
    for (const auto& [seconds, text] : durations) EXPECT_EQ(didl_duration(seconds), text) << seconds;
    // The URL alphabet without padding. The bytes fb ff split into the six-bit values 62, 63 and
    // 60, written "-", "_" and "8"; the first two are where this alphabet differs from plain
    // base64.
    const std::pair<const char*, const char*> codes[] = {
        {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"D:\\Musique", "RDpcTXVzaXF1ZQ"}, {"\xfb\xff", "-_8"}};
    for (const auto& [bytes, code] : codes) {
        EXPECT_EQ(helper::string::base64url_encode(bytes), code);
        // Decoding can fail, so its result is compared as an optional. The empty code has to
        // decode to an empty string and not to a failure.
        EXPECT_EQ(helper::string::base64url_decode(code), bytes);
    }
    // Refused forms: a padding sign, a lone character that carries six bits and so not even one
    // byte, and the "+" of the ordinary alphabet.
    EXPECT_FALSE(helper::string::base64url_decode("Zm9v="));
    EXPECT_FALSE(helper::string::base64url_decode("Z"));
    EXPECT_FALSE(helper::string::base64url_decode("Zm+v"));
}

TEST(DidlWriter, ManyItemsStayOneWellFormedDocument) {
    DidlWriter writer{std::string(kDidlBase)};
    for (int i = 0; i < 200; ++i) {
        DlnaTrack track = full_track();
        track.id = "t" + std::to_string(i);
        // Quotes, an ampersand and letters outside ASCII in each title, so that an escaping slip
        // in one of the 200 items breaks the parse of the whole document.
        track.title = "Titre \"" + std::to_string(i) + "\" é & ü";
        writer.write_track_item(track, "0/lib/1/albums/x");
    }
    const std::string out = parse_with_readers(std::move(writer).finish());
    // The reader prints one line per object and the titles hold no line break, so 200 line ends
    // mean 200 items.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 200);
    EXPECT_NE(out.find("0/lib/1/albums/x/tracks/t199 | Titre \"199\" é & ü | http://192.168.1.2:8200/media/t199"),
              std::string::npos);
}

TEST(SoapAnswers, BothEnvelopes) {
    // The second argument is placed in the response element as ready markup and is not escaped
    // again: "<Id>1</Id>" appears unchanged in the body.
    const auto ok = soap_response("GetSystemUpdateID", "<Id>1</Id>");
    EXPECT_EQ(ok.status, 200u);
    EXPECT_EQ(ok.header("Content-Type"), "text/xml; charset=\"utf-8\"");
    EXPECT_EQ(ok.body,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n"
              "<s:Body>\n"
              "<u:GetSystemUpdateIDResponse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">\n"
              "<Id>1</Id>\n"
              "</u:GetSystemUpdateIDResponse>\n"
              "</s:Body>\n"
              "</s:Envelope>");
    // A UPnP error travels as a SOAP fault with HTTP status 500. Its own code and text sit inside
    // detail, whereas faultcode and faultstring stay "s:Client" and "UPnPError".
    const auto fault = soap_fault_response(401, "Invalid Action");
    EXPECT_EQ(fault.status, 500u);
    EXPECT_EQ(fault.header("Content-Type"), "text/xml; charset=\"utf-8\"");
    EXPECT_EQ(fault.body,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n"
              "<s:Body>\n<s:Fault>\n<faultcode>s:Client</faultcode>\n<faultstring>UPnPError</faultstring>\n"
              "<detail>\n<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\">\n<errorCode>401</errorCode>\n"
              "<errorDescription>Invalid Action</errorDescription>\n</UPnPError>\n</detail>\n</s:Fault>\n"
              "</s:Body>\n</s:Envelope>");
    TempDir dir;
    std::ofstream(dir / "fault.xml") << fault.body;
    EXPECT_EQ(run_process({"xmllint", "--noout", (dir / "fault.xml").string()}).exit_code, 0);
}

// Two separate tables that deliberately disagree here: m4a is announced as audio/mp4 but served as
// audio/m4a, and aifc is unknown to the first yet audio/aiff in the second. Changing one does not
// change the other.
TEST(MediaTypes, AnnouncedAndServedTables) {
    // Looked up by extension without its dot and without regard to case. An empty or unlisted
    // extension falls back to application/octet-stream.
    const std::pair<const char*, const char*> announced[] = {
        {"FLAC", "audio/flac"}, {"mp3", "audio/mpeg"}, {"m4a", "audio/mp4"}, {"AAC", "audio/mp4"},
        {"dsf", "audio/x-dsd"}, {"DFF", "audio/x-dsd"}, {"ape", "audio/x-ape"}, {"opus", "audio/ogg"},
        {"m4b", "application/octet-stream"}, {"aifc", "application/octet-stream"}, {"", "application/octet-stream"}};
    for (const auto& [extension, type] : announced) EXPECT_EQ(audio_mime_for_extension(extension), type) << extension;
    // Looked up by path, and the last extension counts: "b.c.opus" is audio/ogg. A name such as
    // ".flac" has no extension, so it gets the fallback.
    const std::pair<const char*, const char*> served[] = {
        {"/a/b.m4a", "audio/m4a"},         {"/a/b.DSF", "application/octet-stream"}, {"/a/b.aifc", "audio/aiff"},
        {"/a/b.JPG", "image/jpeg"},        {"/a/.flac", "application/octet-stream"}, {"/a/b.c.opus", "audio/ogg"},
        {"/a/noext", "application/octet-stream"}, {"/a/b.m4v", "video/x-m4v"}};
    for (const auto& [file, type] : served) EXPECT_EQ(served_content_type(file), type) << file;
}

TEST(ServerInfo, LanAddressRules) {
    using A = net::AdapterAddress;
    struct Case {
        std::vector<A> adapters;
        net::Ipv4 expected;
    };
    const Case cases[] = {
        {{{true, {192, 168, 1, 20}}, {false, {10, 0, 0, 5}}}, {192, 168, 1, 20}},
        {{{false, {192, 168, 56, 1}}, {true, {203, 0, 113, 7}}}, {203, 0, 113, 7}},
        {{{true, {203, 0, 113, 7}}, {true, {10, 1, 1, 1}}}, {10, 1, 1, 1}},
        {{{false, {172, 20, 0, 3}}}, {172, 20, 0, 3}},
        // Only public addresses on adapters without a gateway: the first.
        {{{false, {172, 32, 0, 1}}, {false, {198, 51, 100, 9}}}, {172, 32, 0, 1}},
        {{}, {127, 0, 0, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_lan_address(c.adapters), c.expected);
    // Through the test provider of the adapters.
    net::set_test_adapters(std::vector<A>{{true, {127, 0, 0, 1}}});
    EXPECT_EQ(dlna_lan_address(), (net::Ipv4{127, 0, 0, 1}));
    const auto config = build_dlna_server_config("Salon", "u-1", 8200);
    EXPECT_EQ(config.bind_addr, "0.0.0.0");
    const auto running = build_dlna_server_status(config, true);
    EXPECT_EQ(running.url, "http://127.0.0.1:8200");
    EXPECT_EQ(running.friendly_name, "Salon");
    EXPECT_FALSE(build_dlna_server_status(config, false).url);
    // The override is global to the process, so it is taken back here. The checks above are
    // EXPECTs, which don't return early and skip this line.
    net::set_test_adapters(std::nullopt);
}

TEST(ServerInfo, AlbumEntries) {
    // Builds a library row from just the fields whose conversion has edge cases.
    const auto row = [](std::optional<std::int32_t> year, std::int64_t tracks, std::optional<std::string> cover,
                        std::string artist) {
        entity::LibraryAlbum album;
        album.id = "a";
        album.title = "T";
        album.year = year;
        album.total_tracks = tracks;
        album.cover_url = std::move(cover);
        album.artist = std::move(artist);
        return album;
    };
    // A year is kept from 0 to 65535, so -5 and 70000 become none. A track count of -3 becomes 0.
    // Local paths count as a cover, with or without a leading slash, but an https address, an
    // empty string and no value don't. An empty artist becomes none.
    const auto entries = to_dlna_album_entries({row(0, 3, "/c.jpg", "X"), row(-5, -3, "https://c", ""),
                                                row(70000, 0, "", "Y"), row(std::nullopt, 1, "c.jpg", "Z"),
                                                row(65535, 1, std::nullopt, "W")});
    // ASSERT, since the lines below index the five entries; they keep the order of the rows.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].year, 0);
    EXPECT_EQ(entries[0].track_count, 3u);
    EXPECT_TRUE(entries[0].has_cover);
    EXPECT_EQ(entries[0].artist, "X");
    EXPECT_FALSE(entries[1].year);
    EXPECT_EQ(entries[1].track_count, 0u);
    EXPECT_FALSE(entries[1].has_cover);
    EXPECT_FALSE(entries[1].artist);
    EXPECT_FALSE(entries[2].year);
    EXPECT_FALSE(entries[2].has_cover);
    EXPECT_TRUE(entries[3].has_cover);
    EXPECT_EQ(entries[4].year, 65535);
    EXPECT_FALSE(entries[4].has_cover);
}

// A cover is labelled with the profile of its own bytes: a PNG is PNG_TN or
// PNG_LRG by its size, never JPEG_TN, in the album's DIDL-Lite too.
TEST(DidlWriter, ACoverIsLabelledWithItsOwnProfile) {
    TempDir dir;
    auto picture = [&](const std::string& name, const std::string& size) {
        const std::string file = (dir.path() / name).string();
        // Draws a single red frame of the wanted size; ffmpeg picks the image format from the
        // extension of the file name.
        const auto r = run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=" + size, "-frames:v",
                                    "1", "-y", file});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return file;
    };
    const std::string large_png = picture("large.png", "600x600");
    // One side above 160 is enough for PNG_LRG, although the other is only 100. The 160x160
    // picture below is still PNG_TN, so the limit itself belongs to the small profile.
    const std::string wide_png = picture("wide.png", "200x100");
    const std::string small_png = picture("small.png", "160x160");
    const std::string jpeg = picture("cover.jpg", "600x600");
    // A PNG under a JPEG's name is read by its bytes.
    const std::string misnamed = (dir.path() / "png-named.jpg").string();
    std::filesystem::copy_file(large_png, misnamed);
    // The last case has no file behind it: a picture that can't be read is labelled JPEG_TN
    // whatever its name ends with.
    const std::pair<std::string, std::string_view> cases[] = {
        {large_png, "PNG_LRG"}, {wide_png, "PNG_LRG"}, {small_png, "PNG_TN"}, {jpeg, "JPEG_TN"},
        {misnamed, "PNG_LRG"},  {(dir.path() / "gone.png").string(), "JPEG_TN"}};
    for (const auto& [file, profile] : cases) EXPECT_EQ(cover_profile_of(file), profile) << file;

    entity::LibraryAlbum row;
    row.id = "al1";
    row.title = "Blue";
    row.cover_url = large_png;
    // The conversion reads the file named by cover_url and stores its profile in the entry, from
    // where the writer takes it below.
    const auto entries = to_dlna_album_entries({row});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].cover_profile, "PNG_LRG");
    DidlWriter writer{std::string(kDidlBase)};
    writer.write_album_container(2, entries[0], "0/lib/2/albums");
    const std::string didl = std::move(writer).finish();
    EXPECT_NE(didl.find("<upnp:albumArtURI dlna:profileID=\"PNG_LRG\">"), std::string::npos) << didl;
    // The default label must not appear either, which a search for PNG_LRG alone would not show.
    EXPECT_EQ(didl.find("JPEG_TN"), std::string::npos) << didl;
}

}  // namespace
}  // namespace tavrelo::test
