// The media server's SOAP control endpoint and its description documents,
// through the real server on a loopback socket over a real catalogue:
// envelopes and faults, Browse arguments, the base URL of the links, the
// body refusals, and the documents compared byte for byte with fixtures
// and checked by xmllint.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/dlna_server/control.hpp"
#include "core/dlna_server/descriptions.hpp"
#include "core/dlna_server/document_routes.hpp"
#include "core/network_player/discovery.hpp"
#include "core/network_player/upnp_control.hpp"
#include "dlna_catalogue.hpp"
#include "helper/task/runtime.hpp"
#include "helper/xml/document.hpp"
#include "helper/xml/xml.hpp"
#include "platform/net/local_addresses.hpp"
#include "support/http_probe.hpp"
#include "support/log_capture.hpp"
#include "support/net_namespace.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {
namespace {

namespace fs = std::filesystem;
namespace http_server = helper::http_server;
using namespace core::dlna_server;

// Start of the expected answers and of the requests sent, so both use one envelope. It is a plain
// pointer, and callers wrap it in std::string before joining text to it.
constexpr const char* kEnvelopeHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n<s:Body>\n";

// The full text of a fault as the server has to send it. The description is inserted unescaped, so
// pass it only text without markup characters.
std::string fault_envelope(int code, const std::string& description) {
    return std::string(kEnvelopeHead) +
           "<s:Fault>\n<faultcode>s:Client</faultcode>\n<faultstring>UPnPError</faultstring>\n<detail>\n"
           "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\">\n<errorCode>" + std::to_string(code) +
           "</errorCode>\n<errorDescription>" + description +
           "</errorDescription>\n</UPnPError>\n</detail>\n</s:Fault>\n</s:Body>\n</s:Envelope>";
}

// Wraps ready-made argument elements in a Browse request. They go in as raw XML, which lets the
// tests send malformed numbers, prefixes and attributes; an empty string gives a Browse without
// arguments.
std::string browse_body(const std::string& arguments) {
    return std::string(kEnvelopeHead) +
           "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">" + arguments +
           "</u:Browse>\n</s:Body>\n</s:Envelope>";
}

// The parts of a Browse answer, read with a real XML parser.
struct BrowseAnswer {
    std::string result;  // the DIDL-Lite, decoded once
    // Kept as text and not converted, so a stray space or sign in the answer fails a comparison.
    std::string number_returned, total_matches, update_id;
    std::vector<std::string> ids;  // of the DIDL objects
    // The res addresses in document order. Containers have none and add nothing, so this list can
    // be shorter than ids and the two don't match by position.
    std::vector<std::string> media;
};

// Parses twice: first the SOAP envelope, then the text of Result, which is a document of its own.
// The first pass undoes the outer escaping, the second the inner one.
BrowseAnswer read_browse(const std::string& envelope) {
    BrowseAnswer out;
    pugi::xml_document doc;
    const auto fault = helper::xml::parse_document(envelope, doc);
    // parse_document returns something that tests true when parsing failed, hence EXPECT_FALSE for
    // success.
    EXPECT_FALSE(fault) << envelope;
    const pugi::xml_node response = doc.child("s:Envelope").child("s:Body").child("u:BrowseResponse");
    // A missing node in pugixml reads as an empty one, so a fault envelope would only leave the
    // fields below blank. This check makes such an answer fail visibly.
    EXPECT_STREQ(response.attribute("xmlns:u").value(), "urn:schemas-upnp-org:service:ContentDirectory:1");
    out.result = response.child("Result").text().get();
    out.number_returned = response.child("NumberReturned").text().get();
    out.total_matches = response.child("TotalMatches").text().get();
    out.update_id = response.child("UpdateID").text().get();
    pugi::xml_document didl;
    EXPECT_FALSE(helper::xml::parse_document(out.result, didl)) << out.result;
    for (const pugi::xml_node node : didl.child("DIDL-Lite").children()) {
        out.ids.push_back(node.attribute("id").value());
        // Testing the node skips objects without a res instead of storing an empty address for
        // them.
        if (const auto res = node.child("res")) out.media.push_back(res.text().get());
    }
    return out;
}

// Calls the control handler directly, without a socket, over a catalogue with one library, one
// album and two tracks. Each test gets its own database file and state.
class DlnaControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Rows come after those they refer to. Library 7 gets no library_dirs row, so every folder
        // path lies outside it, which the failing Browse relies on. The first title holds
        // characters that need escaping at two levels.
        cat.exec("INSERT INTO library (id, profil_id, name) VALUES (7, 1, 'Musique');"
                 "INSERT INTO artists (id, name, name_normalized, sort_name) VALUES ('ar', 'A', 'a', 'A');"
                 "INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized, album_dir) "
                 "VALUES ('al', 7, 'ar', 'Al', 'al', '/al');"
                 "INSERT INTO library_files (id, library_id, path, filename, extension) VALUES "
                 "('f1', 7, '/m/1.flac', '1.flac', 'flac'), ('f2', 7, '/m/2.flac', '2.flac', 'flac');"
                 "INSERT INTO library_tracks (id, library_id, file_id, library_album_id, title, title_normalized, "
                 "track_number) VALUES ('t1', 7, 'f1', 'al', 'x<y & z>', 'one', 1), ('t2', 7, 'f2', 'al', 'T', 't', 2);");
        // Nothing listens on this port here; it matters because links without a port of their own
        // take it.
        state.config = std::make_shared<DlnaServerConfig>(build_dlna_server_config("Tavrelo", "u-1", 8200));
        state.provider = tavrelo::service::dlna::make_library_provider(cat.pool());
        // Set by hand, so the links don't depend on the addresses of the machine that runs the
        // test.
        state.lan_ip = platform::net::Ipv4{10, 0, 0, 5};
    }

    // Leaving out the action or host sends no such header, which is a different case from sending
    // an empty one. The peer is not set, so the requests made here count as one client for the
    // limit on log warnings.
    http_server::Response post(const std::string& service, std::optional<std::string> action, std::string body,
                        std::optional<std::string> host = std::nullopt) {
        http_server::Request request;
        request.method = "POST";
        request.path = "/control/" + service;
        if (action) request.headers.emplace_back("soapaction", *action);
        if (host) request.headers.emplace_back("Host", *host);
        request.body = std::move(body);
        // The service is handed over as an argument, as a router would do after taking it from the
        // path; the path itself shows up in the log line.
        return handle_dlna_control(state, service, request);
    }

    // Declared before the state, so it is destroyed after it: the provider lets go of the pool
    // before the catalogue and its folder disappear.
    DlnaCatalogue cat;
    DlnaHttpState state;
};

