#pragma once
// The UPnP control calls of a renderer: one SOAP action over HTTP, and the
// AVTransport and RenderingControl actions the playback commands send.
// Every call blocks: run it on the blocking pool.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/network_player/renderer_state.hpp"

namespace tavrelo::core::network_player {

inline constexpr std::string_view kAvTransport = "urn:schemas-upnp-org:service:AVTransport:1";
inline constexpr std::string_view kRenderingControl = "urn:schemas-upnp-org:service:RenderingControl:1";

using SoapArgs = std::vector<std::pair<std::string, std::string>>;

// The answer's body, or the error text: "<action> : <transport error>", or
// "<action> refusé (<status>) : <errorCode> <errorDescription>".
struct SoapOutcome {
    std::optional<std::string> body;
    std::string error;
    bool ok() const noexcept { return body.has_value(); }
};
SoapOutcome upnp_soap_call(const std::string& control_url, std::string_view service_type, std::string_view action,
                           const SoapArgs& args, const helper::http::HttpClient& client);

// One AVTransport action, "InstanceID" = "0" first.
SoapOutcome avtransport_action(const RendererDevice& device, std::string_view action, const SoapArgs& args = {});
// None on success, else the error text.
std::optional<std::string> avtransport_set_uri(const RendererDevice& device, const std::string& uri,
                                               const std::string& metadata);
std::optional<std::string> avtransport_stop(const RendererDevice& device);
std::optional<std::string> avtransport_play(const RendererDevice& device);

// A seek target "H:MM:SS" of whole seconds rounded half away from zero; a
// negative or not-a-number position is 0, one beyond 64 bits saturates.
std::string seek_target(double position);

// The level of a "CurrentVolume" text: an optional "+" then digits, at most
// 2^32 - 1, capped at 100; none for anything else.
std::optional<std::uint8_t> parse_current_volume(const std::string& text);

}  // namespace tavrelo::core::network_player
