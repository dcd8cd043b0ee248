/*
 * Moves the sound output between the local player, a UPnP renderer and an AirPlay receiver, and
 * remembers the choice in the settings. Discovery replaces the list of known players under a lock,
 * and a selection must name an id from that list. Selecting a player, or switching off the family
 * of the selected one, first stops playback and then swaps the targets; the restore does just the
 * swap. Two in-memory flags say which families are on. Searches, database access and session stops
 * run on the blocking pool while the coroutines wait.
 */
#include "commands/network/network_player_command.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include "commands/blocking_read.hpp"
#include "core/network_player/airplay/airplay_switch.hpp"
#include "core/network_player/airplay/device.hpp"
#include "core/network_player/airplay/session.hpp"
#include "core/network_player/device_description.hpp"
#include "core/network_player/discovery.hpp"
#include "core/network_player/network_player_switch.hpp"
#include "core/network_player/renderer_lock.hpp"
#include "core/network_player/renderer_control.hpp"
#include "helper/log/log.hpp"
#include "helper/settings/setting_values.hpp"
#include "helper/task/runtime.hpp"
#include "repository/settings_repository.hpp"
#include "service/playback/playback_service.hpp"

namespace tavrelo::commands::network {

namespace asio = boost::asio;
namespace np = core::network_player;
namespace airplay = core::network_player::airplay;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::commands::network::network_player_command";
constexpr std::string_view kUnknownPlayer = "lecteur inconnu : relancez la recherche";
constexpr std::string_view kPlayersDisabled = "lecteurs réseau désactivés dans les réglages";

// Serves as the length of both searches and as the connect and request limits when a remembered
// renderer is asked, so a change here affects discovery and the restore alike.
constexpr auto kSearchTime = 3s;
// Ids with this prefix belong to AirPlay; restore_network_player picks its way of searching from
// it.
constexpr std::string_view kAirPlayIdPrefix = "airplay:";

Json renderer_json(const np::NetworkPlayer& player) {
    return entity::record::to_json(np::network_player_from_device(player));
}

// The searches block for their whole time: each runs on the blocking pool,
// and the command's task waits for both at once.
asio::awaitable<std::vector<np::RendererDevice>> search_renderers(bool enabled) {
    // A family that is off yields an empty list at once, which lets network_players_discover wait
    // for two results whatever the flags say.
    if (!enabled) co_return std::vector<np::RendererDevice>{};
    auto searching = helper::task::on_blocking_pool([] { return np::discover_upnp_devices(kSearchTime); });
    co_return co_await std::move(searching);
}

// An exception from the search is not caught here; it reaches network_players_discover as this
// search's error value.
asio::awaitable<std::vector<airplay::AirPlayReceiver>> search_receivers(bool enabled) {
    if (!enabled) co_return std::vector<airplay::AirPlayReceiver>{};
    auto searching = helper::task::on_blocking_pool([] { return airplay::discover_airplay_receivers(kSearchTime); });
    co_return co_await std::move(searching);
}

// The remembered renderer read again from its description. Only a plain
// http address is asked, and no redirect is followed: the address may come
// from an imported settings file.
std::optional<np::NetworkPlayer> find_remembered_renderer(const std::string& id, const std::string& location) {
    // Works on a copy of the shared client's options, so the shorter limits and the redirect rule
    // apply to this one request and the other settings carry over.
    helper::http::ClientOptions options = helper::http::shared_http_client().options();
    options.connect_timeout = kSearchTime;
    options.request_timeout = kSearchTime;
    options.follow_redirects = false;
    const helper::http::HttpClient client(std::move(options));
    auto device = np::fetch_renderer_description(client, location);
    // Another device may answer at the stored address by now, so the id in its description must
    // equal the remembered one.
    if (!device || device->id != id) return std::nullopt;
    return np::NetworkPlayer(std::move(*device));
}

// No address is stored for a receiver, so finding it again takes a full search, after which the
// ids are compared.
std::optional<np::NetworkPlayer> find_remembered_receiver(const std::string& id) {
    for (auto& receiver : airplay::discover_airplay_receivers(kSearchTime))
        if (receiver.id == id) return np::NetworkPlayer(std::move(receiver));
    return std::nullopt;
}

struct RememberedPlayer {
    bool players_enabled = false;
    bool airplay_enabled = false;
    std::string id;
    std::string location;
};

// With both families off it returns before reading the id, which stays empty and so leaves nothing
// to restore.
RememberedPlayer read_remembered_player(helper::database::Pool& pool) {
    namespace keys = helper::settings::keys;
    RememberedPlayer out;
    out.players_enabled = repository::network_setting_enabled(pool, keys::kNetworkPlayers);
    out.airplay_enabled = repository::network_setting_enabled(pool, keys::kAirplay);
    if (!out.players_enabled && !out.airplay_enabled) return out;
    // A missing value and a failed read both become an empty string, so trouble here ends in local
    // output instead of an error. The two flags above are read outside this catch.
    auto read = [&pool](std::string_view key) {
        try {
            return repository::get_setting_value(pool, key).value_or(std::string());
        } catch (const std::exception&) {
            return std::string();
        }
    };
    out.id = read(keys::kNetworkPlayerId);
    out.location = read(keys::kNetworkPlayerLocation);
    return out;
}

}  // namespace