// Runs the dispatch from service and SOAPAction to an answer, then pins a few whole bodies.
TEST_F(DlnaControlTest, ServicesActionsAndFaults) {
    const std::string cd = "urn:schemas-upnp-org:service:ContentDirectory:1";
    const std::string cm = "urn:schemas-upnp-org:service:ConnectionManager:1";
    struct Case {
        std::string service;
        std::optional<std::string> action;
        unsigned status;
        std::string expected;  // the response element, or the fault's code and text
    };
    // What stands before the "#" isn't compared: a full URN, "x", quotes or nothing at all pass. A
    // control byte or a byte outside ASCII in the header leads to Invalid Action even though the
    // name is there. Service names are case-sensitive, and an unknown one has the same code 401
    // with another text.
    const Case cases[] = {
        {"ConnectionManager", "\"" + cm + "#GetProtocolInfo\"", 200, "GetProtocolInfo " + cm},
        {"ConnectionManager", cm + "#GetCurrentConnectionIDs", 200, "GetCurrentConnectionIDs " + cm},
        {"ConnectionManager", "\"\"#GetCurrentConnectionInfo\"", 200, "GetCurrentConnectionInfo " + cm},
        {"ContentDirectory", cd + "#GetSystemUpdateID", 200, "GetSystemUpdateID " + cd},
        {"ContentDirectory", "x#GetSearchCapabilities", 200, "GetSearchCapabilities " + cd},
        {"ContentDirectory", "#GetSortCapabilities", 200, "GetSortCapabilities " + cd},
        {"ContentDirectory", "\"" + cd + "#Browse\"", 200, "Browse " + cd},
        {"ContentDirectory", cd + "#BrowseAll", 200, "Browse " + cd},  // contained, not a suffix
        {"ContentDirectory", cd + "#Browse\x01", 500, "401 Invalid Action"},
        {"ContentDirectory", cd + "#Browse\xc3\xa9", 500, "401 Invalid Action"},
        {"ContentDirectory", cm + "#GetProtocolInfo", 500, "401 Invalid Action"},  // the path chooses
        {"ConnectionManager", std::nullopt, 500, "401 Invalid Action"},
        {"ConnectionManager", "", 500, "401 Invalid Action"},
        {"ConnectionManager", cd + "#Browse", 500, "401 Invalid Action"},
        {"contentdirectory", cd + "#Browse", 500, "401 Unknown service"},
        {"AVTransport", cd + "#Browse", 500, "401 Unknown service"},
    };
    for (const auto& c : cases) {
        // The same Browse body goes with each action, since the header and the service decide what
        // is answered, not the element in the body.
        const auto answer = post(c.service, c.action, browse_body(""));
        const std::string label = c.service + " " + c.action.value_or("(none)");
        EXPECT_EQ(answer.status, c.status) << label;
        // Exactly one header is expected, and ASSERT protects the indexing just below.
        ASSERT_EQ(answer.headers.size(), 1u) << label;
        EXPECT_EQ(answer.headers[0].first, "Content-Type");
        EXPECT_EQ(answer.headers[0].second, "text/xml; charset=\"utf-8\"");
        pugi::xml_document doc;
        ASSERT_FALSE(helper::xml::parse_document(answer.body, doc)) << answer.body;
        const pugi::xml_node body = doc.child("s:Envelope").child("s:Body");
        if (c.status == 200) {
            const pugi::xml_node response = body.first_child();
            // Splits the expected text at its first space and puts "Response" between the halves:
            // "Browse urn:..." turns into "u:BrowseResponse urn:...", which checks the element
            // name and its namespace together.
            EXPECT_EQ(std::string(response.name()) + " " + response.attribute("xmlns:u").value(),
                      "u:" + c.expected.substr(0, c.expected.find(' ')) + "Response" +
                          c.expected.substr(c.expected.find(' ')))
                << label;
        } else {
            // The first three characters are the code and the text starts at index 4: "401 Unknown
            // service" gives 401 and "Unknown service".
            const std::string code = c.expected.substr(0, 3);
            EXPECT_EQ(answer.body, fault_envelope(std::stoi(code), c.expected.substr(4))) << label;
        }
    }
    // Two whole envelopes byte for byte.
    EXPECT_EQ(post("ConnectionManager", "#GetProtocolInfo", "").body,
              std::string(kEnvelopeHead) + "<u:GetProtocolInfoResponse xmlns:u=\"" + cm +
                  "\">\n<Source>http-get:*:audio/mpeg:*,http-get:*:audio/flac:*,http-get:*:audio/wav:*,"
                  "http-get:*:audio/aiff:*,http-get:*:audio/mp4:*,http-get:*:audio/ogg:*</Source><Sink></Sink>\n"
                  "</u:GetProtocolInfoResponse>\n</s:Body>\n</s:Envelope>");
    // An empty body is accepted for the actions that take no arguments.
    EXPECT_EQ(post("ContentDirectory", "#GetSystemUpdateID", "").body,
              std::string(kEnvelopeHead) + "<u:GetSystemUpdateIDResponse xmlns:u=\"" + cd +
                  "\">\n<Id>1</Id>\n</u:GetSystemUpdateIDResponse>\n</s:Body>\n</s:Envelope>");
    // Only the values are pinned here: the ids that don't apply are -1, and the text fields with
    // nothing to tell are empty elements, not absent ones.
    EXPECT_NE(post("ConnectionManager", "#GetCurrentConnectionInfo", "")
                  .body.find("<RcsID>-1</RcsID><AVTransportID>-1</AVTransportID><ProtocolInfo></ProtocolInfo>"
                             "<PeerConnectionManager></PeerConnectionManager><PeerConnectionID>-1</PeerConnectionID>"
                             "<Direction>Output</Direction><Status>OK</Status>"),
              std::string::npos);
}

