#include "commands/playback/playback.hpp"

#include <algorithm>

#include "core/audio_player/audio_player.hpp"
#include "core/audio_player/preload.hpp"
#include "core/network_player/renderer_control.hpp"
#include "core/network_player/renderer_session.hpp"
#include "core/network_player/sonos.hpp"
#include "helper/log/log.hpp"
#include "core/radio/live_radio.hpp"
#include "core/settings_manager/settings_manager.hpp"
#include "helper/task/runtime.hpp"

namespace tavrelo::commands::playback {

namespace ap = core::audio_player;
namespace np = core::network_player;

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::commands::playback::playback";
constexpr std::string_view kSessionTarget = "tavrelo_lib::core::network_player::session";

// The renderer play, from start to the hand-over of the next track. Blocks
// (HTTP calls): runs on the blocking pool. The state's lock is taken only
// for the copies and stores in between the calls.
void renderer_play(const AppHandle* app, const std::string& path) {
    stop_local_player();
    auto fail = [&](const std::string& error) {
        ap::emit_playback_preparing(app, "playback-preparing", false);
        LOG_ERROR(kSessionTarget, "📡 Lecture réseau impossible : {}", error);
        ap::emit_track_path_event(app, "network-player-error", error);
    };
    auto required = np::require_network_player();
    if (auto* error = std::get_if<std::string>(&required)) return fail(*error);
    np::RendererDevice target = std::get<np::RendererDevice>(std::move(required));
    // A grouped Sonos zone player plays through its group's coordinator.
    if (auto coordinator = np::sonos_zone_groups(target)) target = std::move(*coordinator);
    auto& slot = np::network_player_state();
    slot.open_session(target);
    const std::uint64_t generation = np::network_play_generation().fetch_add(1) + 1;
    auto current = [&] { return np::network_play_generation().load() == generation; };
    ap::emit_playback_preparing(app, "playback-preparing", true);
    auto prepared = np::prepare_renderer_media(target, path);
    if (auto* error = std::get_if<std::string>(&prepared)) return fail(*error);
    const auto media = std::get<np::PreparedRendererMedia>(std::move(prepared));
    if (!current()) return;
    slot.start_track(media);
    if (auto refused = np::avtransport_load_uri(target, media.stream_url, media.metadata, kSessionTarget))
        return fail(*refused);
    if (!current()) return;
    if (auto error = np::avtransport_play(target)) return fail(*error);
    LOG_INFO(kSessionTarget, "📡 Lecture sur {} : {}", target.friendly_name, path);
    np::start_renderer_session_monitor(app, target, generation);

    // The announced next track, for the renderer's own gapless hand-over;
    // nothing here changes the outcome of the play.
    const std::optional<std::string> next_path = slot.announced_next_path();
    if (!next_path || !ap::gapless_enabled()) return;
    const std::uint64_t next_generation = np::renderer_next_generation().load();
    if (slot.holds_next(*next_path)) return;
    auto next = np::prepare_renderer_media(target, *next_path);
    if (!std::holds_alternative<np::PreparedRendererMedia>(next)) return;
    if (np::renderer_next_generation().load() != next_generation) return;
    auto& next_media = std::get<np::PreparedRendererMedia>(next);
    if (np::avtransport_set_next_uri(target, next_media.stream_url, next_media.metadata)) return;
    slot.set_next_track(next_media.track);
}

}  // namespace

boost::asio::awaitable<void> start_playback(const AppHandle* app, std::string path) {
    if (path != kLiveRadioPath) core::radio::stop_live_radio();
    if (np::renderer_selected()) {
        auto job = helper::task::on_blocking_pool([app, path] { renderer_play(app, path); });
        co_await std::move(job);
        co_return;
    }
    // The local decision and the thread start are quick: the player's lock
    // is held for them only.
    ap::play(app, path);
    co_return;
}

void stop_local_player() { ap::player_slot().stop(/*only_if_playing=*/true); }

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