// Sets the new target, or clears it when given none, before closing the session that was open.
// Without an open session there is nothing to stop and the sample count is left alone.
void apply_airplay_target(std::optional<airplay::AirPlayReceiver> receiver) {
    airplay::select_airplay_receiver(std::move(receiver));
    std::optional<airplay::AirPlaySessionEntry> open = airplay::airplay_session_slot().take();
    if (!open) return;
    // Waits for the sender thread (TEARDOWN): this runs on the blocking pool.
    airplay::stop_airplay_session(std::move(*open));
    // Reset after the stop has waited for the sender, so the closed session's count does not
    // linger.
    airplay::airplay_buffered_samples().store(0);
}

// Silences the current output ahead of a change. It must run before open_renderer_session, while
// the old renderer is still the selected one.
boost::asio::awaitable<void> hand_over_playback_session() {
    auto stopping = helper::task::on_blocking_pool([] { service::playback::stop_local_player(); });
    co_await std::move(stopping);
    if (!np::network_player_state().note_stop(/*only_if_selected=*/true)) co_return;
    auto stop = helper::task::on_blocking_pool([] {
        auto session = np::active_network_session();
        // An AirPlay session is not stopped here; apply_airplay_target closes it during the swap.
        // The result of the renderer's stop is dropped, so a refusal does not hold up the change.
        if (auto* device = std::get_if<np::RendererDevice>(&session)) (void)np::avtransport_stop(*device);
    });
    co_await std::move(stop);
}

// Fills at most one of the two targets and passes on both, so choosing one family clears the
// other. Going from a UPnP renderer to an AirPlay receiver, the renderer becomes empty, the old
// one comes back as previous and is stopped, and the receiver becomes the target. Without a player
// both are empty, which means local output.
boost::asio::awaitable<void> open_renderer_session(std::optional<np::NetworkPlayer> player) {
    std::optional<np::RendererDevice> renderer;
    std::optional<airplay::AirPlayReceiver> target;
    if (player) {
        if (auto* upnp = std::get_if<np::RendererDevice>(&*player))
            renderer = std::move(*upnp);
        else
            target = std::get<airplay::AirPlayReceiver>(std::move(*player));
    }
    std::optional<np::RendererDevice> previous = np::network_player_state().change_renderer(std::move(renderer));
    auto change = helper::task::on_blocking_pool([previous = std::move(previous), target = std::move(target)] {
        // The old renderer has already been replaced in the state, so it is stopped through the
        // copy handed back by the exchange.
        if (previous) (void)np::avtransport_stop(*previous);
        try {
            apply_airplay_target(target);
        } catch (const std::exception&) {
            // Whatever the close did stays; the change of output goes on.
        }
    });
    co_await std::move(change);
}

// The id is checked before anything is stopped, so an unknown or disabled player leaves the
// current playback as it was.
boost::asio::awaitable<Json> network_player_select(CommandContext& ctx, IdArgs args) {
    const std::optional<std::string> id = args.id;
    std::optional<np::NetworkPlayer> chosen;
    if (id) {
        chosen = np::find_known_network_player(*id);
        if (!chosen) throw CommandError(std::string(kUnknownPlayer));
        // A search already running when its family is switched off can still put players in the
        // known list, so being found there is not enough.
        if (!np::player_family_enabled(*chosen)) throw CommandError(std::string(kPlayersDisabled));
    }
    co_await hand_over_playback_session();
    co_await open_renderer_session(chosen);

    // Both stay empty for the local player. Storing them overwrites the previous choice, and
    // restore_network_player then stops at the empty id.
    std::string stored_id;
    std::string stored_location;
    if (chosen) {
        stored_id = np::network_player_id(*chosen);
        if (const auto* upnp = std::get_if<np::RendererDevice>(&*chosen)) stored_location = upnp->location;
    }
    auto pool = ctx.state->db;
    // Runs after the output has changed; a failure to store does not undo that change.
    auto storing = run_or_fail("", [pool, stored_id, stored_location] {
        namespace keys = helper::settings::keys;
        repository::upsert_setting(*pool, keys::kNetworkPlayerId, stored_id);
        repository::upsert_setting(*pool, keys::kNetworkPlayerLocation, stored_location);
    });
    co_await std::move(storing);

    if (!chosen) {
        LOG_INFO(kTarget, "📡 Sortie : retour au lecteur local");
        co_return nullptr;
    }
    const auto shown = np::network_player_from_device(*chosen);
    LOG_INFO(kTarget, "📡 Sortie : {} ({}, {})", shown.name, shown.kind, shown.ip);
    co_return renderer_json(*chosen);
}

Json network_player_selected(CommandContext&) {
    if (auto selected = np::selected_network_player()) return renderer_json(*selected);
    return nullptr;
}

