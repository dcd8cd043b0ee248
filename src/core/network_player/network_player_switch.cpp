#include "core/network_player/network_player_switch.hpp"

#include "core/airplay/airplay_switch.hpp"
#include "helper/task/runtime.hpp"

namespace tavrelo::core::network_player {

bool network_setting_enabled(helper::database::Pool& pool, std::string_view key) {
    try {
        auto row = pool.fetch_optional("SELECT value FROM settings WHERE key = ?", helper::database::params(key));
        if (!row) return false;
        std::optional<std::string> value = row->get_opt_text("value");
        return value && *value == "true";
    } catch (const std::exception&) {
        return false;
    }
}

boost::asio::awaitable<void> restore_network_player(state::AppState state) {
    auto pool = state.db;
    auto reading = helper::task::on_blocking_pool([pool] {
        return std::pair{network_setting_enabled(*pool, "network_players"), network_setting_enabled(*pool, "airplay")};
    });
    auto [players, airplay] = co_await std::move(reading);
    NETWORK_PLAYERS_ENABLED.store(players);
    airplay::AIRPLAY_ENABLED.store(airplay);
}

}  // namespace tavrelo::core::network_player
