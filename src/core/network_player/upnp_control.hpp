#pragma once
// The one SOAP client of the program: an action posted to a UPnP control
// URL (renderers, Sonos zone players, the ContentDirectory of media
// servers), its envelope and fault text, and the small readers that go with
// UPnP control: URL origins and resolution against a description's base,
// time values, and the Sink test of a renderer. A call blocks: run it on
// the blocking pool.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helper/http/http_client.hpp"

namespace tavrelo::core::network_player {

inline constexpr std::string_view kAvTransport = "urn:schemas-upnp-org:service:AVTransport:1";
inline constexpr std::string_view kRenderingControl = "urn:schemas-upnp-org:service:RenderingControl:1";
inline constexpr std::string_view kConnectionManager = "urn:schemas-upnp-org:service:ConnectionManager:1";
inline constexpr std::string_view kZoneGroupTopology = "urn:schemas-upnp-org:service:ZoneGroupTopology:1";
inline constexpr std::string_view kContentDirectory = "urn:schemas-upnp-org:service:ContentDirectory:1";

// A SOAP reply larger than this is a read failure, not a reply.
inline constexpr std::size_t kSoapReplyCap = 16u * 1024 * 1024;

// Arguments of an action, in the order they are sent.
using SoapArgs = std::vector<std::pair<std::string, std::string>>;

// The answer's body, or the error text: "<action> : <transport error>", or
// "<action> refusé (<code> <reason>) : <errorCode> <errorDescription>".
struct SoapOutcome {
    std::optional<std::string> body;
    std::string error;
    // The device sent a reply (a fault included); false when it could not
    // be reached or did not answer in time.
    bool answered = false;
    bool ok() const noexcept { return body.has_value(); }
};

// The request body: one line, the action element "u:<action>" in the
// service's namespace holding the arguments, values escaped.
std::string build_soap_envelope(std::string_view service_type, std::string_view action, const SoapArgs& args);

// "<errorCode> <errorDescription>" of a fault reply, trimmed; empty when
// the body has neither.
std::string soap_fault_text(std::string_view body);

// Posts the action with the headers Content-Type `text/xml; charset="utf-8"`
// and SOAPAction `"<service>#<action>"`, through `client` (its time limit
// bounds the call). Only http control URLs are requested. The reply is read
// in the charset its Content-Type names; a 2xx status is success, any
// other a failure with the fault text.
SoapOutcome upnp_soap_call(const std::string& control_url, std::string_view service_type, std::string_view action,
                           const SoapArgs& args, const helper::http::HttpClient& client);

// The standard reason phrase of an HTTP status, "<unknown status code>"
// for a code without one.
std::string_view http_reason_phrase(long status);

// A reply body as UTF-8 text: decoded from the charset of `content_type`
// (UTF-8 when it names none), a leading byte-order mark dropped. None when
// the charset is unknown or the bytes do not convert.
std::optional<std::string> reply_body_text(std::string_view body, std::optional<std::string_view> content_type);

// True for a URL whose scheme is http (any letter case) and that has a host.
bool is_plain_http_url(std::string_view url);

// Scheme and authority of a URL: the text before the first "/" after the
// first "://" (the whole text when there is no such "/").
std::string url_origin(std::string_view url);

// A link of a description made absolute against the base URL: http and
// https links as they are; "/…" after the base's origin; anything else
// after the origin and the folder of the base's path.
std::string resolve_device_url(std::string_view base, std::string_view link);

// "H:MM:SS" or "H:MM:SS.fff" to seconds: exactly three parts, each a
// decimal number (no range check); none otherwise ("NOT_IMPLEMENTED").
std::optional<double> parse_upnp_time(std::string_view text);

// Whether a renderer whose GetProtocolInfo Sink entries are `sink` takes
// `mime` ("audio/x-flac" and "audio/flac" alike; an empty list or a "*"
// content format takes everything).
bool sink_accepts_mime(const std::vector<std::string>& sink, std::string_view mime);

}  // namespace tavrelo::core::network_player
