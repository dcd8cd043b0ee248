#pragma once
// The internet-radio switch and the start-up task that reads it.

#include <atomic>
#include <stdexcept>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "state.hpp"

namespace tavrelo::core::radio {

// False until `load_radios_switch` has read the setting `radios`.
inline std::atomic<bool> RADIOS_ENABLED{false};

inline constexpr std::string_view kRadiosDisabled = "radios désactivées dans les réglages";

inline bool radios_enabled() noexcept { return RADIOS_ENABLED.load(); }
inline void set_radios_enabled(bool enabled) noexcept { RADIOS_ENABLED.store(enabled); }

// Start-up task: sets RADIOS_ENABLED from `radios` (exactly "true").
boost::asio::awaitable<void> load_radios_switch(state::AppState state);

}  // namespace tavrelo::core::radio
