#pragma once
// AirPlay receivers found by the "_raop._tcp.local" browse: which announced
// services can play our stream, and what they accept. Blocking for the
// browse time: run it on the blocking pool.

#include <chrono>
#include <optional>
#include <vector>

#include "core/network_player/airplay/mdns.hpp"
#include "core/network_player/airplay/selected_receiver.hpp"

namespace tavrelo::core::network_player::airplay {

inline constexpr std::string_view kRaopServiceType = "_raop._tcp.local";

// The receiver a service describes, or none after logging why it is left
// out (address unknown, password, no UDP transport, no ALAC, encryption
// we cannot speak).
std::optional<AirPlayReceiver> airplay_receiver_from_service(const ResolvedService& service);

// Browses for `duration` (3 s), keeps the accepted receivers, sorted by
// lower-cased name (stable), repeated ids next to each other dropped.
std::vector<AirPlayReceiver> discover_airplay_receivers(std::chrono::milliseconds duration = std::chrono::seconds(3),
                                                        const MdnsDestination& destination = {});

}  // namespace tavrelo::core::network_player::airplay
