#include "service/playback/playback_service.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <variant>

#include <boost/json/object.hpp>

#include "app/app_handle.hpp"
#include "core/audio_player/audio_player.hpp"
#include "core/audio_player/output/preference.hpp"
#include "core/audio_player/preload.hpp"
#include "core/audio_player/time_stretch.hpp"
#include "core/network_player/renderer_control.hpp"
#include "core/network_player/renderer_session.hpp"
#include "core/network_player/sonos.hpp"
#include "core/podcast/download_registry.hpp"
#include "core/podcast/podcast_files.hpp"
#include "core/podcast/podcast_switch.hpp"
#include "core/radio/live_radio.hpp"
#include "core/remote/prepared_remote.hpp"
#include "core/settings_manager/settings_manager.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/files/app_dirs.hpp"
#include "helper/files/reader.hpp"
#include "helper/log/log.hpp"
#include "helper/settings/setting_values.hpp"
#include "helper/task/runtime.hpp"
#include "repository/podcast_repository.hpp"
#include "repository/settings_repository.hpp"
#include "service/podcast/episode_download.hpp"
#include "service/remote/resolve_remote.hpp"
#include "service/server/remote_feedback.hpp"

namespace tavrelo::service::playback {

namespace ap = core::audio_player;
namespace np = core::network_player;
namespace db = helper::database;
namespace keys = helper::settings::keys;
using helper::task::on_blocking_pool;

namespace {

// The log names the listener's log filters already use for these lines.
constexpr std::string_view kTarget = "tavrelo_lib::commands::playback::player_command";
constexpr std::string_view kStreamTarget = "tavrelo_lib::core::subsonic::stream";
constexpr std::string_view kSessionTarget = "tavrelo_lib::core::network_player::session";
constexpr std::string_view kTransportTarget = "tavrelo_lib::commands::playback::playback";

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

void emit_failure(const AppHandle* app, std::string_view event, const std::string& error) {
    ap::emit_playback_preparing(app, "playback-preparing", false);
    ap::emit_track_path_event(app, event, error);
}

std::optional<std::int64_t> episode_id_for(const std::shared_ptr<db::Pool>& pool, const std::string& path) {
    if (!pool) return std::nullopt;
    return service::podcast::find_episode_id_by_path(*pool, path);
}

// The podcast speed of an episode played locally: its podcast's own, else
// the "podcast_speed" setting, else 1.
float episode_speed(db::Pool& pool, std::int64_t episode_id) {
    try {
        auto conn = pool.acquire();
        if (auto speed = repository::get_episode_podcast_speed(*conn, episode_id); speed && *speed)
            return static_cast<float>(**speed);
    } catch (const std::exception&) {
    }
    if (auto text = repository::setting_value_or_none(pool, keys::kPodcastSpeed))
        if (auto value = helper::settings::parse_float(*text); value && std::isfinite(*value)) return *value;
    return 1.0F;
}

// Downloads of earlier remote tracks that still run are no longer needed.
void abandon_stale_downloads(const std::string& path) {
    const std::filesystem::path cache = helper::files::app_data_dir() / "servers-cache";
    const std::filesystem::path requested(path);
    core::remote::for_each_prepared_remote([&](const std::string& remote, const std::string& file) {
        const std::filesystem::path key(remote);
        if (std::equal(key.begin(), key.end(), requested.begin(), requested.end())) return;
        if (file == cache.string() || !helper::files::path_lies_under(file, cache.string())) return;
        if (auto download = core::podcast::find_active_download(file)) {
            LOG_DEBUG(kStreamTarget, "☁️  Téléchargement abandonné : {}", file);
            download->request_stop();
        }
    });
}

// An episode played while it downloads: a download that breaks off is told
// at once ("podcast-download-failed" {path, message}), while what came goes
// on playing; the play's own error follows where those bytes end. Nothing
// is told for a download abandoned on purpose or once another play began.
void tell_when_download_fails(const AppHandle* app, const std::string& path, std::uint64_t number) {
    auto download = core::podcast::find_active_download(path);
    if (!download) return;
    std::weak_ptr<helper::download::ProgressiveDownload> watched = download;
    download->set_failure_listener([app, path, number, watched](const std::string& error) {
        const auto alive = watched.lock();
        if (!alive || alive->stop_requested() || play_generation.load() != number) return;
        LOG_WARN(kTarget, "🎙️  Téléchargement interrompu pendant la lecture : {}", error);
        if (app != nullptr)
            (void)app->emit("podcast-download-failed", boost::json::object{{"path", path}, {"message", error}});
    });
}

}  // namespace

boost::asio::awaitable<void> start_playback(const AppHandle* app, std::string path) {
    if (path != kLiveRadioPath) core::radio::stop_live_radio();
    if (np::renderer_selected()) {
        auto job = on_blocking_pool([app, path] { renderer_play(app, path); });
        co_await std::move(job);
        co_return;
    }
    // The local decision and the thread start are quick: the player's lock
    // is held for them only.
    ap::play(app, path);
    co_return;
}

void stop_local_player() { ap::player_slot().stop(/*only_if_playing=*/true); }

EpisodeWaitLimits& episode_wait_limits() {
    static EpisodeWaitLimits limits;
    return limits;
}

boost::asio::awaitable<void> play_path(const AppHandle* app, std::shared_ptr<db::Pool> pool, std::string path) {
    const std::uint64_t number = play_generation.fetch_add(1) + 1;
    const bool renderer = np::renderer_selected();

    std::error_code ec;
    const bool on_disk = std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found &&
                         !ec;
    if (pool && core::podcast::is_in_podcasts_dir(path) && !on_disk) {
        auto episode_failure = [&](const std::string& error) {
            LOG_WARN(kTarget, "🎙️  Épisode illisible : {}", error);
            // A newer play has taken over while this one waited: the page
            // would give that one up on this failure.
            if (play_generation.load() == number) emit_failure(app, "podcast-error", error);
        };
        auto find_job = on_blocking_pool([pool, path] { return episode_id_for(pool, path); });
        auto episode = co_await std::move(find_job);
        if (!episode) {
            episode_failure("épisode inconnu");
            co_return;
        }
        if (!core::podcast::podcasts_enabled()) {
            episode_failure(std::string(core::podcast::kPodcastsDisabled));
            co_return;
        }
        const auto limits = episode_wait_limits();
        auto wait_job = on_blocking_pool([pool, path, id = *episode, limits, renderer]() -> std::optional<std::string> {
            // A renderer reads the file over the network: it gets it whole.
            bool whole = renderer;
            if (!whole) {
                auto mode = repository::setting_value_or_none(*pool, keys::kPodcastPlayMode);
                whole = mode && *mode == "download";
            }
            auto loaded = service::podcast::load_episode_play_info(pool, id, path);
            if (auto* error = std::get_if<std::string>(&loaded)) return *error;
            auto& download = std::get<0>(loaded);
            auto outcome = helper::download::wait_for_download(
                *download, whole ? helper::download::whole_download : limits.stream_start_bytes,
                whole ? limits.download_limit : limits.stream_limit);
            return outcome.failure;
        });
        std::optional<std::string> failure;
        try {
            failure = co_await std::move(wait_job);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (failure) {
            episode_failure(*failure);
            co_return;
        }
        tell_when_download_fails(app, path, number);
    }

    abandon_stale_downloads(path);

    auto resolve_job = service::remote::resolve_remote_track(
        pool, path, renderer ? service::remote::RemoteWait::whole : service::remote::RemoteWait::start);
    auto resolved = co_await std::move(resolve_job);
    if (resolved) {
        if (play_generation.load() == number) {
            LOG_WARN(kTarget, "☁️  Morceau distant illisible : {}", *resolved);
            emit_failure(app, "server-play-error", *resolved);
        }
        co_return;
    }
    if (play_generation.load() != number) co_return;
    // The server learns what plays once its track is ready and still wanted.
    if (pool) service::server::spawn_remote_feedback(pool, path, core::media_server::NowPlayingAction{});

    // The speed of the time-stretch stage: an episode's podcast speed, else 1.
    float speed = 1.0F;
    bool speed_mode = false;
    if (pool && !renderer) {
        auto speed_job = on_blocking_pool([pool, path]() -> std::optional<float> {
            auto episode = episode_id_for(pool, path);
            if (!episode) return std::nullopt;
            return episode_speed(*pool, *episode);
        });
        if (auto s = co_await std::move(speed_job)) {
            speed = *s;
            speed_mode = true;
        }
    }
    // A track that plays here is replaced, not paused: the stop may wait
    // for its play thread, so it runs off the task threads.
    if (!renderer) {
        auto stopping = on_blocking_pool([] { stop_local_player(); });
        co_await std::move(stopping);
        if (play_generation.load() != number) co_return;
    }
    ap::set_playback_speed_mode(speed_mode);
    ap::set_playback_speed(speed);

    auto start = start_playback(app, path);
    co_await std::move(start);
}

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
        if (error) LOG_WARN(kTransportTarget, "📡 Arrêt réseau : {}", *error);
        co_return error;
    }
    // stop_player may wait up to 3 s for the play thread: never on a task thread.
    auto job = helper::task::on_blocking_pool([] { ap::player_slot().stop(); });
    co_await std::move(job);
    co_return std::nullopt;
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
        if (error) LOG_WARN(kTransportTarget, "📡 Volume réseau : {}", *error);
        co_return error;
    }
    ap::player_slot().set_volume(level);
    core::settings_manager::note_startup_volume(level);
    auto job = helper::task::on_blocking_pool([] { core::settings_manager::write_startup_volume(); });
    co_await std::move(job);
    co_return std::nullopt;
}

}  // namespace tavrelo::service::playback
