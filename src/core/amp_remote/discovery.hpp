#pragma once
// The search for controllable amplifiers on the local network: a UPnP half
// that reads media-renderer descriptions (Denon and Marantz, Yamaha) and an
// ISCP half that probes for Onkyo, Pioneer and Integra receivers on UDP
// port 60128, run side by side.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "entity/device.hpp"

namespace tavrelo::core::amp_remote {

inline constexpr std::uint16_t kIscpDiscoveryPort = 60128;
inline constexpr std::size_t kIscpReceiveBuffer = 2048;

// The amplifiers that answer within `window`, ISCP ones first, free of
// repeated ids and sorted by lower-cased name (stable). Never fails: an
// error only shortens the list.
boost::asio::awaitable<std::vector<entity::Amp>> discover_amplifiers(std::chrono::milliseconds window);

// The ISCP half: two probe bursts 400 ms apart from every local address
// (the limited broadcast, and the /24 neighbourhood of LAN addresses), sent
// without ever waiting on the socket, and replies read from the first send
// until `window` has passed; in reading order, duplicates kept.
boost::asio::awaitable<std::vector<entity::Amp>> discover_iscp_amps(std::chrono::milliseconds window);

// The UPnP half: the media renderers that answer within `window`, matched
// by `match_denon_amp`, else `match_yamaha_amp`; in device order.
boost::asio::awaitable<std::vector<entity::Amp>> discover_upnp_amps(std::chrono::milliseconds window);

// A Denon or Marantz receiver (brand denon, port 23); none for other
// makers and for HEOS speakers, "home " speakers and sound bars.
std::optional<entity::Amp> match_denon_amp(std::string_view udn, std::string_view friendly_name,
                                           std::string_view manufacturer, std::string_view model_name,
                                           std::string_view ip);
// A Yamaha receiver (brand yamaha, port 80), whatever its model.
std::optional<entity::Amp> match_yamaha_amp(std::string_view udn, std::string_view friendly_name,
                                            std::string_view manufacturer, std::string_view model_name,
                                            std::string_view ip);

// Merges the halves: `iscp` then `upnp`, the first of each id kept, sorted
// by lower-cased name (stable).
std::vector<entity::Amp> merge_discovered_amps(std::vector<entity::Amp> iscp, std::vector<entity::Amp> upnp);

}  // namespace tavrelo::core::amp_remote
