/*
 * Reads the stored radio setting on the blocking pool, then publishes it in the process-wide flag;
 * an exception from the awaited read skips the store and leaves the flag as it was.
 */
#include "service/radio/radio_switch_task.hpp"

#include "core/radio/radio_switch.hpp"
#include "helper/settings/setting_values.hpp"
#include "helper/task/runtime.hpp"
#include "repository/settings_repository.hpp"

namespace tavrelo::service::radio {

boost::asio::awaitable<void> load_radios_switch(state::AppState state) {
    auto pool = state.db;
    auto reading =
        helper::task::on_blocking_pool([pool] { return repository::network_setting_enabled(*pool, helper::settings::keys::kRadios); });
    bool enabled = co_await std::move(reading);
    core::radio::RADIOS_ENABLED.store(enabled);
}

}  // namespace tavrelo::service::radio
