/*
 * Reads the stored podcasts setting on the blocking pool, publishes it, then launches the refresh
 * loop detached; the loop and the stop call share one process-wide cancel flag.
 */
#include "service/podcast/podcast_start.hpp"

#include "app/app_handle.hpp"
#include "core/podcast/podcast_switch.hpp"
#include "helper/settings/setting_values.hpp"
#include "helper/task/runtime.hpp"
#include "helper/task/sleep.hpp"
#include "repository/settings_repository.hpp"
#include "service/podcast/podcast_service.hpp"

namespace tavrelo::service::podcast {

namespace {

// The static outlives every coroutine frame, so the reference a detached loop holds stays valid
// across its suspensions.
helper::task::BackgroundTaskFlags& podcast_loop_flags() noexcept {
    static helper::task::BackgroundTaskFlags flags;
    return flags;
}

}  // namespace

boost::asio::awaitable<void> start_podcasts(AppHandle* app, state::AppState state) {
    auto pool = state.db;
    auto reading =
        helper::task::on_blocking_pool([pool] { return repository::network_setting_enabled(*pool, helper::settings::keys::kPodcasts); });
    bool enabled = co_await std::move(reading);
    // Must come before the spawn: the loop's first tick already consults the switch.
    core::podcast::set_podcasts_enabled(enabled);
    core::podcast::PODCAST_APP_HANDLE.set(app);
    // Without a current runtime no loop starts, though the switch and the handle are already set.
    if (helper::task::Runtime* rt = helper::task::current_runtime())
        helper::task::spawn_detached(*rt, podcast_background_loop(app, pool));
}

void stop_podcast_loop() noexcept { podcast_loop_flags().cancel_requested.store(true); }

boost::asio::awaitable<void> podcast_background_loop(AppHandle* app, std::shared_ptr<helper::database::Pool> pool) {
    auto loop = run_podcast_loop(app, std::move(pool), std::chrono::seconds(60), podcast_loop_flags());
    co_await std::move(loop);
}

}  // namespace tavrelo::service::podcast
