#include "core/network_player/renderer_control.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "helper/settings/setting_values.hpp"
#include "helper/string/unicode.hpp"
#include "helper/xml/xml.hpp"

namespace tavrelo::core::network_player {

namespace xml = helper::xml;

SoapOutcome upnp_soap_call(const std::string& control_url, std::string_view service_type, std::string_view action,
                           const SoapArgs& args, const helper::http::HttpClient& client) {
    std::string body = fmt::format(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:{} xmlns:u=\"{}\">",
        action, xml::xml_escape(service_type));
    for (const auto& [name, value] : args) body += fmt::format("<{0}>{1}</{0}>", name, xml::xml_escape(value));
    body += fmt::format("</u:{}></s:Body></s:Envelope>", action);
    auto result = client.post(control_url, std::move(body),
                              {{"Content-Type", "text/xml; charset=\"utf-8\""},
                               {"SOAPAction", fmt::format("\"{}#{}\"", service_type, action)}});
    SoapOutcome out;
    if (!result.ok()) {
        out.error = fmt::format("{} : {}", action, result.failure.message);
        return out;
    }
    if (result.success()) {
        out.body = std::move(result.response->body);
        return out;
    }
    const std::string& reply = result.response->body;
    std::string detail = xml::xml_first_text(reply, "errorCode").value_or("") + " " +
                         xml::xml_first_text(reply, "errorDescription").value_or("");
    out.error = fmt::format("{} refusé ({}) : {}", action, result.response->status,
                            helper::string::trim_white_space(detail));
    return out;
}

SoapOutcome avtransport_action(const RendererDevice& device, std::string_view action, const SoapArgs& args) {
    SoapArgs all{{"InstanceID", "0"}};
    all.insert(all.end(), args.begin(), args.end());
    return upnp_soap_call(device.avtransport_control_url, kAvTransport, action, all, device.client);
}

namespace {
std::optional<std::string> error_of(const SoapOutcome& o) {
    if (o.ok()) return std::nullopt;
    return o.error;
}
}  // namespace

std::optional<std::string> avtransport_set_uri(const RendererDevice& device, const std::string& uri,
                                               const std::string& metadata) {
    return error_of(avtransport_action(device, "SetAVTransportURI",
                                       {{"CurrentURI", uri}, {"CurrentURIMetaData", metadata}}));
}

std::optional<std::string> avtransport_stop(const RendererDevice& device) {
    return error_of(avtransport_action(device, "Stop"));
}

std::optional<std::string> avtransport_play(const RendererDevice& device) {
    return error_of(avtransport_action(device, "Play", {{"Speed", "1"}}));
}

std::string seek_target(double position) {
    std::uint64_t s = 0;
    if (std::isnan(position) || position <= 0) {
        s = 0;
    } else {
        const double rounded = std::round(position);
        // 2^64 as a double: anything at or above it saturates rather than
        // being cast, which would be undefined.
        s = rounded >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                              : static_cast<std::uint64_t>(rounded);
    }
    return fmt::format("{}:{:02}:{:02}", s / 3600, (s / 60) % 60, s % 60);
}

std::optional<std::uint8_t> parse_current_volume(const std::string& text) {
    auto n = helper::settings::parse_unsigned(text, 4294967295ULL);
    if (!n) return std::nullopt;
    return static_cast<std::uint8_t>(std::min<std::uint64_t>(*n, 100));
}

}  // namespace tavrelo::core::network_player