// Missing or unreadable Browse arguments don't cause a fault; they fall back to a default. Only an
// object id that names nothing does.
TEST_F(DlnaControlTest, BrowseArgumentsAndTheirDefaults) {
    // Sends raw argument markup and returns the parsed answer. The status is checked in here, so a
    // case that turns into a fault shows its arguments and body.
    const auto browse = [&](const std::string& arguments) {
        const auto answer = post("ContentDirectory", "#Browse", browse_body(arguments));
        EXPECT_EQ(answer.status, 200u) << arguments << answer.body;
        return read_browse(answer.body);
    };
    // No argument at all: the root's children from 0, no limit.
    const auto root = browse("");
    // The root lists the three sections of library 7 directly, with no container for the library
    // in between.
    EXPECT_EQ(root.ids, (std::vector<std::string>{"0/lib/7/artists", "0/lib/7/albums", "0/lib/7/folders"}));
    EXPECT_EQ(root.number_returned, "3");
    EXPECT_EQ(root.total_matches, "3");
    EXPECT_EQ(root.update_id, "1");

    struct Case {
        std::string arguments;
        std::vector<std::string> ids;
    };
    const std::string album = "<ObjectID>0/lib/7/albums/al</ObjectID>";
    // A track's id is its parent's id followed by "/tracks/" and the track's own id.
    const std::string t1 = "0/lib/7/albums/al/tracks/t1", t2 = "0/lib/7/albums/al/tracks/t2";
    // Numbers may have spaces around them and one plus sign. Anything else reads as if absent: -1,
    // "1x", an empty value and 4294967296, which is one too many for 32 bits, start at 0.
    // 4294967295 still fits and starts past the end, giving an empty page. "++1" as a count means
    // no limit. The flag is case-sensitive, so "browsemetadata" lists children. An ObjectID that
    // is present but empty stays empty and is not replaced by the root's id.
    const Case cases[] = {
        {album, {t1, t2}},
        {album + "<StartingIndex> 1 </StartingIndex>", {t2}},
        {album + "<StartingIndex>+1</StartingIndex>", {t2}},
        {album + "<StartingIndex>-1</StartingIndex>", {t1, t2}},
        {album + "<StartingIndex>1x</StartingIndex>", {t1, t2}},
        {album + "<StartingIndex></StartingIndex>", {t1, t2}},
        {album + "<StartingIndex>4294967296</StartingIndex>", {t1, t2}},
        {album + "<StartingIndex>4294967295</StartingIndex>", {}},
        {album + "<RequestedCount>1</RequestedCount>", {t1}},
        {album + "<RequestedCount>++1</RequestedCount>", {t1, t2}},
        {album + "<BrowseFlag>browsemetadata</BrowseFlag>", {t1, t2}},
        {album + "<BrowseFlag>BrowseMetadata</BrowseFlag>", {"0/lib/7/albums/al"}},
        // Attributes or a prefix hide an argument: its default applies.
        {"<ObjectID xsi:type=\"string\">0/lib/7/albums/al</ObjectID>", {"0/lib/7/artists", "0/lib/7/albums", "0/lib/7/folders"}},
        {"<u:ObjectID>0/lib/7/albums/al</u:ObjectID>", {"0/lib/7/artists", "0/lib/7/albums", "0/lib/7/folders"}},
        {"<ObjectID></ObjectID><BrowseFlag>BrowseMetadata</BrowseFlag>", {""}},
    };
    for (const auto& c : cases) EXPECT_EQ(browse(c.arguments).ids, c.ids) << c.arguments;
    // An id that names nothing (entities reach the tree still encoded) is
    // UPnP error 701.
    for (const std::string arguments : {"<ObjectID>a&amp;b</ObjectID><BrowseFlag>BrowseMetadata</BrowseFlag>",
                                        "<ObjectID>0/lib/7/</ObjectID>", "<ObjectID>0/lib/99</ObjectID>"}) {
        // The three ids fail for different reasons: one has no meaning in the tree, one ends in an
        // empty library number, one names a library that isn't in the catalogue.
        const auto fault = post("ContentDirectory", "#Browse", browse_body(arguments));
        EXPECT_EQ(fault.status, 500u) << arguments;
        EXPECT_NE(fault.body.find("<errorCode>701</errorCode>"), std::string::npos) << fault.body;
        EXPECT_NE(fault.body.find("<errorDescription>No such object</errorDescription>"), std::string::npos) << fault.body;
    }

    // The DIDL-Lite is escaped once more inside Result.
    const auto answer = post("ContentDirectory", "#Browse", browse_body(album));
    // The title x<y & z> is escaped for the DIDL-Lite to x&lt;y &amp; z&gt;, and then again for
    // the envelope, where &lt; becomes &amp;lt; and &amp; becomes &amp;amp;. With one level
    // missing, the client's inner parse would break on the title.
    EXPECT_NE(answer.body.find("&lt;dc:title&gt;x&amp;lt;y &amp;amp; z&amp;gt;&lt;/dc:title&gt;"), std::string::npos);
    EXPECT_NE(answer.body.find("<Result>&lt;DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\""),
              std::string::npos);
}

