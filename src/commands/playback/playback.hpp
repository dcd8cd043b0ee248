#pragma once
// The configuration change the playback commands share. The transport
// requests themselves (starting a path, the stop, the volume) are the
// playback service's (service/playback/playback_service.hpp).

#include <functional>

namespace tavrelo::core::settings_manager {
struct Config;
}

namespace tavrelo::commands::playback {

// Runs one read-change-write of the per-user configuration file, one at a
// time within the process, so that overlapping changes keep each other.
// Errors are swallowed.
void change_config(const std::function<void(core::settings_manager::Config&)>& change) noexcept;

}  // namespace tavrelo::commands::playback
