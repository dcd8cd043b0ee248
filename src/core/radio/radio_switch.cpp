/*
 * Reads one stored setting on the blocking pool, so that the coroutine suspends instead of
 * stalling its thread, then publishes it in RADIOS_ENABLED, which keeps its earlier value until
 * then.
 */
#include "core/radio/radio_switch.hpp"

#include "core/network_player/network_player_switch.hpp"
#include "helper/settings/setting_values.hpp"
#include "helper/task/runtime.hpp"

namespace tavrelo::core::radio {

boost::asio::awaitable<void> load_radios_switch(state::AppState state) {
    auto pool = state.db;
    auto reading =
        helper::task::on_blocking_pool([pool] { return network_player::network_setting_enabled(*pool, helper::settings::keys::kRadios); });
    bool enabled = co_await std::move(reading);
    RADIOS_ENABLED.store(enabled);
}

}  // namespace tavrelo::core::radio