// The client's Host header is copied into the links only if it passes the checks. Otherwise the
// configured LAN address stands in, so a request still gets links it can use.
TEST_F(DlnaControlTest, LinksUseASafeHostOrTheLanAddress) {
    // A typed empty value, because both branches of the conditional expression below need the same
    // type.
    const std::optional<std::string_view> none;
    const platform::net::Ipv4 lan{10, 0, 0, 5};
    // Spaces and tabs around the name are dropped, and a name without a port takes 8200. A name
    // may be 255 characters long, not 256. An underscore, slash, at sign, inner space, line break
    // or non-ASCII byte rejects the whole value; "host\r\nX: y" is not cut down to "host".
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"192.168.1.10:8200", "http://192.168.1.10:8200"},
        {"nas", "http://nas:8200"},
        {"  nas\t", "http://nas:8200"},
        {"[::1]:8200", "http://[::1]:8200"},
        {"my-nas.local", "http://my-nas.local:8200"},
        {std::string(255, 'a'), "http://" + std::string(255, 'a') + ":8200"},
        {std::string(256, 'a'), "http://10.0.0.5:8200"},
        {std::string(300, 'a'), "http://10.0.0.5:8200"},
        {"_", "http://10.0.0.5:8200"},
        {"evil/x", "http://10.0.0.5:8200"},
        {"a b", "http://10.0.0.5:8200"},
        {"host\r\nX: y", "http://10.0.0.5:8200"},
        {"h\xc3\xa9", "http://10.0.0.5:8200"},
        {"a@b", "http://10.0.0.5:8200"},
        {"", "http://10.0.0.5:8200"},
        {"   ", "http://10.0.0.5:8200"},
        {std::nullopt, "http://10.0.0.5:8200"},
    };
    for (const auto& [host, url] : cases) {
        // The function on its own first, then below the same host as a real header, so a handler
        // that stopped using the function would be noticed.
        EXPECT_EQ(control_base_url(host ? std::optional<std::string_view>(*host) : none, lan, 8200), url)
            << host.value_or("(none)");
        const auto answer = post("ContentDirectory", "#Browse", browse_body("<ObjectID>0/lib/7/albums/al</ObjectID>"), host);
        // Both tracks are compared as full addresses, which pins the path after the base as well.
        EXPECT_EQ(read_browse(answer.body).media, (std::vector<std::string>{url + "/media/t1", url + "/media/t2"}));
    }
    // Digits with at most one leading plus; leading zeros are fine and 4294967295 is the largest
    // value. "-0" is refused although it equals zero, as are an inner space and hexadecimal.
    const std::pair<const char*, std::optional<std::uint32_t>> numbers[] = {
        {"0", 0u}, {"+7", 7u}, {"007", 7u}, {"4294967295", 4294967295u}, {"4294967296", std::nullopt},
        {"-0", std::nullopt}, {"+", std::nullopt}, {"", std::nullopt}, {"1 2", std::nullopt}, {"0x10", std::nullopt}};
    for (const auto& [text, value] : numbers) EXPECT_EQ(parse_soap_u32(text), value) << text;
}

// The client learns only code 501 and a general text. The path and the reason go to the log, where
// repeated warnings are limited per client.
TEST_F(DlnaControlTest, AFailedBrowseIsFault501AndLogged) {
    // The memory of warned clients lives outside this fixture, so a failed Browse in an earlier
    // test could otherwise suppress the warning expected here.
    forget_browse_warnings_for_tests();
    LogCapture log;
    // The last part of the id is the base64url form of the path. It is outside the library because
    // the fixture registers no folder for it.
    const std::string outside = "0/lib/7/folders/L2V0Yw";  // "/etc"
    const auto answer = post("ContentDirectory", "#Browse", browse_body("<ObjectID>" + outside + "</ObjectID>"));
    EXPECT_EQ(answer.status, 500u);
    EXPECT_EQ(answer.body, fault_envelope(501, "Action Failed"));
    // The complete list in order: the request line with the size of the body, then the failure. An
    // additional message under this target would fail the comparison too.
    EXPECT_EQ(log.messages(kControlLogTarget),
              (std::vector<std::string>{
                  "SOAP #Browse POST /control/ContentDirectory (" + std::to_string(browse_body("<ObjectID>" + outside +
                                                                                               "</ObjectID>").size()) +
                      " bytes)",
                  "Browse handler error: Library access error: path /etc not inside any imported library_dir of "
                  "library 7"}));
    // A warning, and once a minute per client: the same client again is
    // answered alike but not logged; another client is.
    for (const auto& line : log.lines())
        if (line.message.starts_with("Browse handler error: ")) EXPECT_EQ(line.level, tavrelo::log::Level::Warn);
    // Empties the capture, so the next check sees just what the second request logs.
    log.clear();
    EXPECT_EQ(post("ContentDirectory", "#Browse", browse_body("<ObjectID>" + outside + "</ObjectID>")).status, 500u);
    EXPECT_FALSE(log.contains("Browse handler error: "));
    // Built by hand because post() has no parameter for the peer, and the peer address is what
    // tells clients apart.
    http_server::Request other;
    other.method = "POST";
    other.headers.emplace_back("soapaction", "#Browse");
    other.body = browse_body("<ObjectID>" + outside + "</ObjectID>");
    other.peer = "192.0.2.7";
    EXPECT_EQ(handle_dlna_control(state, "ContentDirectory", other).status, 500u);
    EXPECT_TRUE(log.contains("Browse handler error: "));
    log.clear();
    post("ContentDirectory", "#Browse", browse_body("<ObjectID>0/lib/7/albums/al</ObjectID><RequestedCount>1</RequestedCount>"));
    // The line shows start and requested count, then returned and total: from 0 with a limit of 1,
    // one of the album's two tracks came back, so "[0+1]" and "1/2".
    EXPECT_TRUE(log.contains("Browse BrowseDirectChildren « 0/lib/7/albums/al » [0+1] → 1/2"));
    // Metadata of the same folder never fails.
    EXPECT_EQ(post("ContentDirectory", "#Browse",
                   browse_body("<ObjectID>" + outside + "</ObjectID><BrowseFlag>BrowseMetadata</BrowseFlag>"))
                  .status,
              200u);
}

