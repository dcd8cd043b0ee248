#pragma once
// Renderer and zone-player descriptions: the UPnP device description at an
// SSDP LOCATION read into a `RendererDevice` (the first media renderer in
// document order, the root device or one embedded in it, as Sonos zone
// players have), with its control URLs, name, icon and address.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/network_player/renderer_state.hpp"
#include "helper/http/http_client.hpp"

namespace tavrelo::core::network_player {

// A description larger than this is a read failure.
inline constexpr std::size_t kDescriptionCap = 1u << 20;

// Downloads the description at `location` (http only, at most 1 MiB, the
// client's own time limits) and reads it; none when the fetch fails or the
// document holds no renderer (logged at debug level).
std::optional<RendererDevice> fetch_renderer_description(const helper::http::HttpClient& client,
                                                         const std::string& location);

// A whole description: base URL from "URLBase" or the location's origin;
// none unless the location's host is a dotted IPv4 address and some device
// is a MediaRenderer with a UDN and an AVTransport control URL. The Sonos
// room name and ZoneGroupTopology URL come from the top-level device.
std::optional<RendererDevice> parse_device_description(std::string_view text, std::string_view location);
// The same reading under the name the AirPlay sender's restore uses.
inline std::optional<RendererDevice> parse_sonos_description(std::string_view text, std::string_view location) {
    return parse_device_description(text, location);
}

// One device element's content (embedded devices searched depth-first when
// it is no usable renderer itself); `location` and the zone-group URL are
// left empty.
std::optional<RendererDevice> parse_renderer_description(std::string_view device, std::string_view base,
                                                         const std::array<std::uint8_t, 4>& ip);

struct IconCandidate {
    std::uint32_t width = 0;
    bool png = false;
    std::string url;  // absolute
};

// One "icon" element's content: none without "url"; width 0 when it is not
// an unsigned 32-bit number.
std::optional<IconCandidate> read_icon_candidate(std::string_view base, std::string_view icon);

}  // namespace tavrelo::core::network_player
