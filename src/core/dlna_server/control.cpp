/*
 * Turns a SOAP POST into an answer by searching the SOAPAction text for an action name.
 * handle_dlna_control checks the body, picks the service, and either sends a fixed argument string
 * or calls browse, which reads the request, asks browse_content_directory for the listing and
 * wraps it as SOAP arguments. Failures of a listing become UPnP faults. The only state kept
 * between calls is the table of recently warned clients, guarded by its mutex.
 */
#include "core/dlna_server/control.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>
#include <mutex>
#include <span>
#include <unordered_map>

#include "core/dlna_server/browse_tree.hpp"
#include "core/dlna_server/didl.hpp"
#include "core/dlna_server/dlna_server_error.hpp"
#include "helper/log/log.hpp"
#include "helper/string/control_escape.hpp"
#include "helper/string/unicode.hpp"
#include "helper/xml/xml.hpp"

namespace tavrelo::core::dlna_server {

namespace http = helper::http_server;

namespace {

// The text is sought anywhere in the SOAPAction value, since a service type normally precedes it.
// The "#" keeps a match from starting in the middle of a longer name.
struct FixedAction {
    std::string_view sought;  // "#" + the action name
    std::string_view action;
    std::string_view arguments;
};

constexpr FixedAction kConnectionManagerActions[] = {
    {"#GetProtocolInfo", "GetProtocolInfo",
     "<Source>http-get:*:audio/mpeg:*,http-get:*:audio/flac:*,http-get:*:audio/wav:*,http-get:*:audio/aiff:*,"
     "http-get:*:audio/mp4:*,http-get:*:audio/ogg:*</Source><Sink></Sink>"},
    {"#GetCurrentConnectionIDs", "GetCurrentConnectionIDs", "<ConnectionIDs>0</ConnectionIDs>"},
    {"#GetCurrentConnectionInfo", "GetCurrentConnectionInfo",
     "<RcsID>-1</RcsID><AVTransportID>-1</AVTransportID><ProtocolInfo></ProtocolInfo>"
     "<PeerConnectionManager></PeerConnectionManager><PeerConnectionID>-1</PeerConnectionID>"
     "<Direction>Output</Direction><Status>OK</Status>"},
};

// Browse is tried first, then these.
constexpr FixedAction kContentDirectoryActions[] = {
    {"#GetSearchCapabilities", "GetSearchCapabilities", "<SearchCaps></SearchCaps>"},
    {"#GetSortCapabilities", "GetSortCapabilities", "<SortCaps></SortCaps>"},
    {"#GetSystemUpdateID", "GetSystemUpdateID", "<Id>1</Id>"},
};

// Bytes from 0x80 up are refused whether char is signed (they are negative, so below 32) or
// unsigned (above 126).
bool visible_ascii(std::string_view text) noexcept {
    for (const char c : text)
        if (c < 32 || c > 126) return false;
    return true;
}

std::string_view trim_ascii(std::string_view text) noexcept {
    constexpr std::string_view kBlank = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(kBlank);
    // An all-blank text must leave here: substr with npos would throw out of a noexcept function.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

bool host_character(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == ':' ||
           c == '-' || c == '[' || c == ']';
}

BrowseRequest browse_request(std::string_view body) {
    using helper::xml::xml_tag_text;
    BrowseRequest request;
    request.object_id = xml_tag_text(body, "ObjectID").value_or("0");
    // A missing flag compares unequal, so anything but the exact text "BrowseMetadata" lists
    // children.
    request.flag = xml_tag_text(body, "BrowseFlag") == "BrowseMetadata" ? BrowseFlag::BrowseMetadata
                                                                         : BrowseFlag::BrowseDirectChildren;
    const auto number = [&](std::string_view name) -> std::uint32_t {
        const auto text = xml_tag_text(body, name);
        // Missing and malformed numbers both become 0: the first entry for StartingIndex, no limit
        // for RequestedCount. "4294967296" does not fit 32 bits and also gives 0.
        return text ? parse_soap_u32(*text).value_or(0) : 0;
    };
    request.starting_index = number("StartingIndex");
    request.requested_count = number("RequestedCount");
    return request;
}

// Browse failures are what any client of the network can cause at will: one
// warning a minute per client address, so that none can fill the log.
std::mutex g_browse_warning_mutex;
std::unordered_map<std::string, std::chrono::steady_clock::time_point> g_browse_warned;

// True when this peer may log now. With failures at 0, 30 and 60 seconds, the first and third are
// admitted. A refusal leaves the stored time alone, so a client failing constantly still gets a
// line each minute.
bool admit_browse_warning(const std::string& peer) {
    constexpr auto kQuiet = std::chrono::minutes(1);
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(g_browse_warning_mutex);
    // Clearing comes before the insertion, so the table never exceeds 4096 entries. It also
    // forgets recent warnings, so those peers may log again early.
    if (g_browse_warned.size() >= 4096) g_browse_warned.clear();  // bounded whatever the clients
    const auto [it, added] = g_browse_warned.try_emplace(peer, now);
    if (added) return true;
    if (now - it->second < kQuiet) return false;
    it->second = now;
    return true;
}

http::Response browse(const DlnaHttpState& state, const std::string& base_url, std::string_view body,
                      const std::string& peer) {
    const BrowseRequest request = browse_request(body);
    BrowseResult result;
    try {
        // state.provider must be set here. NoSuchObject is caught ahead of std::exception, its
        // indirect base, or it would end as a 501; it is the one failure answered without a
        // warning.
        result = browse_content_directory(*state.provider, base_url, request);
    } catch (const NoSuchObject&) {
        return soap_fault_response(701, "No such object");
    } catch (const DlnaServerError& error) {
        if (admit_browse_warning(peer))
            LOG_WARN(kControlLogTarget, "Browse handler error: {}", helper::string::escape_controls(error.display()));
        return soap_fault_response(501, "Action Failed");
    } catch (const std::exception& error) {
        // Not the provider's own error: reported as the server's internal one.
        if (admit_browse_warning(peer))
            LOG_WARN(kControlLogTarget, "Browse handler error: {}",
                     helper::string::escape_controls(DlnaServerError::internal(error.what()).display()));
        return soap_fault_response(501, "Action Failed");
    }
    // The object id is the client's own text, so its control characters are escaped before it
    // reaches the log.
    LOG_DEBUG(kControlLogTarget, "Browse {} « {} » [{}+{}] → {}/{}", browse_flag_name(request.flag),
              helper::string::escape_controls(request.object_id), request.starting_index, request.requested_count,
              result.number_returned, result.total_matches);
    std::string arguments;
    // Room for a quarter more from escaping, plus the surrounding tags: 4000 bytes reserve 5160.
    // It is an estimate; the string still grows if needed.
    arguments.reserve(result.result.size() + result.result.size() / 4 + 160);
    arguments += "<Result>";
    // The DIDL-Lite document travels as text inside Result, so its own markup is escaped once
    // more; unescaped, it would become part of the SOAP envelope.
    helper::xml::append_xml_escaped_text(arguments, result.result);
    arguments += "</Result><NumberReturned>";
    arguments += std::to_string(result.number_returned);
    arguments += "</NumberReturned><TotalMatches>";
    arguments += std::to_string(result.total_matches);
    arguments += "</TotalMatches><UpdateID>";
    arguments += std::to_string(result.update_id);
    arguments += "</UpdateID>";
    return soap_action_response("Browse", kContentDirectoryType, arguments);
}

}  // namespace

void forget_browse_warnings_for_tests() {
    std::lock_guard lock(g_browse_warning_mutex);
    g_browse_warned.clear();
}

std::string soap_action_text(std::optional<std::string_view> header) {
    // An empty result contains no action name, so a known service answers it with 401 "Invalid
    // Action".
    if (!header) return {};
    for (const char c : *header)
        if (c != '\t' && (c < 32 || c > 126)) return {};
    std::string_view value = *header;
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    return std::string(value);
}

std::string control_base_url(std::optional<std::string_view> host, const platform::net::Ipv4& lan_ip,
                             std::uint16_t port) {
    const std::string port_text = std::to_string(port);
    if (host) {
        const std::string_view trimmed = trim_ascii(*host);
        // The host ends up in links inside the XML result. The permitted characters exclude "/",
        // "&", "<" and quotes, so it cannot add a path or markup.
        const bool usable = !trimmed.empty() && trimmed.size() <= 255 && visible_ascii(trimmed) &&
                            std::all_of(trimmed.begin(), trimmed.end(), host_character);
        if (usable) {
            if (trimmed.find(':') != std::string_view::npos) return "http://" + std::string(trimmed);
            return "http://" + std::string(trimmed) + ":" + port_text;
        }
    }
    return "http://" + platform::net::to_dotted(lan_ip) + ":" + port_text;
}

std::optional<std::uint32_t> parse_soap_u32(std::string_view text) noexcept {
    // from_chars does not accept a leading "+", so one is removed first. "+12" gives 12; "+" and
    // "++5" give none.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits alone can still overflow: 4294967295 is accepted, 4294967296 is not.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

http::Response handle_dlna_control(const DlnaHttpState& state, std::string_view service, const http::Request& request) {
    const std::string_view body = request.body;
    // Checked before the service is looked at, so a bad body gets 400 even for an unknown service.
    if (!helper::string::is_valid_utf8(body))
        return http::Response::plain(400, "Request body didn't contain valid UTF-8: invalid utf-8 sequence");

    const std::string action = soap_action_text(request.header("SOAPAction"));
    LOG_DEBUG(kControlLogTarget, "SOAP {} POST /control/{} ({} bytes)", action,
              helper::string::escape_controls(service), body.size());

    // The first entry whose name occurs in the action wins. The request's arguments are not read,
    // so the answer is the same whatever they hold.
    const auto fixed = [&](std::span<const FixedAction> actions, std::string_view service_type)
        -> std::optional<http::Response> {
        for (const auto& entry : actions)
            if (action.find(entry.sought) != std::string::npos)
                return soap_action_response(entry.action, service_type, entry.arguments);
        return std::nullopt;
    };

    if (service == "ConnectionManager") {
        if (auto answer = fixed(kConnectionManagerActions, kConnectionManagerType)) return std::move(*answer);
        return soap_fault_response(401, "Invalid Action");
    }
    if (service == "ContentDirectory") {
        const std::string base_url = control_base_url(request.header("Host"), state.lan_ip, state.config->port);
        // Only this branch uses the base URL and the peer address, the latter for limiting
        // warnings.
        if (action.find("#Browse") != std::string::npos) return browse(state, base_url, body, request.peer);
        if (auto answer = fixed(kContentDirectoryActions, kContentDirectoryType)) return std::move(*answer);
        return soap_fault_response(401, "Invalid Action");
    }
    return soap_fault_response(401, "Unknown service");
}

}  // namespace tavrelo::core::dlna_server