boost::asio::awaitable<Json> network_players_discover(CommandContext&) {
    const bool players_on = np::NETWORK_PLAYERS_ENABLED.load();
    const bool airplay_on = airplay::AIRPLAY_ENABLED.load();
    // With both families off no search starts, and the known list is left untouched.
    if (!players_on && !airplay_on) co_return Json(boost::json::array());

    auto executor = co_await asio::this_coro::executor;
    // The deferred operations start together when the group is awaited, so two searches of 3 s
    // take about 3 s, not 6.
    auto both = asio::experimental::make_parallel_group(
        asio::co_spawn(executor, search_renderers(players_on), asio::deferred),
        asio::co_spawn(executor, search_receivers(airplay_on), asio::deferred));
    // The group yields the completion order, then an error and a value for each search in the
    // order given above. Waiting for all keeps a failure in one from cancelling the other.
    auto [order, renderers_error, renderers, receivers_error, receivers] =
        co_await both.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    (void)order;
    // A search that failed only contributes nothing.
    if (renderers_error) renderers.clear();
    if (receivers_error) receivers.clear();
    LOG_INFO(kTarget, "📡 {} lecteur(s) UPnP et {} appareil(s) AirPlay trouvé(s)", renderers.size(), receivers.size());

    auto players = np::merge_network_players(std::move(renderers), std::move(receivers), np::selected_network_player());
    boost::json::array answer;
    answer.reserve(players.size());
    // The answer has to be built before the list is moved into the shared state below.
    for (const auto& player : players) answer.push_back(renderer_json(player));
    {
        // The lock covers just the replacement. An id that is absent from the new list is refused
        // by network_player_select from then on.
        auto guard = np::lock_network_player();
        np::known_network_players() = std::move(players);
    }
    co_return Json(std::move(answer));
}

// Callers store the new flag first, because the family checks here must see it. If AirPlay goes
// off while a UPnP renderer is selected, the receivers leave the list and the output stays as it
// is.
boost::asio::awaitable<void> apply_family_switch() {
    {
        // The inner scope releases the lock before the first co_await, so it is not held while the
        // coroutine is suspended.
        auto guard = np::lock_network_player();
        std::erase_if(np::known_network_players(), [](const np::NetworkPlayer& p) { return !np::player_family_enabled(p); });
    }
    const auto selected = np::selected_network_player();
    if (!selected || np::player_family_enabled(*selected)) co_return;
    co_await hand_over_playback_session();
    // The stored id and location are not touched, so a later restore can return to this player
    // once its family is on again.
    co_await open_renderer_session(std::nullopt);
    LOG_INFO(kTarget, "📡 Famille de lecteurs désactivée : retour au lecteur local");
}

// Changes the flag in memory and writes no setting; restore_network_player sets it from the stored
// value. Switching on adds no players until a discovery runs.
boost::asio::awaitable<Json> set_airplay_enabled(CommandContext& ctx, EnabledArgs args) {
    airplay::AIRPLAY_ENABLED.store(args.enabled);
    co_await apply_family_switch();
    co_return nullptr;
}

boost::asio::awaitable<Json> set_network_players_enabled(CommandContext& ctx, EnabledArgs args) {
    np::NETWORK_PLAYERS_ENABLED.store(args.enabled);
    co_await apply_family_switch();
    co_return nullptr;
}

boost::asio::awaitable<void> restore_network_player(state::AppState state) {
    auto pool = state.db;
    auto reading = helper::task::on_blocking_pool([pool] { return read_remembered_player(*pool); });
    const RememberedPlayer remembered = co_await std::move(reading);
    // Both flags are set before the early returns, so they match the settings even when there is
    // no player to bring back.
    np::NETWORK_PLAYERS_ENABLED.store(remembered.players_enabled);
    airplay::AIRPLAY_ENABLED.store(remembered.airplay_enabled);
    if (!remembered.players_enabled && !remembered.airplay_enabled) co_return;
    if (remembered.id.empty()) co_return;

    std::optional<np::NetworkPlayer> found;
    if (remembered.id.starts_with(kAirPlayIdPrefix)) {
        if (!remembered.airplay_enabled) co_return;
        auto searching = helper::task::on_blocking_pool([id = remembered.id] { return find_remembered_receiver(id); });
        // An id such as "airplay:x" leads here and needs no location. Any other id needs a stored
        // location and its family on; otherwise nothing is asked and the output stays local.
        found = co_await std::move(searching);
    } else if (!remembered.location.empty() && remembered.players_enabled) {
        auto asking = helper::task::on_blocking_pool(
            [id = remembered.id, location = remembered.location] { return find_remembered_renderer(id, location); });
        found = co_await std::move(asking);
    }
    // The stored choice is kept when the player does not answer, so the next restore tries it
    // again.
    if (!found) {
        LOG_INFO(kTarget, "📡 Lecteur réseau mémorisé injoignable : sortie locale");
        co_return;
    }
    LOG_INFO(kTarget, "📡 Lecteur réseau retrouvé : {}", np::network_player_from_device(*found).name);
    {
        auto guard = np::lock_network_player();
        // Puts the player in the known list so that network_player_select accepts its id before
        // any discovery. It is copied because the original is moved into the session below.
        np::known_network_players().push_back(*found);
    }
    co_await open_renderer_session(std::move(found));
}

}  // namespace tavrelo::commands::network
