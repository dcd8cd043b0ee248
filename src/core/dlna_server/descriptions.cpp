/*
 * Builds the XML documents a control point reads before it sends any SOAP request. The device
 * description is assembled per request from the configured name and identifier, both escaped
 * before insertion, and it points to the two service descriptions, which are constant texts chosen
 * by name. Both kinds leave through xml_answer, which gives them the same content type. The
 * service names, paths and argument lists written here have to agree with what the control
 * endpoint accepts and returns, because clients build their calls from these texts.
 */
#include "core/dlna_server/descriptions.hpp"

#include "helper/xml/xml.hpp"

// The product's web address in the device description: a setting of the
// build (-DTAVRELO_PRODUCT_URL=...).
#ifndef TAVRELO_PRODUCT_URL
#define TAVRELO_PRODUCT_URL "https://tavrelo.app"
#endif

namespace tavrelo::core::dlna_server {

namespace http = helper::http_server;

// Describes what kConnectionManagerActions in control.cpp answers. The output arguments stand in
// the same order as in those fixed answers, from RcsID to Status for GetCurrentConnectionInfo, so
// a change on one side needs the same change on the other. Each relatedStateVariable must have an
// entry in the serviceStateTable, which gives the argument its type. The ids are i4, a signed
// type, because the fixed answer sends -1 for RcsID, AVTransportID and PeerConnectionID.
const std::string_view kConnectionManagerScpd =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">\n"
    "  <specVersion><major>1</major><minor>0</minor></specVersion>\n"
    "  <actionList>\n"
    "    <action>\n"
    "      <name>GetProtocolInfo</name>\n"
    "      <argumentList>\n"
    "        <argument><name>Source</name><direction>out</direction><relatedStateVariable>SourceProtocolInfo</relatedStateVariable></argument>\n"
    "        <argument><name>Sink</name><direction>out</direction><relatedStateVariable>SinkProtocolInfo</relatedStateVariable></argument>\n"
    "      </argumentList>\n"
    "    </action>\n"
    "    <action>\n"
    "      <name>GetCurrentConnectionIDs</name>\n"
    "      <argumentList>\n"
    "        <argument><name>ConnectionIDs</name><direction>out</direction><relatedStateVariable>CurrentConnectionIDs</relatedStateVariable></argument>\n"
    "      </argumentList>\n"
    "    </action>\n"
    "    <action>\n"
    "      <name>GetCurrentConnectionInfo</name>\n"
    "      <argumentList>\n"
    "        <argument><name>ConnectionID</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_ConnectionID</relatedStateVariable></argument>\n"
    "        <argument><name>RcsID</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_RcsID</relatedStateVariable></argument>\n"
    "        <argument><name>AVTransportID</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_AVTransportID</relatedStateVariable></argument>\n"
    "        <argument><name>ProtocolInfo</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_ProtocolInfo</relatedStateVariable></argument>\n"
    "        <argument><name>PeerConnectionManager</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_ConnectionManager</relatedStateVariable></argument>\n"
    "        <argument><name>PeerConnectionID</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_ConnectionID</relatedStateVariable></argument>\n"
    "        <argument><name>Direction</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_Direction</relatedStateVariable></argument>\n"
    "        <argument><name>Status</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_ConnectionStatus</relatedStateVariable></argument>\n"
    "      </argumentList>\n"
    "    </action>\n"
    "  </actionList>\n"
    "  <serviceStateTable>\n"
    "    <stateVariable sendEvents=\"yes\"><name>SourceProtocolInfo</name><dataType>string</dataType></stateVariable>\n"
    "    <stateVariable sendEvents=\"yes\"><name>SinkProtocolInfo</name><dataType>string</dataType></stateVariable>\n"
    "    <stateVariable sendEvents=\"yes\"><name>CurrentConnectionIDs</name><dataType>string</dataType></stateVariable>\n"
    "    <stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_ConnectionID</name><dataType>i4</dataType></stateVariable>\n"
    "    <stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_ConnectionStatus</name><dataType>string</dataType><allowedValueList><allowedValue>OK</allowedValue><allowedValue>Unknown</allowedValue></allowedValueList></stateVariable>\n"
    "    <stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_AVTransportID</name><dataType>i4</dataType></stateVariable>\n"
    "    <stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_RcsID</name><dataType>i4</dataType></stateVariable>\n"
    "    <stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_ProtocolInfo</name><dataType>string</dataType></stateVariable>\n"
    "    <stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_ConnectionManager</name><dataType>string</dataType></stateVariable>\n"
    "    <stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_Direction</name><dataType>string</dataType><allowedValueList><allowedValue>Input</allowedValue><allowedValue>Output</allowedValue></allowedValueList></stateVariable>\n"
    "  </serviceStateTable>\n"
    "</scpd>\n";

// Describes Browse and the three fixed actions of kContentDirectoryActions. Browse returns Result,
// NumberReturned, TotalMatches and UpdateID, the order in which browse() in control.cpp appends
// them. StartingIndex and RequestedCount are ui4, which matches the 32-bit limit of
// parse_soap_u32. The two allowed values of BrowseFlag are the names browse_flag_name gives. As in
// the other text, an argument added here also needs its state variable in the table below.
const std::string_view kContentDirectoryScpd =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">\n"
    "  <specVersion><major>1</major><minor>0</minor></specVersion>\n"
    "  <actionList>\n"
    "    <action>\n"
    "      <name>GetSearchCapabilities</name>\n"
    "      <argumentList>\n"
    "        <argument><name>SearchCaps</name><direction>out</direction><relatedStateVariable>SearchCapabilities</relatedStateVariable></argument>\n"
    "      </argumentList>\n"
    "    </action>\n"
    "    <action>\n"
    "      <name>GetSortCapabilities</name>\n"
    "      <argumentList>\n"
    "        <argument><name>SortCaps</name><direction>out</direction><relatedStateVariable>SortCapabilities</relatedStateVariable></argument>\n"
    "      </argumentList>\n"
    "    </action>\n"
    "    <action>\n"
    "      <name>GetSystemUpdateID</name>\n"
    "      <argumentList>\n"
    "        <argument><name>Id</name><direction>out</direction><relatedStateVariable>SystemUpdateID</relatedStateVariable></argument>\n"
    "      </argumentList>\n"
    "    </action>\n"
    "    <action>\n"
    "      <name>Browse</name>\n"
    "      <argumentList>\n"
    "        <argument><name>ObjectID</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_ObjectID</relatedStateVariable></argument>\n"
    "        <argument><name>BrowseFlag</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_BrowseFlag</relatedStateVariable></argument>\n"
    "        <argument><name>Filter</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_Filter</relatedStateVariable></argument>\n"
    "        <argument><name>StartingIndex</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_Index</relatedStateVariable></argument>\n"
    "        <argument><name>RequestedCount</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_Count</relatedStateVariable></argument>\n"
    "        <argument><name>SortCriteria</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_SortCriteria</relatedStateVariable></argument>\n"
    "        <argument><name>Result</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_Result</relatedStateVariable></argument>\n"
    "        <argument><name>NumberReturned</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_Count</relatedStateVariable></argument>\n"
    "        <argument><name>TotalMatches</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_Count</relatedStateVariable></argument>\n"
    "        <argument><name>UpdateID</name><direction>out</direction><relatedStateVariable>A_ARG_TYPE_UpdateID</relatedStateVariable></argument>\n"
    "      </argumentList>\n"
    "    </action>\n"
    "  </actionList>\n"
    "  <serviceStateTable>\n"
    "    <stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_BrowseFlag</name><dataType>string</dataType><allowedValueList><allowedValue>BrowseMetadata</allowedValue><allowedValue>BrowseDirectChildren</allowedValue></allowedValueList></stateVariable>\n"
    "    <stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_Count</name><dataType>ui4</dataType></stateVariable>\n"
    "    <stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_Filter</name><dataType>string</dataType></stateVariable>\n"
    "    <stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_Index</name><dataType>ui4</dataType></stateVariable>\n"
    "    <stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_ObjectID</name><dataType>string</dataType></stateVariable>\n"
    "    <stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_Result</name><dataType>string</dataType></stateVariable>\n"
    "    <stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_SortCriteria</name><dataType>string</dataType></stateVariable>\n"
    "    <stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_UpdateID</name><dataType>ui4</dataType></stateVariable>\n"
    "    <stateVariable sendEvents=\"no\"><name>SearchCapabilities</name><dataType>string</dataType></stateVariable>\n"
    "    <stateVariable sendEvents=\"no\"><name>SortCapabilities</name><dataType>string</dataType></stateVariable>\n"
    "    <stateVariable sendEvents=\"yes\"><name>SystemUpdateID</name><dataType>ui4</dataType></stateVariable>\n"
    "  </serviceStateTable>\n"
    "</scpd>\n";

namespace {

// The charset repeats the encoding named in the XML declaration of each document; the two have to
// change together.
constexpr std::string_view kXmlContentType = "text/xml; charset=\"utf-8\"";

// Both inserted values: "&", "<", ">", the double quote and the apostrophe
// as entities, in that order.
std::string escape_inserted(std::string_view text) {
    using helper::xml::replace_char;
    // The ampersand must go first, because the later replacements insert ampersands of their own.
    // "R&B <1>" becomes "R&amp;B &lt;1&gt;"; with the ampersand last, "&lt;" would turn into
    // "&amp;lt;" and clients would show the entity instead of the character.
    std::string out = replace_char(text, '&', "&amp;");
    out = replace_char(out, '<', "&lt;");
    out = replace_char(out, '>', "&gt;");
    out = replace_char(out, '"', "&quot;");
    return replace_char(out, '\'', "&apos;");
}

// Takes the body by value so that a freshly built document is moved into the response rather than
// copied. The status is left as Response sets it by default; errors do not come through here.
http::Response xml_answer(std::string body) {
    http::Response response;
    response.headers.emplace_back("Content-Type", std::string(kXmlContentType));
    response.body = std::move(body);
    return response;
}

}  // namespace

std::string device_description_document(const DlnaServerConfig& config) {
    // Escaping happens once, before insertion. Escaping the finished document instead would
    // destroy its own tags.
    const std::string name = escape_inserted(config.friendly_name);
    // The stored identifier is outside input too: a plain UUID is unchanged
    // by the escaping, anything else cannot break the document.
    const std::string uuid = escape_inserted(config.uuid);
    std::string out;
    // Meant to hold the whole document in one allocation; a long friendly name only makes the
    // string grow.
    out.reserve(1536);
    out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\n"
           "  <specVersion>\n"
           "    <major>1</major>\n"
           "    <minor>0</minor>\n"
           "  </specVersion>\n"
           "  <device>\n"
           "    <deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>\n"
           "    <friendlyName>";
    // Already escaped, so a name such as "Tom & Ann" shows up on the client as it was typed.
    out += name;
    out += "</friendlyName>\n"
           "    <manufacturer>Pellumbra</manufacturer>\n"
           "    <manufacturerURL>" TAVRELO_PRODUCT_URL "</manufacturerURL>\n"
           "    <modelDescription>Tavrelo \u2014 HD Music Player &amp; Media Server</modelDescription>\n"
           "    <modelName>Tavrelo Media Server</modelName>\n"
           "    <modelNumber>1</modelNumber>\n"
           "    <modelURL>" TAVRELO_PRODUCT_URL "</modelURL>\n"
           "    <serialNumber>1</serialNumber>\n"
           "    <UDN>uuid:";
    // The "uuid:" prefix comes from the literal above, so config.uuid must hold the bare
    // identifier; a prefix stored there would appear twice.
    out += uuid;
    // The URLs carry no host, so a client resolves them against the address it fetched this
    // description from, and the document needs no LAN address. The last part of each SCPDURL is a
    // name scpd_text knows once ".xml" is removed, and the last part of each controlURL is the
    // service name handle_dlna_control compares exactly. Renaming a service in one place would
    // leave clients with a 404 or a 401.
    out += "</UDN>\n"
           "    <dlna:X_DLNADOC xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">DMS-1.50</dlna:X_DLNADOC>\n"
           "    <serviceList>\n"
           "      <service>\n"
           "        <serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType>\n"
           "        <serviceId>urn:upnp-org:serviceId:ContentDirectory</serviceId>\n"
           "        <SCPDURL>/service/ContentDirectory.xml</SCPDURL>\n"
           "        <controlURL>/control/ContentDirectory</controlURL>\n"
           "        <eventSubURL>/event/ContentDirectory</eventSubURL>\n"
           "      </service>\n"
           "      <service>\n"
           "        <serviceType>urn:schemas-upnp-org:service:ConnectionManager:1</serviceType>\n"
           "        <serviceId>urn:upnp-org:serviceId:ConnectionManager</serviceId>\n"
           "        <SCPDURL>/service/ConnectionManager.xml</SCPDURL>\n"
           "        <controlURL>/control/ConnectionManager</controlURL>\n"
           "        <eventSubURL>/event/ConnectionManager</eventSubURL>\n"
           "      </service>\n"
           "    </serviceList>\n"
           "  </device>\n"
           "</root>\n";
    return out;
}

// The document is built anew on each call, with no cached copy, so it reflects the configuration
// as it stands at that moment. state.config must not be null.
http::Response serve_device_description(const DlnaHttpState& state) {
    return xml_answer(device_description_document(*state.config));
}

// The suffix is optional and removed once: "ContentDirectory.xml" and "ContentDirectory" both
// match, "ContentDirectory.xml.xml" does not. The comparison is case-sensitive, and ".xml" alone
// leaves an empty name that matches nothing. The returned view refers to a constant text and not
// to the name passed in, so it stays valid after the request is gone.
std::optional<std::string_view> scpd_text(std::string_view name) noexcept {
    if (name.ends_with(".xml")) name.remove_suffix(4);
    if (name == "ConnectionManager") return kConnectionManagerScpd;
    if (name == "ContentDirectory") return kContentDirectoryScpd;
    return std::nullopt;
}

// The state is not used, as the service texts do not depend on the configuration; the parameter
// stays unnamed for that reason.
http::Response scpd_document(const DlnaHttpState&, std::string_view name) {
    const auto text = scpd_text(name);
    // An unknown name is answered in plain text, not as a SOAP fault, because this is an ordinary
    // document request.
    if (!text) return http::Response::plain(404, "Unknown service");
    // The response owns its body as a string, so the constant text is copied for each request.
    return xml_answer(std::string(*text));
}

}  // namespace tavrelo::core::dlna_server
