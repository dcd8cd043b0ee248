#include "commands/playback/player_command.hpp"

#include <boost/json/array.hpp>

#include <cmath>
#include <filesystem>
#include <variant>

#include "app/app_handle.hpp"
#include "commands/playback/playback.hpp"
#include "core/audio_player/audio_player.hpp"
#include "core/audio_player/output/preference.hpp"
#include "core/audio_player/time_stretch.hpp"
#include "core/network_player/airplay/session.hpp"
#include "core/network_player/renderer_control.hpp"
#include "core/podcast/download_registry.hpp"
#include "core/podcast/podcast_files.hpp"
#include "core/podcast/podcast_switch.hpp"
#include "core/radio/live_radio.hpp"
#include "core/remote/prepared_remote.hpp"
#include "service/remote/resolve_remote.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/files/app_dirs.hpp"
#include "helper/files/reader.hpp"
#include "helper/log/log.hpp"
#include "helper/settings/setting_values.hpp"
#include "helper/task/runtime.hpp"
#include "repository/podcast_repository.hpp"
#include "repository/settings_repository.hpp"
#include "service/podcast/episode_download.hpp"
#include "service/server/remote_feedback.hpp"

namespace tavrelo::commands::playback {

namespace ap = core::audio_player;
namespace np = core::network_player;
namespace db = helper::database;
namespace keys = helper::settings::keys;
using helper::task::on_blocking_pool;

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::commands::playback::player_command";
constexpr std::string_view kStreamTarget = "tavrelo_lib::core::subsonic::stream";
constexpr std::string_view kPlaybackTarget = "tavrelo_lib::commands::playback::playback";

std::shared_ptr<db::Pool> pool_of(const CommandContext& ctx) {
    if (ctx.state) return ctx.state->db;
    if (ctx.app)
        if (const auto* st = ctx.app->try_state()) return st->db;
    return nullptr;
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

EpisodeWaitLimits& episode_wait_limits() {
    static EpisodeWaitLimits limits;
    return limits;
}

boost::asio::awaitable<Json> play_file(CommandContext& ctx, PathArgs args) {
    std::string path = std::move(args.path);
    // A NUL would cut the path short at the first system call.
    if (path.find('\0') != std::string::npos) ctx.args.fail("path", "the path holds a NUL character");
    const AppHandle* app = ctx.app;
    LOG_DEBUG(kTarget, "File selected {}", path);
    const std::uint64_t number = play_generation.fetch_add(1) + 1;
    const bool renderer = np::renderer_selected();
    auto pool = pool_of(ctx);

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
            co_return nullptr;
        }
        if (!core::podcast::podcasts_enabled()) {
            episode_failure(std::string(core::podcast::kPodcastsDisabled));
            co_return nullptr;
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
            co_return nullptr;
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
        co_return nullptr;
    }
    if (play_generation.load() != number) co_return nullptr;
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
        if (play_generation.load() != number) co_return nullptr;
    }
    ap::set_playback_speed_mode(speed_mode);
    ap::set_playback_speed(speed);

    auto start = start_playback(app, path);
    co_await std::move(start);
    co_return nullptr;
}

boost::asio::awaitable<Json> pause_play(CommandContext&) {
    LOG_DEBUG(kTarget, "Demande de pause");
    if (np::renderer_selected()) {
        auto job = on_blocking_pool([]() -> std::optional<std::string> {
            auto session = np::active_network_session();
            if (auto* error = std::get_if<std::string>(&session)) return *error;
            auto& slot = np::network_player_state();
            const bool was_paused = slot.paused();
            const auto& device = std::get<np::RendererDevice>(session);
            auto outcome = was_paused ? np::avtransport_action(device, "Play", {{"Speed", "1"}})
                                      : np::avtransport_action(device, "Pause");
            if (!outcome.ok()) return outcome.error;
            slot.set_paused(!was_paused);
            return std::nullopt;
        });
        if (auto error = co_await std::move(job)) {
            LOG_WARN(kPlaybackTarget, "📡 Pause réseau : {}", *error);
            throw CommandError(*error);
        }
        co_return nullptr;
    }
    if (const auto now_paused = ap::player_slot().toggle_pause())
        if (auto session = core::radio::current_live_radio())
            session->note_paused(*now_paused, std::chrono::steady_clock::now());
    co_return nullptr;
}

boost::asio::awaitable<Json> stop_play(CommandContext&) {
    auto stop = stop_playback();
    if (auto error = co_await std::move(stop)) throw CommandError(*error);
    co_return nullptr;
}

boost::asio::awaitable<Json> seek_to(CommandContext& ctx, PositionArgs args) {
    const double position = args.position;
    if (np::renderer_selected()) {
        auto job = on_blocking_pool([position]() -> std::optional<std::string> {
            auto session = np::active_network_session();
            if (auto* error = std::get_if<std::string>(&session)) return *error;
            auto outcome = np::avtransport_action(std::get<np::RendererDevice>(session), "Seek",
                                                  {{"Unit", "REL_TIME"}, {"Target", np::seek_target(position)}});
            if (!outcome.ok()) return outcome.error;
            np::network_player_state().set_position(position);
            return std::nullopt;
        });
        if (auto error = co_await std::move(job)) {
            LOG_WARN(kPlaybackTarget, "📡 Seek réseau : {}", *error);
            throw CommandError(*error);
        }
        co_return nullptr;
    }
    ap::player_slot().request_seek(position);
    co_return nullptr;
}

boost::asio::awaitable<Json> get_progress(CommandContext&) {
    double position = 0, duration = 0;
    if (auto renderer = np::network_player_state().progress()) {
        position = renderer->position;
        duration = renderer->duration;
    } else if (auto local = ap::player_slot().progress()) {
        position = local->position;
        duration = local->duration;
        auto& air = core::network_player::airplay::airplay_session_slot();
        if (air.holds_session()) {
            const auto heard = core::network_player::airplay::airplay_heard_place(position, duration);
            position = heard.position;
            duration = heard.duration;
        }
    }
    auto number = [](double v) -> Json { return std::isfinite(v) ? Json(v) : Json(nullptr); };
    co_return boost::json::array{number(position), number(duration)};
}

}  // namespace tavrelo::commands::playback
