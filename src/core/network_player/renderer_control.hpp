#pragma once
// The UPnP control calls of a renderer: the AVTransport and
// RenderingControl actions the playback commands send, over the SOAP
// client of upnp_control.hpp.
// Every call blocks: run it on the blocking pool.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/network_player/renderer_state.hpp"
#include "core/network_player/upnp_control.hpp"

namespace tavrelo::core::network_player {

// One AVTransport action, "InstanceID" = "0" first.
SoapOutcome avtransport_action(const RendererDevice& device, std::string_view action, const SoapArgs& args = {});
// None on success, else the error text.
std::optional<std::string> avtransport_set_uri(const RendererDevice& device, const std::string& uri,
                                               const std::string& metadata);
// The link of a play: SetAVTransportURI; a refusal gets a Stop and one more
// try (some renderers take no new link while they play), a renderer that
// did not answer gets neither. None on success, else the error text.
std::optional<std::string> avtransport_load_uri(const RendererDevice& device, const std::string& uri,
                                                const std::string& metadata, std::string_view log_target);
// SetNextAVTransportURI: the renderer's gapless hand-over; an empty URI
// and metadata withdraw it.
std::optional<std::string> avtransport_set_next_uri(const RendererDevice& device, const std::string& uri,
                                                    const std::string& metadata);
std::optional<std::string> avtransport_stop(const RendererDevice& device);
std::optional<std::string> avtransport_play(const RendererDevice& device);

// A seek target "H:MM:SS" of whole seconds rounded half away from zero; a
// negative or not-a-number position is 0, one beyond 64 bits saturates.
std::string seek_target(double position);

// The level of a "CurrentVolume" text: an optional "+" then digits, at most
// 2^32 - 1, capped at 100; none for anything else.
std::optional<std::uint8_t> parse_current_volume(const std::string& text);
// The renderer's Master volume (RenderingControl GetVolume); none without
// the service, on a failure or an unreadable answer.
std::optional<std::uint8_t> renderer_volume(const RendererDevice& device);

}  // namespace tavrelo::core::network_player