// Pins the three description documents to fixture files, then shows that a name and identifier
// full of markup can't change the structure of the generated one.
TEST(DlnaDescriptions, DocumentsAndEscapedInsertions) {
    const fs::path fixtures = source_dir() / "tests" / "fixtures" / "dlna_server";
    EXPECT_EQ(kConnectionManagerScpd, file_text(fixtures / "ConnectionManager.xml"));
    EXPECT_EQ(kContentDirectoryScpd, file_text(fixtures / "ContentDirectory.xml"));
    // The sizes are written out as well, so editing a constant and its fixture together still
    // fails until the new length is entered here.
    EXPECT_EQ(kConnectionManagerScpd.size(), 3509u);
    EXPECT_EQ(kContentDirectoryScpd.size(), 3809u);
    const auto config = build_dlna_server_config("Tavrelo test", "4d696e69-444c-164e-9d41-b827eb96c6c2", 8200);
    // This document is generated, so the fixture holds the same name, identifier and port as the
    // config above; change them together.
    EXPECT_EQ(device_description_document(config), file_text(fixtures / "description.xml"));

    struct Case {
        const char* service;
        unsigned status;
        std::string_view body;
    };
    // One ".xml" at the end is optional. The match is case-sensitive in both the name and the
    // ending, and a doubled ending is not stripped twice.
    const Case cases[] = {{"ConnectionManager", 200, kConnectionManagerScpd},
                          {"ConnectionManager.xml", 200, kConnectionManagerScpd},
                          {"ContentDirectory.xml", 200, kContentDirectoryScpd},
                          {"connectionmanager", 404, "Unknown service"},
                          {"ContentDirectory.XML", 404, "Unknown service"},
                          {"ContentDirectory.xml.xml", 404, "Unknown service"},
                          {"", 404, "Unknown service"}};
    // A default state is enough: these documents need neither a config nor a provider.
    const DlnaHttpState state;
    for (const auto& c : cases) {
        const auto answer = scpd_document(state, c.service);
        EXPECT_EQ(answer.status, c.status) << c.service;
        EXPECT_EQ(answer.body, c.body) << c.service;
        // The content type follows the outcome: XML for a document, plain text for the refusal.
        EXPECT_EQ(answer.header("Content-Type"), c.status == 200 ? "text/xml; charset=\"utf-8\"" : "text/plain; charset=utf-8");
    }

    // Hostile name and identifier: escaped, the document still well formed.
    const auto hostile = build_dlna_server_config("Tom & Jerry's <\"best\">", "x</UDN><evil/>&", 8200);
    const std::string text = device_description_document(hostile);
    // Quotes and the apostrophe are escaped along with the angle brackets and the ampersand,
    // although element text would not demand it.
    EXPECT_NE(text.find("<friendlyName>Tom &amp; Jerry&apos;s &lt;&quot;best&quot;&gt;</friendlyName>\n"),
              std::string::npos);
    // The "uuid:" prefix is added by the document, so the config holds the bare identifier.
    EXPECT_NE(text.find("<UDN>uuid:x&lt;/UDN&gt;&lt;evil/&gt;&amp;</UDN>\n"), std::string::npos);
    TempDir dir;
    std::ofstream(dir / "hostile.xml") << text;
    // One run checks the generated document and the three fixtures, so a fixture that is itself
    // malformed is found here too.
    const auto lint = run_process({"xmllint", "--noout", (dir / "hostile.xml").string(),
                                   (fixtures / "description.xml").string(), (fixtures / "ConnectionManager.xml").string(),
                                   (fixtures / "ContentDirectory.xml").string()});
    EXPECT_EQ(lint.exit_code, 0) << lint.err;
    pugi::xml_document doc;
    ASSERT_FALSE(helper::xml::parse_document(text, doc));
    // Read back, both values equal the input character for character: nothing was dropped or
    // replaced to make them fit.
    EXPECT_STREQ(doc.child("root").child("device").child("friendlyName").text().get(), "Tom & Jerry's <\"best\">");
    EXPECT_STREQ(doc.child("root").child("device").child("UDN").text().get(), "uuid:x</UDN><evil/>&");
}

// The same endpoint and documents through the real server and its limits.
TEST(DlnaServerRoutes, TheServerAnswersWithItsOwnHandlers) {
    DlnaCatalogue cat;
    cat.exec("INSERT INTO library (id, profil_id, name) VALUES (7, 1, 'Musique');");
    helper::task::Runtime runtime{2, 2};
    // The port is chosen before the start, because the config carries it and the requests below
    // need the same number.
    const auto port = static_cast<std::uint16_t>(free_loopback_port());
    auto config = std::make_shared<DlnaServerConfig>(
        build_dlna_server_config("Tavrelo test", "4d696e69-444c-164e-9d41-b827eb96c6c2", port));
    config->bind_addr = "127.0.0.1";
    DlnaServerHandle handle(config, tavrelo::service::dlna::make_library_provider(cat.pool()));  // the default routes
    runtime.block_on(run_dlna_server(handle, runtime));

    const fs::path fixtures = source_dir() / "tests" / "fixtures" / "dlna_server";
    // The service documents answer with and without ".xml", as in the direct calls to
    // scpd_document().
    const std::pair<const char*, const char*> documents[] = {{"/description.xml", "description.xml"},
                                                             {"/service/ConnectionManager.xml", "ConnectionManager.xml"},
                                                             {"/service/ContentDirectory", "ContentDirectory.xml"}};
    for (const auto& [target, file] : documents) {
        HttpAnswer answer = http_request(port, "GET", target);
        EXPECT_EQ(answer.status, 200) << target;
        EXPECT_EQ(answer.body, file_text(fixtures / file)) << target;
        EXPECT_EQ(answer.headers["content-type"], "text/xml; charset=\"utf-8\"") << target;
    }
    HttpAnswer unknown = http_request(port, "GET", "/service/contentdirectory.xml");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, "Unknown service");

    // Writes the request by hand to control its headers. The second parameter is a whole header
    // line with its line end; passing an empty string leaves out SOAPAction. Content-Length
    // follows from the body, so the size cases below need no other change.
    const auto post = [&](const std::string& body, const std::string& extra = "SOAPAction: \"urn:x#Browse\"\r\n") {
        return http_exchange(port, "POST /control/ContentDirectory HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra +
                                       "Content-Length: " + std::to_string(body.size()) +
                                       "\r\nConnection: close\r\n\r\n" + body);
    };
    // A body of exactly 2 MiB is read; one byte more is refused.
    std::string body = browse_body("");
    // Fills up to 2097152 bytes with spaces after the closing tag. White space there is allowed in
    // XML, so the request remains a valid Browse and only its length is tested.
    body += std::string(2 * 1024 * 1024 - body.size(), ' ');
    HttpAnswer exact = post(body);
    EXPECT_EQ(exact.status, 200);
    // The three children of the root prove that the long body was really read and processed, not
    // just accepted.
    EXPECT_NE(exact.body.find("<NumberReturned>3</NumberReturned>"), std::string::npos);
    HttpAnswer over = post(body + " ");
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.body, "Failed to buffer the request body: length limit exceeded");
    // A body that breaks off for another reason: the transport's reason.
    HttpAnswer broken = http_exchange(port, "POST /control/ContentDirectory HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                            "SOAPAction: \"urn:x#Browse\"\r\nTransfer-Encoding: chunked\r\n"
                                            "Connection: close\r\n\r\n5\r\n<s:En\r\nzz\r\n");
    // The first chunk of five bytes is valid; the next size line, "zz", is not a hexadecimal
    // number. The answer is 400 and not 413, as the length limit was not the cause.
    EXPECT_EQ(broken.status, 400);
    EXPECT_EQ(broken.body, "Failed to buffer the request body: bad chunk");
    // The byte ff can't occur in UTF-8, so the body is refused before it is taken as XML, and with
    // a plain 400 instead of a SOAP fault.
    HttpAnswer bad = post(browse_body("<ObjectID>\xff</ObjectID>"));
    EXPECT_EQ(bad.status, 400);
    // rfind with position 0 is a test for a prefix; the details that follow it are left open.
    EXPECT_EQ(bad.body.rfind("Request body didn't contain valid UTF-8: ", 0), 0u) << bad.body;
    // Here the bad byte comes through percent-decoding of the path segment, which is checked
    // separately from the body.
    HttpAnswer bad_segment = http_exchange(port, "POST /control/Content%ffDirectory HTTP/1.1\r\nHost: x\r\n"
                                                 "Content-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(bad_segment.status, 400);
    EXPECT_EQ(bad_segment.body, "Invalid URL: path segment is not valid UTF-8");
    HttpAnswer no_action = post(browse_body(""), "");
    EXPECT_EQ(no_action.status, 500);
    // A missing action, by contrast, gets a SOAP fault: this request passed the transport checks
    // and reached the control handler.
    EXPECT_EQ(no_action.body, fault_envelope(401, "Invalid Action"));

    // The server must stop before the handle and the runtime are destroyed. The checks above are
    // EXPECTs, so this line is reached even when one fails; an ASSERT added above would skip it.
    runtime.block_on(stop_dlna_server(handle));
}

