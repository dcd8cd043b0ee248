#pragma once
// The internet-radio switch (service::radio::load_radios_switch reads it at
// start-up).

#include <atomic>
#include <stdexcept>
#include <string_view>

namespace tavrelo::core::radio {

// False until the start-up task has read the setting `radios`.
inline std::atomic<bool> RADIOS_ENABLED{false};

inline constexpr std::string_view kRadiosDisabled = "radios désactivées dans les réglages";

inline bool radios_enabled() noexcept { return RADIOS_ENABLED.load(); }
inline void set_radios_enabled(bool enabled) noexcept { RADIOS_ENABLED.store(enabled); }

}  // namespace tavrelo::core::radio
