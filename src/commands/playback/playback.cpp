#include "commands/playback/playback.hpp"

#include <algorithm>
#include <mutex>

#include "core/audio_player/audio_player.hpp"
#include "core/radio/live_radio.hpp"
#include "core/settings_manager/settings_manager.hpp"
#include "helper/task/runtime.hpp"

namespace tavrelo::commands::playback {

namespace ap = core::audio_player;

boost::asio::awaitable<void> start_playback(const AppHandle* app, std::string path) {
    if (path != kLiveRadioPath) core::radio::stop_live_radio();
    // The local decision and the thread start are quick: the player's lock
    // is held for them only.
    ap::play(app, path);
    co_return;
}

void stop_local_player() {
    auto& slot = ap::player_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.player) return;
    if (slot.player->playing->load()) ap::stop_player(*slot.player);
}

boost::asio::awaitable<void> stop_playback() {
    core::radio::stop_live_radio();
    // stop_player may wait up to 3 s for the play thread: never on a task thread.
    auto job = helper::task::on_blocking_pool([] {
        auto& slot = ap::player_slot();
        std::lock_guard lock(slot.mutex);
        if (slot.player) ap::stop_player(*slot.player);
    });
    co_await std::move(job);
}

void change_config(const std::function<void(core::settings_manager::Config&)>& change) noexcept {
    static std::mutex config_mutex;
    try {
        std::lock_guard lock(config_mutex);
        auto config = core::settings_manager::load_config();
        change(config);
        core::settings_manager::save_config(config);
    } catch (...) {
        // Only the next start-up would see the change; the live one is made.
    }
}

boost::asio::awaitable<void> set_playback_volume(std::uint8_t level) {
    level = std::min<std::uint8_t>(level, 100);
    {
        auto& slot = ap::player_slot();
        std::lock_guard lock(slot.mutex);
        if (slot.player) slot.player->volume->store(level);
    }
    auto job = helper::task::on_blocking_pool(
        [level] { change_config([level](core::settings_manager::Config& c) { c.volume_initial = level; }); });
    co_await std::move(job);
}

}  // namespace tavrelo::commands::playback
