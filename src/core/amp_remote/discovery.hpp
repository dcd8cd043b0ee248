#pragma once
// The search for controllable amplifiers on the local network.

#include <chrono>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "entity/device.hpp"

namespace tavrelo::core::amp_remote {

// The amplifiers that answer within `window`, free of repeated ids and
// sorted by name. Never fails: an error only shortens the list.
boost::asio::awaitable<std::vector<entity::Amp>> discover_amplifiers(std::chrono::milliseconds window);

}  // namespace tavrelo::core::amp_remote