// GUPnP-AV's DIDL-Lite parser walks the whole tree in pages over HTTP and
// compares it with the catalogue file.
TEST(DlnaServerRoutes, AnIndependentClientBrowsesTheWholeTree) {
    DlnaCatalogue cat;
    // The folder is registered by its canonical path, with symbolic links in the temporary
    // directory resolved.
    const std::string music = fs::canonical(cat.dir().path()).string() + "/music";
    std::string sql = "INSERT INTO library (id, profil_id, name) VALUES (7, 1, 'Musique');"
                      "INSERT INTO library_dirs (id, library_id, path, name, created_at) VALUES "
                      "('d1', 7, '" + music + "', 'music', '2026-01-01 00:00:00');";
    // Three artists, five albums, up to six tracks each, in two folders.
    int file = 0;
    // Album n gets n + 1 tracks: 2 + 3 + 4 + 5 + 6 = 20. Its artist is n % 3, so the albums belong
    // to artists 1, 2, 0, 1 and 2.
    for (int album = 1; album <= 5; ++album) {
        const std::string a = std::to_string(album);
        const std::string artist = std::to_string(album % 3);
        // OR IGNORE because albums 4 and 5 bring artists 1 and 2 a second time, which would
        // otherwise violate the ids already present.
        sql += "INSERT OR IGNORE INTO artists (id, name, name_normalized, sort_name) VALUES ('ar" + artist +
               "', 'Artist & " + artist + "', 'artist " + artist + "', 'Artist " + artist + "');"
               "INSERT OR IGNORE INTO library_artists (id, library_id, artist_id) VALUES ('la" + artist + "', 7, 'ar" +
               artist + "');"
               "INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized, album_dir) VALUES "
               "('al" + a + "', 7, 'ar" + artist + "', 'Album <" + a + ">', 'album " + a + "', '/a" + a + "');";
        for (int track = 1; track <= album + 1; ++track) {
            const std::string f = std::to_string(++file);
            // Each track has a real file of its own length, from 101 bytes for the first to 120
            // for the last, so the size of a download tells which file it was. Albums with an odd
            // number go to one folder, the others to the second.
            const std::string path = cat.put_file("music/" + std::string(album % 2 ? "odd" : "even") + "/" + f + ".flac",
                                                  std::string(100 + file, 'x'));
            sql += "INSERT INTO library_files (id, library_id, path, filename, extension) VALUES ('f" + f + "', 7, '" +
                   path + "', '" + f + ".flac', 'flac');"
                   "INSERT INTO library_tracks (id, library_id, file_id, artist_id, library_album_id, title, "
                   "title_normalized, track_number) VALUES ('t" + f + "', 7, 'f" + f + "', 'ar" + artist + "', 'al" + a +
                   "', 'T" + f + "', 't" + f + "', " + std::to_string(track) + ");";
        }
    }
    // The rows are written in one go once the files exist, and before the server starts to read
    // the catalogue.
    cat.exec(sql);
    helper::task::Runtime runtime{2, 2};
    const auto port = static_cast<std::uint16_t>(free_loopback_port());
    auto config = std::make_shared<DlnaServerConfig>(build_dlna_server_config("Tavrelo", "u-1", port));
    config->bind_addr = "127.0.0.1";
    DlnaServerHandle handle(config, tavrelo::service::dlna::make_library_provider(cat.pool()));
    runtime.block_on(run_dlna_server(handle, runtime));
    // The client receives the server's address and also the database file, which gives it a source
    // to compare with that doesn't pass through the server. The server keeps answering on the
    // runtime's threads while this call waits.
    const auto client = run_process({"/usr/bin/python3",
                                     (source_dir() / "tests" / "core" / "dlna_server" / "gupnp_browse.py").string(),
                                     "http://127.0.0.1:" + std::to_string(port), (cat.dir() / "library.db").string(),
                                     "7"});
    // Stopped before the results are judged, so a failed check leaves no running server behind.
    runtime.block_on(stop_dlna_server(handle));
    EXPECT_EQ(client.exit_code, 0) << client.out << client.err;
    // The counts follow from the loops above: five albums, twenty tracks, three artists. 101 is
    // the length of 1.flac, the only file of that size.
    EXPECT_EQ(client.out, "albums 5 tracks 20 artists 3 folders 3 folder_tracks 20 media_bytes 101\n") << client.err;
}

