/*
 * Brings the amplifier remote back at start-up. restore_amp_remote publishes the database pool,
 * installs the relocation hook and reads the switch; when it is on, restore_selected_amp reads the
 * stored amplifier and starts its session. The hook finds the pool through AMP_DB_POOL when it is
 * called, and the database work is handed to blocking threads.
 */
#include "service/amp_remote/amp_restore.hpp"

#include "core/amp_remote/amp_remote_switch.hpp"
#include "core/amp_remote/session.hpp"
#include "helper/settings/setting_values.hpp"
#include "helper/task/runtime.hpp"
#include "repository/settings_repository.hpp"

namespace tavrelo::service::amp_remote {

boost::asio::awaitable<void> restore_amp_remote(state::AppState state) {
    auto pool = state.db;
    core::amp_remote::AMP_DB_POOL.set(pool);
    // Installed before the session is started below, so that an early move already finds its hook.
    install_amp_relocated_hook();
    auto reading =
        helper::task::on_blocking_pool([pool] { return repository::network_setting_enabled(*pool, helper::settings::keys::kAmpRemote); });
    bool enabled = co_await std::move(reading);
    core::amp_remote::AMP_REMOTE_ENABLED.store(enabled);
    if (enabled) co_await restore_selected_amp(pool);
}

boost::asio::awaitable<void> restore_selected_amp(std::shared_ptr<helper::database::Pool> pool) {
    auto reading = helper::task::on_blocking_pool([pool]() -> std::string {
        try {
            return repository::get_setting_value(*pool, helper::settings::keys::kAmpRemoteDevice).value_or("");
        } catch (const std::exception&) {
            return {};  // unreadable: no amplifier to restore, as when none was chosen
        }
    });
    const std::string stored = co_await std::move(reading);
    std::optional<entity::Amp> amp;
    try {
        amp = entity::record::from_json_text<entity::Amp>(stored);
    } catch (const std::exception&) {
        co_return;  // nothing stored, or no longer readable: no amplifier to restore
    }
    core::amp_remote::start_amp_session(amp);
}

void install_amp_relocated_hook() {
    core::amp_remote::set_amp_relocated_hook([](const entity::Amp& amp) {
        auto pool = core::amp_remote::AMP_DB_POOL.get();
        helper::task::Runtime* runtime = helper::task::current_runtime();
        // Without a published pool or a current runtime the new address is not stored.
        if (!pool || runtime == nullptr) return;
        // Turned into text at once, because amp is a reference that need not outlive this call,
        // while the posted job runs later on its own copy of the text and the pool.
        std::string text = entity::record::to_json_text(amp);
        runtime->post_blocking([pool, text = std::move(text)] {
            try {
                repository::upsert_setting(*pool, helper::settings::keys::kAmpRemoteDevice, text);
            } catch (const std::exception&) {
                // The next relocation stores it again.
            }
        });
    });
}

}  // namespace tavrelo::service::amp_remote
