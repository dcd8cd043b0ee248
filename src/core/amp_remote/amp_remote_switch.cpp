#include "core/amp_remote/amp_remote_switch.hpp"

#include "core/network_player/network_player_switch.hpp"
#include "helper/settings/setting_values.hpp"
#include "helper/task/runtime.hpp"

namespace tavrelo::core::amp_remote {

bool AmpDbPool::set(std::shared_ptr<helper::database::Pool> pool) {
    std::lock_guard lock(mutex_);
    if (pool_) return false;
    pool_ = std::move(pool);
    return true;
}

std::shared_ptr<helper::database::Pool> AmpDbPool::get() const {
    std::lock_guard lock(mutex_);
    return pool_;
}

boost::asio::awaitable<void> restore_amp_remote(state::AppState state) {
    auto pool = state.db;
    AMP_DB_POOL.set(pool);
    auto reading =
        helper::task::on_blocking_pool([pool] { return network_player::network_setting_enabled(*pool, helper::settings::keys::kAmpRemote); });
    bool enabled = co_await std::move(reading);
    AMP_REMOTE_ENABLED.store(enabled);
}

}  // namespace tavrelo::core::amp_remote