// GUPnP as a control point in the network namespace: it finds the server
// through its SSDP announcements, reads the device description and both
// service descriptions with its own parser, and browses the root through
// its ContentDirectory proxy.
TEST(DlnaServerRoutes, AGupnpControlPointFindsTheServerAndReadsItsServices) {
    TAVRELO_IN_NET_NAMESPACE();
    // Asks for the Python binding before anything is started, so a machine without it skips the
    // test instead of failing it.
    if (run_process({"/usr/bin/python3", "-c", "import gi; gi.require_version('GUPnP', '1.6')"}).exit_code != 0)
        GTEST_SKIP() << "the GUPnP Python binding (gir1.2-gupnp-1.6) is not installed";
    DlnaCatalogue cat;
    const std::string music = fs::canonical(cat.dir().path()).string() + "/music";
    // The folder is registered for the library and exists, but stays empty; the root's three
    // sections are there without any track.
    fs::create_directories(music);
    cat.exec("INSERT INTO library (id, profil_id, name) VALUES (7, 1, 'Musique');"
             "INSERT INTO library_dirs (id, library_id, path, name, created_at) VALUES ('d1', 7, '" +
             music + "', 'music', '2026-01-01 00:00:00');");
    helper::task::Runtime runtime{2, 2};
    const auto port = static_cast<std::uint16_t>(free_loopback_port());
    const std::string uuid = "4d696e69-444c-164e-9d41-b827eb96c6c3";
    // The ampersand in the name has to survive the escaping in the device description and the
    // client's own parser.
    auto config = std::make_shared<DlnaServerConfig>(build_dlna_server_config("Tavrelo & GUPnP", uuid, port));
    config->bind_addr = "0.0.0.0";  // a server bound to loopback is not announced
    DlnaServerHandle handle(config, tavrelo::service::dlna::make_library_provider(cat.pool()));
    runtime.block_on(run_dlna_server(handle, runtime));
    // timeout ends the client after 20 seconds with a non-zero exit code, so a discovery that
    // hangs becomes a failed check and not a stuck test.
    const auto client = run_process({"timeout", "20", "/usr/bin/python3",
                                     (source_dir() / "tests" / "core" / "dlna_server" / "gupnp_discover.py").string(),
                                     "lo", "uuid:" + uuid, "10"});
    // Comes before the ASSERT below, which would return from the test and leave the server
    // running.
    runtime.block_on(stop_dlna_server(handle));
    ASSERT_EQ(client.exit_code, 0) << client.out << client.err;
    // The name appears with its plain ampersand, as read by the client. The last line holds the
    // count returned, the total and the titles of the three sections in the order of the tree.
    EXPECT_EQ(client.out,
              "device Tavrelo & GUPnP\n"
              "service urn:schemas-upnp-org:service:ConnectionManager:1 "
              "GetCurrentConnectionIDs,GetCurrentConnectionInfo,GetProtocolInfo\n"
              "service urn:schemas-upnp-org:service:ContentDirectory:1 "
              "Browse,GetSearchCapabilities,GetSortCapabilities,GetSystemUpdateID\n"
              "browse 3 3 Artistes|Albums|Dossiers\n")
        << client.err;
}

