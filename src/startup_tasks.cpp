#include "startup_tasks.hpp"

#include "app/app_handle.hpp"
#include "commands/network/network_player_command.hpp"
#include "commands/network/dlna_command.hpp"
#include "commands/network/server_command.hpp"
#include "core/amp_remote/amp_remote_switch.hpp"
#include "core/audio_output/output_app_handle.hpp"
#include "core/network_player/airplay/airplay_switch.hpp"
#include "core/network_player/network_player_switch.hpp"
#include "core/podcast/podcast_switch.hpp"
#include "core/radio/radio_switch.hpp"
#include "helper/log/log.hpp"
#include "helper/settings/setting_values.hpp"
#include "helper/task/runtime.hpp"
#include "repository/library/library_repository.hpp"
#include "repository/library/search_index_repository.hpp"
#include "service/amp_remote/amp_restore.hpp"
#include "service/library/artist_split.hpp"
#include "service/podcast/podcast_start.hpp"
#include "service/radio/radio_switch_task.hpp"
#include "service/scrobble/scrobble_service.hpp"
#include "service/server/album_regroup.hpp"

namespace tavrelo {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kTarget = "tavrelo_lib";

// Listens left in the queue by an earlier run (services down, offline) go
// out at every start; the pass blocks, so it runs on the blocking pool.
asio::awaitable<void> flush_all_scrobble_queues(state::AppState state) {
    auto pool = state.db;
    auto sending = helper::task::on_blocking_pool([pool] { service::scrobble::flush_all_scrobble_queues(*pool); });
    co_await std::move(sending);
}
// The stored artist-split rules, loaded once so that the first import
// already splits credits as the user asked.
asio::awaitable<void> reload_split_rules(state::AppState state) {
    auto pool = state.db;
    auto loading = helper::task::on_blocking_pool([pool] { service::library::reload_split_rules(*pool); });
    co_await std::move(loading);
}
// Remote albums split by their server, joined once over every remote
// library until a run succeeded for all of them. Then the media-server
// libraries whose synchronisation never completed (their server was away or
// answered garbage, the program stopped during it) are synchronised again.
asio::awaitable<void> regroup_and_resume_first_syncs(AppHandle& app, std::shared_ptr<helper::database::Pool> pool) {
    auto regrouping = helper::task::on_blocking_pool([pool] { service::server::regroup_remote_libraries_once(*pool); });
    co_await std::move(regrouping);
    auto reading = helper::task::on_blocking_pool([pool] {
        try {
            return repository::library::unsynced_server_libraries(*pool);
        } catch (const std::exception& e) {
            LOG_WARN(kTarget, "☁️  Bibliothèques à synchroniser non lues : {}", e.what());
            return std::vector<std::int64_t>{};
        }
    });
    auto ids = co_await std::move(reading);
    if (ids.empty()) co_return;
    co_await commands::network::sync_libraries_task(app, std::move(pool), std::move(ids));
}

// Rows written while the program was not running (or the whole catalogue,
// once after the index's migration) reach the search index in the
// background; a search meanwhile folds in what is left itself.
asio::awaitable<void> refresh_search_index_at_start(std::shared_ptr<helper::database::Pool> pool) {
    auto refreshing = helper::task::on_blocking_pool([pool] {
        try {
            if (const auto n = repository::library::refresh_search_index(*pool); n > 0)
                LOG_INFO(kTarget, "Index de recherche : {} lignes à jour", n);
        } catch (const std::exception& e) {
            LOG_ERROR(kTarget, "⚠️ Index de recherche : {}", e.what());
        }
    });
    co_await std::move(refreshing);
}

}  // namespace

void read_feature_switches(helper::database::Pool& pool) {
    namespace keys = helper::settings::keys;
    using repository::network_setting_enabled;
    core::network_player::NETWORK_PLAYERS_ENABLED.store(network_setting_enabled(pool, keys::kNetworkPlayers));
    core::network_player::airplay::AIRPLAY_ENABLED.store(network_setting_enabled(pool, keys::kAirplay));
    core::amp_remote::AMP_REMOTE_ENABLED.store(network_setting_enabled(pool, keys::kAmpRemote));
    core::podcast::set_podcasts_enabled(network_setting_enabled(pool, keys::kPodcasts));
    core::radio::RADIOS_ENABLED.store(network_setting_enabled(pool, keys::kRadios));
}

void start_startup_tasks(AppHandle& app) {
    helper::task::Runtime& rt = app.runtime();
    auto spawn = [&rt](asio::awaitable<void> task) { helper::task::spawn_detached(rt, std::move(task)); };

    spawn(commands::network::dlna_autostart(app_state_of(app)));
    state::AppState for_renderers = app_state_of(app);
    core::network_player::airplay::AIRPLAY_APP_HANDLE.set(&app);
    spawn(commands::network::restore_network_player(std::move(for_renderers)));
    core::audio_output::OUTPUT_APP_HANDLE.set(&app);
    state::AppState for_amp = app_state_of(app);
    core::amp_remote::AMP_APP_HANDLE.set(&app);
    spawn(service::amp_remote::restore_amp_remote(std::move(for_amp)));
    spawn(service::podcast::start_podcasts(&app, app_state_of(app)));
    spawn(flush_all_scrobble_queues(app_state_of(app)));
    spawn(reload_split_rules(app_state_of(app)));
    spawn(regroup_and_resume_first_syncs(app, app_state_of(app).db));
    spawn(refresh_search_index_at_start(app_state_of(app).db));
    spawn(service::radio::load_radios_switch(app_state_of(app)));
}

}  // namespace tavrelo
