#include "core/network_player/renderer_control.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "helper/log/log.hpp"
#include "helper/settings/setting_values.hpp"
#include "helper/xml/xml.hpp"

namespace tavrelo::core::network_player {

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

std::optional<std::string> avtransport_load_uri(const RendererDevice& device, const std::string& uri,
                                                const std::string& metadata, std::string_view log_target) {
    const SoapArgs args{{"CurrentURI", uri}, {"CurrentURIMetaData", metadata}};
    const auto first = avtransport_action(device, "SetAVTransportURI", args);
    if (first.ok()) return std::nullopt;
    // A renderer that did not answer would not answer the stop and the
    // second try either: the play fails now, not after three time limits.
    if (!first.answered) return first.error;
    LOG_DEBUG(log_target, "📡 Nouvelle adresse refusée, arrêt puis nouvel essai : {}", first.error);
    (void)avtransport_stop(device);
    return error_of(avtransport_action(device, "SetAVTransportURI", args));
}

std::optional<std::string> avtransport_set_next_uri(const RendererDevice& device, const std::string& uri,
                                                    const std::string& metadata) {
    return error_of(avtransport_action(device, "SetNextAVTransportURI",
                                       {{"NextURI", uri}, {"NextURIMetaData", metadata}}));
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

std::optional<std::uint8_t> renderer_volume(const RendererDevice& device) {
    if (!device.rendering_control_url) return std::nullopt;
    auto outcome = upnp_soap_call(*device.rendering_control_url, kRenderingControl, "GetVolume",
                                  {{"InstanceID", "0"}, {"Channel", "Master"}}, device.client);
    if (!outcome.ok()) return std::nullopt;
    auto text = helper::xml::xml_first_text(*outcome.body, "CurrentVolume");
    if (!text) return std::nullopt;
    return parse_current_volume(*text);
}

}  // namespace tavrelo::core::network_player
