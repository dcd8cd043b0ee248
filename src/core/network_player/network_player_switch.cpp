#include "core/network_player/network_player_switch.hpp"

#include "core/network_player/airplay/airplay_switch.hpp"
#include "helper/settings/setting_values.hpp"
#include "helper/task/runtime.hpp"
#include "repository/settings_repository.hpp"

namespace tavrelo::core::network_player {

bool network_setting_enabled(helper::database::Pool& pool, std::string_view key) {
    try {
        return helper::settings::true_flag(repository::get_setting_value(pool, key));
    } catch (const std::exception&) {
        return false;
    }
}

boost::asio::awaitable<void> restore_network_player(state::AppState state) {
    auto pool = state.db;
    auto reading = helper::task::on_blocking_pool([pool] {
        namespace keys = helper::settings::keys;
        return std::pair{network_setting_enabled(*pool, keys::kNetworkPlayers),
                         network_setting_enabled(*pool, keys::kAirplay)};
    });
    auto [players, airplay] = co_await std::move(reading);
    NETWORK_PLAYERS_ENABLED.store(players);
    airplay::AIRPLAY_ENABLED.store(airplay);
}

}  // namespace tavrelo::core::network_player
