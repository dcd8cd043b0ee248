#include "commands/network/network_player_command.hpp"

#include <boost/json.hpp>

#include <mutex>
#include <utility>

#include "commands/playback/playback.hpp"
#include "core/network_player/airplay/airplay_switch.hpp"
#include "core/network_player/airplay/session.hpp"
#include "core/network_player/network_player_switch.hpp"
#include "core/network_player/renderer_control.hpp"
#include "helper/log/log.hpp"
#include "helper/settings/setting_values.hpp"
#include "helper/task/runtime.hpp"
#include "repository/settings_repository.hpp"

namespace tavrelo::commands::network {

namespace np = core::network_player;
namespace airplay = core::network_player::airplay;

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::commands::network::network_player_command";
constexpr std::string_view kUnknownPlayer = "lecteur inconnu : relancez la recherche";
constexpr std::string_view kPlayersDisabled = "lecteurs réseau désactivés dans les réglages";

Json renderer_json(const np::NetworkPlayer& player) {
    return entity::record::to_json(np::network_player_from_device(player));
}

}  // namespace

void apply_airplay_target(std::optional<airplay::AirPlayReceiver> receiver) {
    airplay::select_airplay_receiver(std::move(receiver));
    std::optional<airplay::AirPlaySessionEntry> open;
    {
        auto& slot = airplay::airplay_session_slot();
        std::lock_guard lock(slot.mutex);
        open = std::exchange(slot.entry, std::nullopt);
    }
    if (!open) return;
    // Waits for the sender thread (TEARDOWN): this runs on the blocking pool.
    airplay::stop_airplay_session(std::move(*open));
    airplay::airplay_buffered_samples.store(0);
}

boost::asio::awaitable<void> hand_over_playback_session() {
    auto stopping = helper::task::on_blocking_pool([] { playback::stop_local_player(); });
    co_await std::move(stopping);
    auto& slot = np::network_player_state();
    {
        std::lock_guard lock(slot.mutex);
        if (!slot.state.selected) co_return;
        slot.state.stop_requested = true;
        slot.state.current_track.reset();
        slot.state.next_track.reset();
    }
    np::network_play_generation.fetch_add(1);
    auto stop = helper::task::on_blocking_pool([] {
        auto session = np::active_network_session();
        if (auto* device = std::get_if<np::RendererDevice>(&session)) (void)np::avtransport_stop(*device);
    });
    co_await std::move(stop);
}

boost::asio::awaitable<void> open_renderer_session(std::optional<np::NetworkPlayer> player) {
    std::optional<np::RendererDevice> renderer;
    std::optional<airplay::AirPlayReceiver> target;
    if (player) {
        if (auto* upnp = std::get_if<np::RendererDevice>(&*player))
            renderer = std::move(*upnp);
        else
            target = std::get<airplay::AirPlayReceiver>(std::move(*player));
    }
    std::optional<np::RendererDevice> previous;
    {
        auto& slot = np::network_player_state();
        std::lock_guard lock(slot.mutex);
        previous = slot.state.session ? std::move(slot.state.session) : std::move(slot.state.selected);
        np::NetworkPlayerState fresh;
        if (renderer) fresh.selected = np::new_renderer_control(std::move(*renderer));
        slot.state = std::move(fresh);
    }
    np::network_play_generation.fetch_add(1);
    auto change = helper::task::on_blocking_pool([previous = std::move(previous), target = std::move(target)] {
        if (previous) (void)np::avtransport_stop(*previous);
        try {
            apply_airplay_target(target);
        } catch (const std::exception&) {
            // Whatever the close did stays; the change of output goes on.
        }
    });
    co_await std::move(change);
}

boost::asio::awaitable<Json> network_player_select(CommandContext& ctx) {
    const std::optional<std::string> id = ctx.args.opt_string("id");
    std::optional<np::NetworkPlayer> chosen;
    if (id) {
        chosen = np::find_known_network_player(*id);
        if (!chosen) throw CommandError(std::string(kUnknownPlayer));
        const bool on = std::holds_alternative<np::RendererDevice>(*chosen) ? np::NETWORK_PLAYERS_ENABLED.load()
                                                                              : airplay::AIRPLAY_ENABLED.load();
        if (!on) throw CommandError(std::string(kPlayersDisabled));
    }
    co_await hand_over_playback_session();
    co_await open_renderer_session(chosen);

    std::string stored_id;
    std::string stored_location;
    if (chosen) {
        stored_id = np::network_player_id(*chosen);
        if (const auto* upnp = std::get_if<np::RendererDevice>(&*chosen)) stored_location = upnp->location;
    }
    auto pool = ctx.state->db;
    auto storing = helper::task::on_blocking_pool([pool, stored_id, stored_location]() -> std::optional<std::string> {
        namespace keys = helper::settings::keys;
        try {
            repository::upsert_setting(*pool, keys::kNetworkPlayerId, stored_id);
            repository::upsert_setting(*pool, keys::kNetworkPlayerLocation, stored_location);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::nullopt;
    });
    if (auto failure = co_await std::move(storing)) throw CommandError(*failure);

    if (!chosen) {
        LOG_INFO(kTarget, "📡 Sortie : retour au lecteur local");
        co_return nullptr;
    }
    const auto shown = np::network_player_from_device(*chosen);
    LOG_INFO(kTarget, "📡 Sortie : {} ({}, {})", shown.name, shown.kind, shown.ip);
    co_return renderer_json(*chosen);
}

Json network_player_selected(CommandContext&) {
    if (auto upnp = np::current_network_player()) return renderer_json(np::NetworkPlayer(std::move(*upnp)));
    if (auto receiver = airplay::current_airplay_receiver()) return renderer_json(np::NetworkPlayer(std::move(*receiver)));
    return nullptr;
}

}  // namespace tavrelo::commands::network
