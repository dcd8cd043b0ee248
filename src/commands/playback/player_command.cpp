/*
 * Sends the transport commands to whichever player is in use. Playing and stopping go to the
 * playback service; pausing and seeking first ask whether a network renderer is selected, and if
 * so talk to it from the blocking pool, else act on the local player slot. Renderer jobs return an
 * error text or nullopt, and the coroutine turns a text into a CommandError. The shared renderer
 * slot is changed only after the device has accepted the action.
 */
#include "commands/playback/player_command.hpp"

#include <boost/json/array.hpp>

#include <cmath>
#include <variant>

#include "app/app_handle.hpp"
#include "core/audio_player/audio_player.hpp"
#include "core/network_player/airplay/session.hpp"
#include "core/network_player/renderer_control.hpp"
#include "core/radio/live_radio.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/log/log.hpp"
#include "helper/task/runtime.hpp"
#include "service/playback/playback_service.hpp"

namespace tavrelo::commands::playback {

namespace ap = core::audio_player;
namespace np = core::network_player;
namespace db = helper::database;
using helper::task::on_blocking_pool;

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::commands::playback::player_command";
constexpr std::string_view kPlaybackTarget = "tavrelo_lib::commands::playback::playback";

// The context's state comes first, then the application's. The result may be null, and play_file
// passes it on like that.
std::shared_ptr<db::Pool> pool_of(const CommandContext& ctx) {
    if (ctx.state) return ctx.state->db;
    if (ctx.app)
        if (const auto* st = ctx.app->try_state()) return st->db;
    return nullptr;
}

}  // namespace

boost::asio::awaitable<Json> play_file(CommandContext& ctx, PathArgs args) {
    std::string path = std::move(args.path);
    // A NUL would cut the path short at the first system call.
    if (path.find('\0') != std::string::npos) ctx.args.fail("path", "the path holds a NUL character");
    LOG_DEBUG(kTarget, "File selected {}", path);
    auto play = service::playback::play_path(ctx.app, pool_of(ctx), std::move(path));
    co_await std::move(play);
    co_return nullptr;
}

boost::asio::awaitable<Json> pause_play(CommandContext&) {
    LOG_DEBUG(kTarget, "Demande de pause");
    if (np::renderer_selected()) {
        // The optional holds the failure: nullopt means the device accepted. The job so reports an
        // ordinary refusal as a value, and the logging and the throw stay in the coroutine.
        auto job = on_blocking_pool([]() -> std::optional<std::string> {
            auto session = np::active_network_session();
            // The session is either an error text or a device. The text must be ruled out first,
            // since the std::get below throws on the other alternative.
            if (auto* error = std::get_if<std::string>(&session)) return *error;
            auto& slot = np::network_player_state();
            // Read once, so that the action sent and the flag stored afterwards agree. The
            // direction comes from this flag; the device is not asked for its state.
            const bool was_paused = slot.paused();
            const auto& device = std::get<np::RendererDevice>(session);
            auto outcome = was_paused ? np::avtransport_action(device, "Play", {{"Speed", "1"}})
                                      : np::avtransport_action(device, "Pause");
            if (!outcome.ok()) return outcome.error;
            // Reached only on success. After a refused "Pause" the flag is still false, so the
            // next call tries "Pause" again.
            slot.set_paused(!was_paused);
            return std::nullopt;
        });
        if (auto error = co_await std::move(job)) {
            LOG_WARN(kPlaybackTarget, "📡 Pause réseau : {}", *error);
            throw CommandError(*error);
        }
        co_return nullptr;
    }
    // The outer test asks whether there was anything to toggle, not whether it is now paused: a
    // resume yields a present value of false, which the live radio session must be told as well.
    if (const auto now_paused = ap::player_slot().toggle_pause())
        if (auto session = core::radio::current_live_radio())
            session->note_paused(*now_paused, std::chrono::steady_clock::now());
    co_return nullptr;
}

boost::asio::awaitable<Json> stop_play(CommandContext&) {
    auto stop = service::playback::stop_playback();
    // A value here is the error text; an empty optional is success.
    if (auto error = co_await std::move(stop)) throw CommandError(*error);
    co_return nullptr;
}

boost::asio::awaitable<Json> seek_to(CommandContext& ctx, PositionArgs args) {
    const double position = args.position;
    if (np::renderer_selected()) {
        auto job = on_blocking_pool([position]() -> std::optional<std::string> {
            auto session = np::active_network_session();
            if (auto* error = std::get_if<std::string>(&session)) return *error;
            // REL_TIME counts from the start of the track, so the target is an absolute place in
            // it, not an offset from the current one.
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
    // Only a request to the local player: no outcome is awaited or reported, unlike the renderer's
    // branch.
    ap::player_slot().request_seek(position);
    co_return nullptr;
}

boost::asio::awaitable<Json> get_progress(CommandContext&) {
    double position = 0, duration = 0;
    // The renderer's progress wins whenever it has one; the local player is asked only otherwise.
    // With neither, the answer is [0, 0].
    if (auto renderer = np::network_player_state().progress()) {
        position = renderer->position;
        duration = renderer->duration;
    } else if (auto local = ap::player_slot().progress()) {
        position = local->position;
        duration = local->duration;
        auto& air = core::network_player::airplay::airplay_session_slot();
        // While AirPlay holds a session, the local figures are only the input from which
        // airplay_heard_place works out the ones to show.
        if (air.holds_session()) {
            const auto heard = core::network_player::airplay::airplay_heard_place(position, duration);
            position = heard.position;
            duration = heard.duration;
        }
    }
    // JSON has no NaN or infinity, so such a value goes out as null: 12.5 with an infinite
    // duration gives [12.5, null].
    auto number = [](double v) -> Json { return std::isfinite(v) ? Json(v) : Json(nullptr); };
    co_return boost::json::array{number(position), number(duration)};
}

}  // namespace tavrelo::commands::playback
