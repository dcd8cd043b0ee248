#include "core/network_player/network_player_switch.hpp"

#include "helper/settings/setting_values.hpp"
#include "repository/settings_repository.hpp"

namespace tavrelo::core::network_player {

bool network_setting_enabled(helper::database::Pool& pool, std::string_view key) {
    try {
        return helper::settings::true_flag(repository::get_setting_value(pool, key));
    } catch (const std::exception&) {
        return false;  // an unreadable switch is off: no family starts on a guess
    }
}

}  // namespace tavrelo::core::network_player
