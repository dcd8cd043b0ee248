#include "commands/playback/playback.hpp"

#include <algorithm>

#include "core/audio_player/audio_player.hpp"
#include "core/network_player/renderer_control.hpp"
#include "helper/log/log.hpp"
#include "core/radio/live_radio.hpp"
#include "core/settings_manager/settings_manager.hpp"
#include "helper/task/runtime.hpp"

namespace tavrelo::commands::playback {

namespace ap = core::audio_player;
namespace np = core::network_player;

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::commands::playback::playback";

}  // namespace

boost::asio::awaitable<std::optional<std::string>> stop_playback() {
    core::radio::stop_live_radio();
    if (np::renderer_selected()) {
        np::network_player_state().note_stop();
        auto job = helper::task::on_blocking_pool([]() -> std::optional<std::string> {
            auto session = np::active_network_session();
            if (auto* error = std::get_if<std::string>(&session)) return *error;
            return np::avtransport_stop(std::get<np::RendererDevice>(session));
        });
        auto error = co_await std::move(job);
        if (error) LOG_WARN(kTarget, "📡 Arrêt réseau : {}", *error);
        co_return error;
    }
    // stop_player may wait up to 3 s for the play thread: never on a task thread.
    auto job = helper::task::on_blocking_pool([] { ap::player_slot().stop(); });
    co_await std::move(job);
    co_return std::nullopt;
}

void change_config(const std::function<void(core::settings_manager::Config&)>& change) noexcept {
    try {
        core::settings_manager::update_config(change);
    } catch (...) {
        // Only the next start-up would see the change; the live one is made.
    }
}

boost::asio::awaitable<std::optional<std::string>> set_playback_volume(std::uint8_t level) {
    level = std::min<std::uint8_t>(level, 100);
    if (np::renderer_selected()) {
        // The renderer's own volume; nothing is saved.
        auto job = helper::task::on_blocking_pool([level]() -> std::optional<std::string> {
            auto device = np::require_network_player();
            if (auto* error = std::get_if<std::string>(&device)) return *error;
            const auto& renderer = std::get<np::RendererDevice>(device);
            // Nothing would change: the slider must not say otherwise.
            if (!renderer.rendering_control_url) return renderer.friendly_name + " ne permet pas de régler le volume";
            np::network_player_state().note_volume_shown(renderer.id, level);
            auto outcome = np::upnp_soap_call(
                *renderer.rendering_control_url, np::kRenderingControl, "SetVolume",
                {{"InstanceID", "0"}, {"Channel", "Master"}, {"DesiredVolume", std::to_string(level)}},
                renderer.client);
            if (!outcome.ok()) return outcome.error;
            return std::nullopt;
        });
        auto error = co_await std::move(job);
        if (error) LOG_WARN(kTarget, "📡 Volume réseau : {}", *error);
        co_return error;
    }
    ap::player_slot().set_volume(level);
    core::settings_manager::note_startup_volume(level);
    auto job = helper::task::on_blocking_pool([] { core::settings_manager::write_startup_volume(); });
    co_await std::move(job);
    co_return std::nullopt;
}

}  // namespace tavrelo::commands::playback
