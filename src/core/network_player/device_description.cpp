/*
 * Turns a UPnP description document into one RendererDevice. fetch_renderer_description downloads
 * the text and hands it to parse_device_description, which settles the base URL and the IPv4
 * address, then tries the document's devices in turn. parse_renderer_description does the matching
 * on one device element and calls itself on the embedded ones, so the first usable renderer ends
 * the search. The outer parser then completes that result with facts of the enclosing top-level
 * device. Failures travel back as an empty optional, and the functions share no mutable state.
 */
#include "core/network_player/device_description.hpp"

#include <charconv>
#include <cstdint>

#include "core/network_player/upnp_control.hpp"
#include "helper/log/log.hpp"
#include "helper/xml/xml.hpp"
#include "platform/net/local_addresses.hpp"

namespace tavrelo::core::network_player {
namespace {

namespace xml = helper::xml;

constexpr std::string_view kDiscoveryTarget = "tavrelo_lib::core::network_player::discovery";

// The host of a location's origin as an IPv4 address: what follows its last
// "://", cut at the port; at most 15 characters of dotted decimal.
std::optional<std::array<std::uint8_t, 4>> location_ipv4(std::string_view location) {
    const std::string origin = url_origin(location);
    std::string_view host = origin;
    if (const auto scheme = host.rfind("://"); scheme != std::string_view::npos) host.remove_prefix(scheme + 3);
    host = host.substr(0, host.find(':'));
    if (host.size() > 15) return std::nullopt;
    return platform::net::parse_dotted(host);
}

std::uint32_t description_width(std::optional<std::string> text) {
    if (!text) return 0;
    std::string_view digits = *text;
    // std::from_chars takes no leading plus sign, so one is dropped here.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Leftover characters and overflow both count as unreadable: "+48" gives 48, while "48px",
    // "-48" and "4294967296" give 0.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return 0;
    return value;
}

}  // namespace

std::optional<IconCandidate> read_icon_candidate(std::string_view base, std::string_view icon) {
    auto url = xml::xml_first_text(icon, "url");
    if (!url) return std::nullopt;
    IconCandidate out;
    const auto mime = xml::xml_first_text(icon, "mimetype");
    out.png = mime && mime->find("png") != std::string::npos;
    out.width = description_width(xml::xml_first_text(icon, "width"));
    out.url = resolve_device_url(base, *url);
    return out;
}

std::optional<RendererDevice> parse_renderer_description(std::string_view device, std::string_view base,
                                                         const std::array<std::uint8_t, 4>& ip) {
    // Cutting out the embedded devices first keeps their type, services and icons from being taken
    // for this device's own.
    const std::string own = xml::xml_remove_elements(device, "deviceList");
    const auto type = xml::xml_first_text(own, "deviceType");
    // The colons on both sides leave the version open: a type ending in ":MediaRenderer:1"
    // matches, and so does one ending in ":MediaRenderer:2".
    if (type && type->find(":MediaRenderer:") != std::string::npos) {
        std::optional<std::string> avt, rc, cm;
        // A service without a control URL is skipped; when two services of one kind have one, the
        // later replaces the earlier.
        for (const auto& service : xml::xml_element_slices(own, "service")) {
            const std::string service_type = xml::xml_first_text(service.inner, "serviceType").value_or("");
            const auto control = xml::xml_first_text(service.inner, "controlURL");
            if (!control) continue;
            std::string url = resolve_device_url(base, *control);
            if (service_type.find(":AVTransport:") != std::string::npos) avt = std::move(url);
            else if (service_type.find(":RenderingControl:") != std::string::npos) rc = std::move(url);
            else if (service_type.find(":ConnectionManager:") != std::string::npos) cm = std::move(url);
        }
        std::optional<IconCandidate> icon;
        for (const auto& element : xml::xml_element_slices(own, "icon")) {
            auto candidate = read_icon_candidate(base, element.inner);
            if (!candidate) continue;
            // Pairs compare PNG first and width second, so a 48-wide PNG beats a 120-wide JPEG.
            // With >=, the later of two equal candidates wins.
            if (!icon || std::pair(candidate->png, candidate->width) >= std::pair(icon->png, icon->width))
                icon = std::move(candidate);
        }
        auto udn = xml::xml_first_text(own, "UDN");
        // A renderer lacking either value is not returned half filled; control falls through to
        // its embedded devices below.
        if (udn && avt) {
            RendererDevice out;
            out.id = std::move(*udn);
            out.friendly_name = xml::xml_first_text(own, "friendlyName").value_or("Lecteur réseau");
            out.manufacturer = xml::xml_first_text(own, "manufacturer").value_or("");
            out.model = xml::xml_first_text(own, "modelName").value_or("");
            out.avtransport_control_url = std::move(*avt);
            out.rendering_control_url = std::move(rc);
            out.connection_manager_url = std::move(cm);
            if (icon) out.icon_url = std::move(icon->url);
            out.ip = ip;
            return out;
        }
    }
    const auto lists = xml::xml_element_slices(device, "deviceList");
    if (lists.empty()) return std::nullopt;
    for (const auto& embedded : xml::xml_element_slices(lists.front().inner, "device"))
        if (auto found = parse_renderer_description(embedded.inner, base, ip)) return found;
    return std::nullopt;
}

std::optional<RendererDevice> parse_device_description(std::string_view text, std::string_view location) {
    const auto url_base = xml::xml_first_text(text, "URLBase");
    const std::string base = url_base && !url_base->empty() ? *url_base : url_origin(location);
    const auto ip = location_ipv4(location);
    if (!ip) return std::nullopt;
    for (const auto& device : xml::xml_element_slices(text, "device")) {
        auto found = parse_renderer_description(device.inner, base, *ip);
        if (!found) continue;
        // The renderer found may be an embedded device, so its top-level device's own fields are
        // read again here.
        const std::string own = xml::xml_remove_elements(device.inner, "deviceList");
        auto room = xml::xml_first_text(own, "roomName");
        // This scan is given the whole device element, embedded devices included, and stops at the
        // first match with a control URL.
        for (const auto& service : xml::xml_element_slices(device.inner, "service")) {
            const auto type = xml::xml_first_text(service.inner, "serviceType");
            if (!type || type->find(":ZoneGroupTopology:") == std::string::npos) continue;
            if (auto control = xml::xml_first_text(service.inner, "controlURL")) {
                found->zone_group_topology_url = resolve_device_url(base, *control);
                break;
            }
        }
        // A non-empty room name replaces the friendly name, even one the description supplied.
        if (room && !room->empty()) found->friendly_name = std::move(*room);
        if (found->manufacturer.empty()) found->manufacturer = xml::xml_first_text(own, "manufacturer").value_or("");
        if (found->model.empty()) found->model = xml::xml_first_text(own, "modelName").value_or("");
        found->location = std::string(location);
        return found;
    }
    return std::nullopt;
}

std::optional<RendererDevice> fetch_renderer_description(const helper::http::HttpClient& client,
                                                         const std::string& location) {
    if (!is_plain_http_url(location)) return std::nullopt;
    helper::http::ClientOptions options = client.options();
    // The cap is either lowered or filled in: 0 and 4 MiB both become 1 MiB, while 64 KiB stays.
    if (options.body_cap == 0 || options.body_cap > kDescriptionCap) options.body_cap = kDescriptionCap;
    auto result = client.with(std::move(options)).get(location);
    if (!result.ok()) return std::nullopt;
    auto text = reply_body_text(result.response->body, result.response->header("Content-Type"));
    if (!text) return std::nullopt;
    auto device = parse_device_description(*text, location);
    // Any refusal by the parser ends here, a host that is not dotted IPv4 as well as a missing
    // renderer.
    if (!device) {
        LOG_DEBUG(kDiscoveryTarget, "Lecteur réseau ignoré (description sans AVTransport) : {}", location);
        return std::nullopt;
    }
    return new_renderer_control(std::move(*device));
}

}  // namespace tavrelo::core::network_player