// A real renderer fetches and plays a track whose address it got from a
// Browse of the tree. gmediarender (libupnp) refuses the loopback
// interface, so it and the links run on a private link of the namespace.
TEST(DlnaServerRoutes, GmediarenderPlaysATrackFromTheTree) {
    TAVRELO_IN_NET_NAMESPACE();
    if (run_process({"sh", "-c", "command -v gmediarender"}).exit_code != 0) GTEST_SKIP() << "gmediarender is not installed";
    // The helper returns the reason for a failure, and an empty string means the link is up.
    if (const std::string why = add_namespace_link("tavgm", "10.205.0.1"); !why.empty()) GTEST_SKIP() << why;
    // Makes the link's address the only adapter known to the program, in place of the real list.
    platform::net::set_test_adapters(std::vector<platform::net::AdapterAddress>{{true, {10, 205, 0, 1}}});
    // A destructor restores the adapters, because the skips and ASSERTs below leave the test early
    // and would pass over a plain call at its end.
    struct AdaptersBack {
        ~AdaptersBack() { platform::net::set_test_adapters(std::nullopt); }
    } adapters_back;

    DlnaCatalogue cat;
    const std::string music = fs::canonical(cat.dir().path()).string() + "/music";
    fs::create_directories(music);
    const std::string track = music + "/1.flac";
    // A real two-second tone, since the renderer has to decode it; the filler bytes used in the
    // other tests would not play. Its short length lets the test wait for the natural end.
    ASSERT_EQ(run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-ac", "2",
                           "-c:a", "flac", track})
                  .exit_code,
              0);
    cat.exec("INSERT INTO library (id, profil_id, name) VALUES (7, 1, 'Musique');"
             "INSERT INTO library_dirs (id, library_id, path, name, created_at) VALUES ('d1', 7, '" + music +
             "', 'music', '2026-01-01 00:00:00');"
             "INSERT INTO artists (id, name, name_normalized, sort_name) VALUES ('ar1', 'A', 'a', 'A');"
             "INSERT INTO library_artists (id, library_id, artist_id) VALUES ('la1', 7, 'ar1');"
             "INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized, album_dir) VALUES "
             "('al1', 7, 'ar1', 'Album', 'album', '/music');"
             "INSERT INTO library_files (id, library_id, path, filename, extension) VALUES ('f1', 7, '" + track +
             "', '1.flac', 'flac');"
             "INSERT INTO library_tracks (id, library_id, file_id, artist_id, library_album_id, title, title_normalized, "
             "track_number) VALUES ('t1', 7, 'f1', 'ar1', 'al1', 'Sine', 'sine', 1);");
    helper::task::Runtime runtime{2, 2};
    const auto port = static_cast<std::uint16_t>(free_loopback_port());
    auto config = std::make_shared<DlnaServerConfig>(build_dlna_server_config("Tavrelo", "u-2", port));
    // Listens on all interfaces, so that the renderer can reach it over the private link.
    config->bind_addr = "0.0.0.0";
    DlnaServerHandle handle(config, tavrelo::service::dlna::make_library_provider(cat.pool()));
    runtime.block_on(run_dlna_server(handle, runtime));
    // Stops the server on every way out, early returns included. Declared after the runtime and
    // the handle, it is destroyed before them, so both references are still valid in its
    // destructor.
    struct StopServer {
        helper::task::Runtime& runtime;
        DlnaServerHandle& handle;
        ~StopServer() { runtime.block_on(stop_dlna_server(handle)); }
    } stop_server{runtime, handle};

    const std::string body = browse_body("<ObjectID>0/lib/7/albums/al1</ObjectID>");
    // The Host header names the address of the private link, and the links in the answer repeat
    // it. With a loopback host here the renderer would get an address it can't use.
    const auto answer = http_exchange(port, "POST /control/ContentDirectory HTTP/1.1\r\nHost: 10.205.0.1:" +
                                                std::to_string(port) +
                                                "\r\nSOAPAction: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"\r\n"
                                                "Content-Length: " + std::to_string(body.size()) +
                                                "\r\nConnection: close\r\n\r\n" + body);
    const BrowseAnswer browsed = read_browse(answer.body);
    // ASSERT, because the address is taken from index 0 right after it.
    ASSERT_EQ(browsed.media.size(), 1u) << answer.body;
    const std::string media = browsed.media[0];
    // Checks the host of the link before the renderer gets it, so a wrong base shows up here and
    // not as a playback that doesn't start.
    EXPECT_TRUE(media.starts_with("http://10.205.0.1:" + std::to_string(port) + "/media/")) << media;

    TempDir dir;
    // Declared after the folder that holds its log, so the folder still exists while this object
    // is destroyed.
    PeerProcess renderer;
    // The renderer is tied to the private link. The fakesink discards the sound, so no audio
    // device is needed, and its log is sent to stderr.
    ASSERT_TRUE(renderer.start({"gmediarender", "-I", "tavgm", "-f", "Tavrelo Test Renderer", "-u",
                                "5ee1c0de-0000-4000-8000-000000000044", "--gstout-audiosink=fakesink",
                                "--logfile=stderr"},
                               dir / "gmediarender.log"));
    // Waits for the renderer's own log line. If it doesn't come the test is skipped with the log,
    // as the fault then lies with the environment and not with the server.
    if (!renderer.wait_ready([&] { return renderer.log().find("Ready for rendering") != std::string::npos; }))
        GTEST_SKIP() << "gmediarender did not start on the namespace's link:\n" << renderer.log();
    std::vector<core::network_player::RendererDevice> devices;
    // One search lasts 1.5 seconds and may come too early for a renderer that has just started, so
    // it is repeated for up to 15 seconds.
    ASSERT_TRUE(eventually([&] {
        devices = core::network_player::discover_upnp_devices(std::chrono::milliseconds(1500));
        return !devices.empty();
    }, std::chrono::seconds(15))) << renderer.log();
    const auto control = core::network_player::new_renderer_control(devices[0]);
    using core::network_player::kAvTransport;
    using core::network_player::upnp_soap_call;
    // A reference into control, which therefore has to live as long as the calls below.
    const auto& url = control.avtransport_control_url;
    // The renderer gets nothing but the address, with empty metadata, so it must learn the type of
    // the file from the media route itself.
    auto set = upnp_soap_call(url, kAvTransport, "SetAVTransportURI",
                              {{"InstanceID", "0"}, {"CurrentURI", media}, {"CurrentURIMetaData", ""}}, control.client);
    // Play makes sense only after the address was accepted, so a refusal ends the test here with
    // the renderer's error.
    ASSERT_TRUE(set.ok()) << set.error;
    auto play = upnp_soap_call(url, kAvTransport, "Play", {{"InstanceID", "0"}, {"Speed", "1"}}, control.client);
    ASSERT_TRUE(play.ok()) << play.error;
    // It plays our track, then stops at its end by itself.
    auto position = upnp_soap_call(url, kAvTransport, "GetPositionInfo", {{"InstanceID", "0"}}, control.client);
    // Has to hold before the body is dereferenced in the next line.
    ASSERT_TRUE(position.ok()) << position.error;
    EXPECT_EQ(helper::xml::xml_first_text(*position.body, "TrackURI"), media);
    // Keeps each change of state once, in order, and is printed on failure to show how far the
    // playback got.
    std::vector<std::string> states;
    // STOPPED counts only after a different state was recorded: {"PLAYING", "STOPPED"} passes,
    // while a renderer that has said nothing but STOPPED goes on being polled. Twenty seconds
    // leave ample room for a track of two.
    EXPECT_TRUE(eventually([&] {
        auto info = upnp_soap_call(url, kAvTransport, "GetTransportInfo", {{"InstanceID", "0"}}, control.client);
        // A failed call records its error text in place of a state, so the reason appears in the
        // printed list.
        const std::string state = info.ok() ? helper::xml::xml_first_text(*info.body, "CurrentTransportState").value_or("")
                                            : info.error;
        if (states.empty() || states.back() != state) states.push_back(state);
        return state == "STOPPED" && states.size() > 1;
    }, std::chrono::seconds(20))) << ::testing::PrintToString(states) << renderer.log();
}

}  // namespace
}  // namespace tavrelo::test
