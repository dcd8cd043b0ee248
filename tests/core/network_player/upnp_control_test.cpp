/*
 * Checks the SOAP side of UPnP control, from building an envelope to turning a reply into either a
 * body or an error text. Envelopes are compared byte for byte and also read back by a separate XML
 * parser, so that escaping is judged by its effect. Calls run against a loopback server whose path
 * selects the reply, which covers faults, encodings, refused input, a silent peer and an oversized
 * body. The last test covers the helpers for durations, MIME types and device URLs with tables of
 * input and result.
 */
#include "core/network_player/upnp_control.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/network_player/renderer_control.hpp"
#include "helper/xml/xml.hpp"
#include "support/loopback_http_server.hpp"
#include "support/test_support.hpp"

namespace tavrelo::core::network_player {
namespace {

using test::LoopbackConnection;
using test::LoopbackHttpServer;
using test::SeenRequest;

// Both arguments go into the XML unescaped, so callers must pass text without markup characters.
std::string upnp_fault(std::string_view code, std::string_view description) {
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
           "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
           "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
           std::string(code) + "</errorCode><errorDescription>" + std::string(description) +
           "</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>";
}

// An independent parser reads what we send: the envelope must be
// well-formed XML with the action in its namespace and the arguments'
// values exactly as given.
std::string lxml_reading(const std::string& envelope) {
    test::TempDir dir;
    // The stream is a temporary, closed at the end of this statement, so the whole body is on disk
    // before Python opens it.
    std::ofstream(dir / "body.xml", std::ios::binary) << envelope;
    // Prints the action's namespace, its name, the encodingStyle and then one name=value per
    // argument, joined by bars. An argument placed in a namespace would show up as {namespace}name
    // and fail the comparison.
    const char* script =
        "import sys\n"
        "from lxml import etree\n"
        "root = etree.parse(sys.argv[1]).getroot()\n"
        "body = root.find('{http://schemas.xmlsoap.org/soap/envelope/}Body')\n"
        "action = body[0]\n"
        "out = [etree.QName(action).namespace, etree.QName(action).localname, root.get('{http://schemas.xmlsoap.org/soap/envelope/}encodingStyle')]\n"
        "out += [c.tag + '=' + (c.text or '') for c in action]\n"
        "sys.stdout.write('|'.join(out))\n";
    auto r = test::run_process({"/usr/bin/python3", "-c", script, (dir / "body.xml").string()});
    // Malformed XML makes the script exit with an error. Returning its stderr puts the parser's
    // message into the failed comparison.
    return r.exit_code == 0 ? r.out : "ERROR " + r.err;
}

TEST(UpnpControl, EnvelopeIsExactAndReadByARealParser) {
    const std::string play = build_soap_envelope(kAvTransport, "Play", {{"InstanceID", "0"}, {"Speed", "1"}});
    EXPECT_EQ(play,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
              "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:Play "
              "xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"><InstanceID>0</InstanceID><Speed>1</Speed>"
              "</u:Play></s:Body></s:Envelope>");
    EXPECT_EQ(play.find("?>"), 36u);  // a declaration of 38 characters

    // Metadata is itself XML carried as text, so its tags and ampersand must arrive as characters
    // and not as child elements of the action.
    const std::string didl = "<DIDL-Lite><item id=\"1\"><dc:title>Rock & Roll</dc:title></item></DIDL-Lite>";
    const std::string set = build_soap_envelope(
        kAvTransport, "SetAVTransportURI",
        {{"InstanceID", "0"}, {"CurrentURI", "http://127.0.0.1/a?x=1&y=<2>"}, {"CurrentURIMetaData", didl}});
    EXPECT_NE(set.find("<CurrentURI>http://127.0.0.1/a?x=1&amp;y=&lt;2&gt;</CurrentURI>"), std::string::npos);
    // The parser undoes one level of escaping. Getting the exact original back shows that values
    // were escaped once, neither left raw nor escaped twice.
    EXPECT_EQ(lxml_reading(set),
              "urn:schemas-upnp-org:service:AVTransport:1|SetAVTransportURI|http://schemas.xmlsoap.org/soap/encoding/|"
              "InstanceID=0|CurrentURI=http://127.0.0.1/a?x=1&y=<2>|CurrentURIMetaData=" + didl);

    // With no arguments the action is still written as an opening and a closing tag, not as a
    // self-closing one.
    const std::string info = build_soap_envelope(kConnectionManager, "GetProtocolInfo", {});
    EXPECT_NE(info.find("<u:GetProtocolInfo xmlns:u=\"urn:schemas-upnp-org:service:ConnectionManager:1\">"
                        "</u:GetProtocolInfo>"),
              std::string::npos);
    EXPECT_EQ(lxml_reading(info),
              "urn:schemas-upnp-org:service:ConnectionManager:1|GetProtocolInfo|http://schemas.xmlsoap.org/soap/encoding/");
}

TEST(UpnpControl, CallsRepliesFaultsAndLimits) {
    // The path selects the reply, and any other path gets a volume padded with spaces. The silent
    // path holds the connection for 30 s, far longer than the client is expected to wait.
    LoopbackHttpServer server([](const SeenRequest& r, LoopbackConnection& c) {
        if (r.target == "/fault") c.respond(500, upnp_fault("701", "Transition not available"));
        else if (r.target == "/empty500") c.respond(500, "");
        else if (r.target == "/nofault") c.respond(500, "<html>\r\n<b>oops</b></html>");
        else if (r.target == "/204") c.respond(204, "");
        else if (r.target == "/odd") c.respond(599, "");
        else if (r.target == "/latin1")
            c.respond(200, "<r><v>caf\xE9</v></r>", {{"Content-Type", "text/xml; charset=\"ISO-8859-1\""}});
        else if (r.target == "/bom") c.respond(200, "\xEF\xBB\xBF<r/>", {{"Content-Type", "text/xml"}});
        else if (r.target == "/silent") c.hold(std::chrono::seconds(30));
        else c.respond(200, "<r><CurrentVolume> 42 </CurrentVolume></r>");
    });
    const helper::http::HttpClient client = renderer_http_client();

    auto ok = upnp_soap_call(server.url("/ok"), kRenderingControl, "GetVolume",
                             {{"InstanceID", "0"}, {"Channel", "Master"}}, client);
    ASSERT_TRUE(ok.ok()) << ok.error;
    // The reply holds " 42 ", so this also shows that the text is trimmed.
    EXPECT_EQ(helper::xml::xml_first_text(*ok.body, "CurrentVolume"), "42");
    const SeenRequest sent = server.requests().back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.headers.at("content-type"), "text/xml; charset=\"utf-8\"");
    // The double quotes belong to the header's value, which is the service type, a hash sign and
    // the action name.
    EXPECT_EQ(sent.headers.at("soapaction"), "\"urn:schemas-upnp-org:service:RenderingControl:1#GetVolume\"");
    EXPECT_EQ(sent.body, build_soap_envelope(kRenderingControl, "GetVolume", {{"InstanceID", "0"}, {"Channel", "Master"}}));

