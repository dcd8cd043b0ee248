#pragma once
// The internet-radio switch and the start-up task that reads it.

#include <atomic>

#include <boost/asio/awaitable.hpp>

#include "state.hpp"

namespace tavrelo::core::radio {

// False until `load_radios_switch` has read the setting `radios`.
inline std::atomic<bool> RADIOS_ENABLED{false};

// Start-up task: sets RADIOS_ENABLED from `radios` (exactly "true").
boost::asio::awaitable<void> load_radios_switch(state::AppState state);

}  // namespace tavrelo::core::radio
