#include "commands/playback/playback.hpp"

#include "core/settings_manager/settings_manager.hpp"

namespace tavrelo::commands::playback {

void change_config(const std::function<void(core::settings_manager::Config&)>& change) noexcept {
    try {
        core::settings_manager::update_config(change);
    } catch (...) {
        // Only the next start-up would see the change; the live one is made.
    }
}

}  // namespace tavrelo::commands::playback