    // A body of nullopt marks a failed call, while an empty string is a success without content,
    // as for 204. A refusal names the action and the status, then the fault's code and
    // description; without a readable fault the text ends after the colon and its space. Bodies
    // come back as UTF-8: the Latin-1 byte E9 becomes C3 A9, and a leading byte order mark is
    // dropped.
    struct Case {
        const char* target;
        const char* action;
        std::optional<std::string> body;
        std::string error;
    } cases[] = {
        {"/fault", "Play", std::nullopt, "Play refusé (500 Internal Server Error) : 701 Transition not available"},
        {"/empty500", "Stop", std::nullopt, "Stop refusé (500 Internal Server Error) : "},
        {"/nofault", "Pause", std::nullopt, "Pause refusé (500 Internal Server Error) : "},
        {"/odd", "Seek", std::nullopt, "Seek refusé (599 <unknown status code>) : "},
        {"/204", "Stop", std::string(), ""},
        {"/latin1", "GetTransportInfo", std::string("<r><v>caf\xC3\xA9</v></r>"), ""},
        {"/bom", "GetTransportInfo", std::string("<r/>"), ""},
    };
    for (const auto& c : cases) {
        auto outcome = upnp_soap_call(server.url(c.target), kAvTransport, c.action, {{"InstanceID", "0"}}, client);
        EXPECT_EQ(outcome.body, c.body) << c.target;
        EXPECT_EQ(outcome.error, c.error) << c.target;
    }

    // Not http: never requested.
    const auto before = server.request_count();
    // Only plain http is accepted, and an address without a scheme is refused as well. These
    // errors use the "Play : " form, not "Play refusé", because no reply exists to report.
    for (std::string url : {"https://127.0.0.1/x", "file:///etc/passwd", "ftp://127.0.0.1/", "127.0.0.1/x"}) {
        auto refused = upnp_soap_call(url, kAvTransport, "Play", {}, client);
        EXPECT_FALSE(refused.ok()) << url;
        EXPECT_TRUE(refused.error.starts_with("Play : ")) << refused.error;
    }
    // The action name goes into the soapaction header, where a CR LF would end the line and begin
    // another header. The call must fail before anything is sent.
    EXPECT_FALSE(upnp_soap_call(server.url("/ok"), kAvTransport, "Play\r\nX-Evil: 1", {}, client).ok());
    // The count was taken before the refused calls, so a request to /ok would show here.
    EXPECT_EQ(server.request_count(), before);

