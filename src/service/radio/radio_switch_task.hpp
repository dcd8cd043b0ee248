#pragma once
// The start-up task that reads the internet-radio switch.

#include <boost/asio/awaitable.hpp>

#include "app/app_state.hpp"

namespace tavrelo::service::radio {

// Sets core::radio::RADIOS_ENABLED from `radios` (exactly "true").
boost::asio::awaitable<void> load_radios_switch(state::AppState state);

}  // namespace tavrelo::service::radio
