#include "core/podcast/podcast_switch.hpp"

#include "app_handle.hpp"
#include "core/network_player/network_player_switch.hpp"
#include "helper/settings/setting_values.hpp"
#include "helper/task/runtime.hpp"
#include "helper/task/sleep.hpp"
#include "service/podcast/podcast_service.hpp"

namespace tavrelo::core::podcast {

PodcastsDisabledError::PodcastsDisabledError() : std::runtime_error(std::string(kPodcastsDisabled)) {}

void set_podcasts_enabled(bool enabled) noexcept { PODCASTS_ENABLED.store(enabled, std::memory_order_relaxed); }

bool podcasts_enabled() noexcept { return PODCASTS_ENABLED.load(std::memory_order_relaxed); }

void ensure_podcasts_enabled() {
    if (!podcasts_enabled()) throw PodcastsDisabledError();
}

boost::asio::awaitable<void> start_podcasts(AppHandle* app, state::AppState state) {
    auto pool = state.db;
    auto reading =
        helper::task::on_blocking_pool([pool] { return network_player::network_setting_enabled(*pool, helper::settings::keys::kPodcasts); });
    bool enabled = co_await std::move(reading);
    set_podcasts_enabled(enabled);
    PODCAST_APP_HANDLE.set(app);
    if (helper::task::Runtime* rt = helper::task::current_runtime())
        helper::task::spawn_detached(*rt, podcast_background_loop(app, pool));
}

namespace {

helper::task::BackgroundTaskFlags& podcast_loop_flags() noexcept {
    static helper::task::BackgroundTaskFlags flags;
    return flags;
}

}  // namespace

void stop_podcast_loop() noexcept { podcast_loop_flags().cancel_requested.store(true); }

boost::asio::awaitable<void> podcast_background_loop(AppHandle* app, std::shared_ptr<helper::database::Pool> pool) {
    auto loop = service::podcast::run_podcast_loop(app, std::move(pool), std::chrono::seconds(60), podcast_loop_flags());
    co_await std::move(loop);
}

}  // namespace tavrelo::core::podcast