    // A renderer that never answers: the call ends by the 4-second limit.
    const auto started = std::chrono::steady_clock::now();
    auto silent = upnp_soap_call(server.url("/silent"), kAvTransport, "Play", {}, client);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(silent.ok());
    EXPECT_TRUE(silent.error.starts_with("Play : ")) << silent.error;
    // The lower bound sits 100 ms under the limit to allow for timer rounding. The upper one is
    // below the server's 30 s hold, so it must be the client that gave up.
    EXPECT_GE(took, std::chrono::milliseconds(3900));
    EXPECT_LT(took, std::chrono::seconds(15));
}

TEST(UpnpControl, ReplyOverSixteenMebibytesIsAReadFailure) {
    LoopbackHttpServer server([](const SeenRequest&, LoopbackConnection& c) {
        // The body is 1 KiB over the cap and the status is 200, so the size is the only reason to
        // fail. The error has the form of a failed read, not that of a refusal.
        c.respond(200, std::string(kSoapReplyCap + 1024, 'x'));
    });
    auto outcome = upnp_soap_call(server.url("/big"), kContentDirectory, "Browse", {}, renderer_http_client());
    EXPECT_FALSE(outcome.ok());
    EXPECT_TRUE(outcome.error.starts_with("Browse : ")) << outcome.error;
}

TEST(UpnpControl, TimesMimeTypesAndUrls) {
    // Exactly three fields are needed, and spaces are allowed only around the whole text. For
    // example 1:02:03.5 gives 3600 + 120 + 3.5 = 3723.5 seconds. Minutes may exceed 59: 0:75:00
    // gives 75 * 60 = 4500.
    struct TimeCase {
        std::string_view text;
        std::optional<double> seconds;
    } times[] = {
        {"0:03:25", 205}, {"1:02:03.5", 3723.5}, {"  0:01:00 ", 60}, {"0:00:00", 0}, {"0:75:00", 4500},
        {"NOT_IMPLEMENTED", std::nullopt}, {"", std::nullopt}, {"03:25", std::nullopt},
        {"1:2:3:4", std::nullopt}, {"0: 03:25", std::nullopt}, {"0::1", std::nullopt},
    };
    for (const auto& c : times) EXPECT_EQ(parse_upnp_time(c.text), c.seconds) << c.text;

    using Sink = std::vector<std::string>;
    // The third field of an entry is the MIME type. The x- prefix is ignored on either side, so
    // audio/flac and audio/x-flac match in both directions.
    EXPECT_TRUE(sink_accepts_mime({"http-get:*:audio/x-flac:*"}, "audio/flac"));
    EXPECT_TRUE(sink_accepts_mime({"http-get:*:audio/x-flac:*"}, "  AUDIO/FLAC "));
    EXPECT_TRUE(sink_accepts_mime({"http-get:*:audio/flac:*"}, "audio/x-flac"));
    EXPECT_TRUE(sink_accepts_mime({"http-get:*:*:*"}, "audio/anything"));
    // An empty list accepts every type, whereas a list whose one entry has no MIME field, as on
    // the next line, accepts none.
    EXPECT_TRUE(sink_accepts_mime(Sink{}, "audio/flac"));
    EXPECT_FALSE(sink_accepts_mime({"http-get:*"}, "audio/flac"));
    EXPECT_FALSE(sink_accepts_mime({"http-get:*:audio/mpeg:*"}, "audio/flac"));
    // One matching entry is enough, entries too short are passed over, and the fourth field may be
    // absent.
    EXPECT_TRUE(sink_accepts_mime({"http-get:*", "http-get:*:audio/mpeg:*", "http-get:*:audio/flac"}, "audio/flac"));

    EXPECT_EQ(url_origin("http://192.168.1.5:1400/xml/device_description.xml"), "http://192.168.1.5:1400");
    EXPECT_EQ(url_origin("http://192.168.1.5:1400"), "http://192.168.1.5:1400");
    // Without a scheme the origin is what stands before the first slash.
    EXPECT_EQ(url_origin("192.168.1.5/a"), "192.168.1.5");
    // An absolute link is kept as it is, a link with a leading slash is joined to the origin, and
    // any other is joined to the directory of the base. A base without a path gets the missing
    // slash, and an empty link gives the base's directory.
    struct UrlCase {
        std::string_view base, link, absolute;
    } urls[] = {
        {"http://10.0.0.2:80/desc/root.xml", "https://x/y", "https://x/y"},
        {"http://10.0.0.2:80/desc/root.xml", "/ctl/AVT", "http://10.0.0.2:80/ctl/AVT"},
        {"http://10.0.0.2:80/desc/root.xml", "ctl/AVT", "http://10.0.0.2:80/desc/ctl/AVT"},
        {"http://10.0.0.2:80", "ctl/AVT", "http://10.0.0.2:80/ctl/AVT"},
        {"http://10.0.0.2:80/", "ctl", "http://10.0.0.2:80/ctl"},
        {"http://10.0.0.2:80/a/b/", "", "http://10.0.0.2:80/a/b/"},
    };
    for (const auto& c : urls) EXPECT_EQ(resolve_device_url(c.base, c.link), c.absolute) << c.base << " + " << c.link;
}

}  // namespace
}  // namespace tavrelo::core::network_player
