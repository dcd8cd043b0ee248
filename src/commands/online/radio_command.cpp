/*
 * Plays internet radio and keeps the favourites, recent stations and titles around it.
 * `radio_play` either sends the station to a selected network renderer or opens a live session,
 * waits until it is ready and starts the local player on a fixed live path. `radio_status` then
 * reads that session and, as a side effect, records its titles for the station kept in
 * `current_radio`. Directory commands load the hosts from the settings in the same job that sends
 * the request. Lists are plain database jobs through `with_connection`. Mutexes guard the current
 * station and the chart cache, and none is held across a `co_await`.
 */
#include "commands/online/radio_command.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <map>
#include <string>
#include <variant>

#include <boost/json/object.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "app/app_handle.hpp"
#include "commands/blocking_read.hpp"
#include "core/network_player/renderer_session.hpp"
#include "core/network_player/renderer_state.hpp"
#include "core/radio/directory.hpp"
#include "core/radio/live_reader.hpp"
#include "core/podcast/fetch.hpp"
#include "core/radio/radio_switch.hpp"
#include "core/radio/stream.hpp"
#include "entity/radio.hpp"
#include "entity/record/json_writer.hpp"
#include "repository/radio_repository.hpp"
#include "service/playback/playback_service.hpp"
#include "service/radio/radio_service.hpp"
#include "repository/settings_repository.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/log/log.hpp"
#include "helper/string/ascii.hpp"
#include "helper/string/unicode.hpp"
#include "helper/task/runtime.hpp"

namespace tavrelo::commands::online {

namespace radio = core::radio;
using helper::task::on_blocking_pool;

namespace {

constexpr std::string_view kNoAnswer = "la radio ne répond pas";
constexpr std::string_view kNoLiveRadio = "aucune radio en cours";
constexpr std::size_t kTitlesKept = 300;

// Milliseconds that `radio_play` waits for a stream, 20 seconds unless changed. It is atomic
// because the setter may run while a command reads it.
std::atomic<std::int64_t> start_timeout_ms{20'000};

// Which station's titles `radio_status` records; it outlives the session.
struct CurrentRadio {
    std::string station;
    std::string stream_url;
    // The last title seen, including those that were then skipped. It starts out empty so that a
    // station's first title always counts as a change.
    std::optional<std::string> last_title;
    // The profile that started the station; its titles are filed there whichever client asks for
    // the status.
    std::int64_t profil_id = 0;
};

// Empty until a station has started locally, and emptied again when one goes to a renderer. The
// mutex guards `radio`.
struct CurrentRadioSlot {
    std::mutex mutex;
    std::optional<CurrentRadio> radio;
};

CurrentRadioSlot& current_radio() {
    static CurrentRadioSlot slot;
    return slot;
}

// Walks the text as UTF-8, so accented and non-Latin letters count too: "É" is true, "- * -" and
// the empty text are false.
bool has_alphanumeric(std::string_view text) {
    std::int32_t at = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (at < length) {
        UChar32 c;
        // `U8_NEXT` moves `at` past at least one byte even for a broken sequence, so the loop
        // ends. It marks such a sequence with a negative `c`, which the test below passes over.
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), at, length, c);
        if (c >= 0 && u_isalnum(c)) return true;
    }
    return false;
}

// Records `title` once per change, for the station `radio_play` started;
// empty, punctuation-only titles and the station's own name are skipped.
// A failed write is dropped: the status still answers.
void record_radio_title(helper::database::Pool& pool, const AppHandle* app, const std::string& title) {
    // The station is copied under the lock and written after it is released, so a slow database
    // does not hold up a `radio_play` that wants the slot.
    CurrentRadio copy;
    {
        auto& slot = current_radio();
        std::lock_guard lock(slot.mutex);
        if (!slot.radio) return;
        if (slot.radio->last_title && *slot.radio->last_title == title) return;
        // Noted before the filters and before the write. Skipped titles therefore separate
        // repeats: "Song", "-", "Song" records the song twice, while "Song", "Song" records it
        // once. A title whose write failed is not tried again until another one has come between.
        slot.radio->last_title = title;
        const std::string_view trimmed = helper::string::trim_white_space(title);
        if (trimmed.empty()) return;
        if (helper::string::ascii_iequals(trimmed, helper::string::trim_white_space(slot.radio->station))) return;
        if (!has_alphanumeric(trimmed)) return;
        copy = *slot.radio;
    }
    try {
        auto conn = pool.acquire();
        repository::add_radio_title(*conn, copy.profil_id, copy.station, copy.stream_url, title,
                                    static_cast<std::int64_t>(kTitlesKept));
    } catch (const std::exception&) {
        return;
    }
    // Sent after the row is written, so a listener that reloads on this event finds the new title.
    if (app) (void)app->emit("radio-titles-updated", copy.profil_id);
}

boost::json::value status_json(const radio::LiveStatus& status) {
    // The delay becomes fractional seconds and is capped at half an hour: 12.5 stays 12.5, 2000 is
    // reported as 1800.
    const double behind = std::chrono::duration<double>(status.behind).count();
    return entity::record::to_json(
        entity::RadioLiveStatus{status.title, status.bitrate_kbps, behind <= 1800.0 ? behind : 1800.0, status.paused});
}

// The directory hosts from the settings, before each directory command.
void refresh_directory_hosts(const AppHandle* app) {
    // Without program state there are no settings to read, and the hosts already in use stay as
    // they are.
    if (!app || !app->try_state()) return;
    auto& pool = *app_state_of(*app).db;
    radio::use_directory_hosts(radio::directory_hosts_from_settings(
        repository::setting_value_or_none(pool, radio::kRadioDirectoryHostSetting),
        repository::setting_value_or_none(pool, radio::kRadioDirectoryMirrorsSetting)));
}

struct TopEntry {
    std::chrono::steady_clock::time_point stored;
    std::vector<entity::RadioResult> stations;
};

struct TopCache {
    std::mutex mutex;
    // Keyed by the resolved country code and the tag. `radio_top` turns an empty tag into none
    // first, so both forms find the same entry.
    std::map<std::pair<std::string, std::optional<std::string>>, TopEntry> entries;
};

TopCache& radio_top_cache() {
    static TopCache cache;
    return cache;
}

// Six hours; an entry exactly that old is asked for again.
constexpr auto kTopFreshFor = std::chrono::seconds(21'600);

// Background work for the user after a station started: the directory
// click, then the recent-stations row and its event. Nothing is reported:
// a failure leaves the list as it was.
void record_recent_radio(const AppHandle* app, std::shared_ptr<helper::database::Pool> pool, std::int64_t profil_id,
                         entity::RadioResult station) {
    // A click can be counted only for a station the directory knows by its uuid; a station without
    // one goes straight to the recent list.
    if (station.uuid) {
        refresh_directory_hosts(app);
        radio::count_directory_click(*station.uuid);
    }
    // Stays empty when the station names no icon or the icon could not be cached, and the row is
    // written either way. The icon is dealt with before a connection is taken, so none is tied up
    // meanwhile.
    std::optional<std::string> logo;
    if (station.favicon) logo = service::radio::cache_station_logo(*station.favicon);
    try {
        auto conn = pool->acquire();
        repository::record_recent_radio_row(*conn, profil_id, station, logo);
    } catch (const std::exception&) {
        return;
    }
    if (app) (void)app->emit("radios-recent-updated", profil_id);
}

// Shared frame of the short database commands: `body` is copied into the job, which takes a
// connection, builds the Json while holding it and gives it back on return. Bodies should capture
// by value, since the job may run on another thread.
template <class F>
boost::asio::awaitable<Json> with_connection(CommandContext& ctx, F body) {
    auto pool = ctx.state->db;
    auto job = run_or_fail("", [pool, body]() -> Json {
        auto conn = pool->acquire();
        return body(*conn);
    });
    co_return co_await std::move(job);
}

}  // namespace

void forget_radio_top_cache() {
    auto& cache = radio_top_cache();
    std::lock_guard lock(cache.mutex);
    cache.entries.clear();
}

// Applies to stations started from now on; a wait already under way keeps the timeout it read.
void set_radio_start_timeout(std::chrono::milliseconds timeout) noexcept { start_timeout_ms.store(timeout.count()); }

Json set_radios_enabled(CommandContext& ctx, RadiosEnabledArgs args) {
    radio::set_radios_enabled(args.enabled);
    return nullptr;
}

namespace {

// The end both paths of `radio_play` share: the favourite's stamp, then the
// recent-stations update as a task of its own.
boost::asio::awaitable<Json> radio_play_end(CommandContext& ctx, std::int64_t profil_id,
                                            const entity::RadioResult& station, std::optional<std::int64_t> radio_id) {
    // The stamp is awaited, so a failure here reaches the caller although the station is already
    // playing. A station that is no favourite has no row to stamp.
    if (radio_id) {
        auto pool = ctx.state->db;
        auto stamping = run_or_fail("", [pool, id = *radio_id] {
            auto conn = pool->acquire();
            repository::stamp_radio_played(*conn, id);
        });
        co_await std::move(stamping);
    }
    // Posted and not awaited, so the answer does not wait for the directory or the logo. The
    // captures are copies because the command, and its `ctx`, may be gone when the task runs.
    // Without a current runtime the update is left out.
    if (auto* rt = helper::task::current_runtime())
        rt->post_blocking([app = static_cast<const AppHandle*>(ctx.app), pool = ctx.state->db, profil_id, station] {
            record_recent_radio(app, pool, profil_id, station);
        });
    co_return nullptr;
}

}  // namespace

boost::asio::awaitable<Json> radio_play(CommandContext& ctx, RadioPlayArgs args) {
    const std::int64_t profil_id = args.profil_id;
    const auto station = std::move(args.station);
    const std::optional<std::int64_t> radio_id = args.radio_id;
    if (!radio::radios_enabled()) throw CommandError(std::string(radio::kRadiosDisabled));
    // With a renderer selected the station is handed over with its own stream address, and no live
    // session is opened here.
    if (core::network_player::renderer_selected()) {
        radio::stop_live_radio();
        namespace np = core::network_player;
        np::RendererRadio on_renderer{station.stream_url, station.name, station.codec, station.favicon};
        auto sending = on_blocking_pool([app = static_cast<const AppHandle*>(ctx.app), on_renderer] {
            return np::play_radio_on_renderer(app, on_renderer, std::string(service::playback::kLiveRadioPath));
        });
        // A returned message means the renderer refused; nothing is stamped or added to the recent
        // stations then.
        if (auto failure = co_await std::move(sending)) throw CommandError(*failure);
        {
            auto& slot = current_radio();
            std::lock_guard lock(slot.mutex);
            // `radio_status` must not go on filing titles under a station that was played locally
            // before.
            slot.radio.reset();
        }
        // `radio_play_end` takes the station by reference. This coroutine's frame owns it and
        // stays alive until the await is over.
        auto ending = radio_play_end(ctx, profil_id, station, radio_id);
        co_return co_await std::move(ending);
    }

    // The local player stops before the live session does; the other way round it could still be
    // playing from a session that has ended.
    auto stopping = on_blocking_pool([] { service::playback::stop_local_player(); });
    co_await std::move(stopping);
    radio::stop_live_radio();
    // Returns at once with the new session and a `ready` signal; whether the station answers is
    // learnt by the wait below.
    auto started = radio::start_live_radio(station.stream_url, station.bitrate);
    const auto timeout = std::chrono::milliseconds(start_timeout_ms.load());
    // The wait blocks its thread for up to the timeout, so it belongs on the pool and not in the
    // coroutine.
    auto waiting = on_blocking_pool([ready = started.ready, timeout] {
        std::string failure;
        auto outcome = ready->wait(timeout, &failure);
        return std::make_pair(outcome, failure);
    });
    auto [outcome, failure] = co_await std::move(waiting);
    // Only the station this call installed is ended: an overlapping call
    // may already have put its own in the slot.
    auto end_own = [&] {
        // Suppose call A waits while call B installs its session, and A then times out. The slot
        // no longer holds A's session, so B's stays in place and only A's is stopped.
        auto& slot = radio::live_radio_slot();
        std::lock_guard lock(slot.mutex);
        if (slot.session == started.session) slot.session.reset();
        started.session->stop();
    };
    // A stream that failed brings its own message, which is passed on as it is.
    if (outcome == radio::StreamReady::Outcome::failed) {
        end_own();
        throw CommandError(failure);
    }
    // Any other outcome than ready, such as the timeout running out, gets the general message that
    // the radio does not answer.
    if (outcome != radio::StreamReady::Outcome::ready) {
        end_own();
        throw CommandError(std::string(kNoAnswer));
    }
    {
        auto& slot = current_radio();
        std::lock_guard lock(slot.mutex);
        // Set once the stream is ready, so a failed start never replaces the station here, and
        // before playback begins, so an early status call already files its title under the new
        // station.
        slot.radio = CurrentRadio{station.name, station.stream_url, std::nullopt, profil_id};
    }
    // The path is the same for every station; the actual address went to `start_live_radio` above.
    auto playing = service::playback::start_playback(ctx.app, std::string(service::playback::kLiveRadioPath));
    co_await std::move(playing);

    auto ending = radio_play_end(ctx, profil_id, station, radio_id);
    co_return co_await std::move(ending);
}

boost::asio::awaitable<Json> radio_status(CommandContext& ctx) {
    auto session = radio::current_live_radio();
    // No live session is not an error: the answer is null, which tells it apart from a paused
    // station.
    if (!session) co_return nullptr;
    const radio::LiveStatus status = session->status(std::chrono::steady_clock::now());
    // Titles are recorded as the status is asked for, so one that came and went between two calls
    // leaves no row. The write is awaited but cannot fail the command, as `record_radio_title`
    // drops database errors.
    if (status.title) {
        auto pool = ctx.state->db;
        const AppHandle* app = ctx.app;
        auto recording = on_blocking_pool([pool, app, title = *status.title] { record_radio_title(*pool, app, title); });
        co_await std::move(recording);
    }
    co_return status_json(status);
}

boost::asio::awaitable<Json> radio_go_live(CommandContext& ctx) {
    if (!radio::current_live_radio()) throw CommandError(std::string(kNoLiveRadio));
    // The session moves to the live position before the player is restarted; restarting first
    // could let it pick up from the old, delayed position.
    if (auto session = radio::current_live_radio()) session->go_live();
    // The path stays the same, so the player is stopped and started again to make it open the
    // stream afresh.
    auto stopping = on_blocking_pool([] { service::playback::stop_local_player(); });
    co_await std::move(stopping);
    auto playing = service::playback::start_playback(ctx.app, std::string(service::playback::kLiveRadioPath));
    co_await std::move(playing);
    co_return nullptr;
}

boost::asio::awaitable<Json> radio_stop(CommandContext&) {
    auto stopping = service::playback::stop_playback();
    // An engaged result is the error text; an empty one means playback has stopped.
    if (auto error = co_await std::move(stopping)) throw CommandError(*error);
    co_return nullptr;
}

boost::asio::awaitable<Json> radio_logo(CommandContext& ctx, RadioUrlArgs args) {
    const std::string url = std::move(args.url);
    if (!radio::radios_enabled()) throw CommandError(std::string(radio::kRadiosDisabled));
    auto caching = on_blocking_pool([url] { return service::radio::cache_station_logo(url); });
    auto path = co_await std::move(caching);
    // A logo that cannot be had is answered with null and not as an error.
    if (!path) co_return nullptr;
    co_return boost::json::string(*path);
}

boost::asio::awaitable<Json> radio_resolve(CommandContext& ctx, RadioUrlArgs args) {
    const std::string url = std::move(args.url);
    if (!radio::radios_enabled()) throw CommandError(std::string(radio::kRadiosDisabled));
    std::string address;
    // Whatever is wrong with the address, the user gets one message, and nothing has been sent
    // over the network yet.
    try {
        address = core::podcast::normalize_feed_url(url);
    } catch (const std::exception&) {
        throw CommandError("adresse de radio invalide");
    }
    const AppHandle* app = ctx.app;
    auto probing = on_blocking_pool([app, address]() -> std::variant<entity::RadioResult, std::string> {
        auto probed = radio::resolve_stream_address(address);
        // Only an address that led to a station is looked up in the directory; a failed probe
        // passes through as its message.
        if (auto* station = std::get_if<entity::RadioResult>(&probed)) {
            refresh_directory_hosts(app);
            return radio::with_directory_station(std::move(*station));
        }
        return probed;
    });
    auto resolved = co_await std::move(probing);
    if (auto* error = std::get_if<std::string>(&resolved)) throw CommandError(*error);
    co_return entity::record::to_json(std::get<entity::RadioResult>(resolved));
}

boost::asio::awaitable<Json> radio_search(CommandContext& ctx, RadioSearchArgs args) {
    const std::string term = std::move(args.term);
    const auto country = std::move(args.country);
    const auto tag = std::move(args.tag);
    if (!radio::radios_enabled()) throw CommandError(std::string(radio::kRadiosDisabled));
    const AppHandle* app = ctx.app;
    auto searching = on_blocking_pool([app, term, country, tag] {
        // Reading the settings blocks, so it is done in the job, and it must come before the
        // request for changed hosts to take effect.
        refresh_directory_hosts(app);
        return radio::search_directory_stations(term, country, tag);
    });
    auto found = co_await std::move(searching);
    if (auto* error = std::get_if<std::string>(&found)) throw CommandError(*error);
    co_return entity::record::to_json(std::get<std::vector<entity::RadioResult>>(found));
}

boost::asio::awaitable<Json> radio_top(CommandContext& ctx, RadioTopArgs args) {
    const std::string country_arg = std::move(args.country);
    auto tag = std::move(args.tag);
    if (!radio::radios_enabled()) throw CommandError(std::string(radio::kRadiosDisabled));
    // A country the directory has no code for falls back to the US chart, both in the key and in
    // the request.
    const std::string country = radio::directory_country_code(country_arg).value_or("US");
    // An empty tag means no tag; left as it is, it would get a cache entry of its own and be sent
    // as a filter.
    if (tag && tag->empty()) tag.reset();
    const auto key = std::make_pair(country, tag);
    {
        auto& cache = radio_top_cache();
        // The lock covers the lookup and the writing of the kept list, and is released before the
        // directory is awaited. Two calls that miss together both ask, and the later one to finish
        // fills the entry.
        std::lock_guard lock(cache.mutex);
        auto found = cache.entries.find(key);
        if (found != cache.entries.end() && std::chrono::steady_clock::now() - found->second.stored < kTopFreshFor)
            co_return entity::record::to_json(found->second.stations);
    }
    const AppHandle* app = ctx.app;
    auto asking = on_blocking_pool([app, country, tag] {
        refresh_directory_hosts(app);
        // Asks for at most 60 stations, most clicked first, without those the directory marks as
        // broken.
        radio::QueryPairs query = {{"countrycode", country},
                                   {"order", "clickcount"},
                                   {"reverse", "true"},
                                   {"hidebroken", "true"},
                                   {"limit", "60"}};
        if (tag) query.emplace_back("tag", *tag);
        return radio::radio_directory_request("/json/stations/search", query);
    });
    auto answer = co_await std::move(asking);
    // Errors leave before the cache is written, so a failed request is repeated by the next call.
    if (auto* error = std::get_if<std::string>(&answer)) throw CommandError(*error);
    auto stations = radio::stations_from_directory_json(std::get<boost::json::value>(answer));
    {
        auto& cache = radio_top_cache();
        std::lock_guard lock(cache.mutex);
        // The list is copied in because it is still needed for the answer; a stale entry under the
        // same key is replaced.
        cache.entries[key] = TopEntry{std::chrono::steady_clock::now(), stations};
    }
    co_return entity::record::to_json(stations);
}

boost::asio::awaitable<Json> radio_variants(CommandContext& ctx, RadioVariantsArgs args) {
    const std::string name = args.name;
    const auto country = std::move(args.country);
    const AppHandle* app = ctx.app;
    auto searching = on_blocking_pool([app, name, country] {
        refresh_directory_hosts(app);
        return radio::search_directory_stations(name, country, std::nullopt);
    });
    auto found = co_await std::move(searching);
    if (auto* error = std::get_if<std::string>(&found)) throw CommandError(*error);
    // The search may also bring stations that merely resemble the name, so both sides are trimmed
    // and lowercased and must then be equal: " Jazz FM " matches "jazz fm" but not "jazz fm 2".
    // The first match gives the variants.
    const std::string key = helper::string::to_lower_full(helper::string::trim_white_space(name));
    for (const auto& station : std::get<std::vector<entity::RadioResult>>(found))
        if (helper::string::to_lower_full(helper::string::trim_white_space(station.name)) == key)
            co_return entity::record::to_json(station.variants);
    // No station of that name is answered with an empty list, not an error.
    co_return boost::json::array{};
}

boost::asio::awaitable<Json> get_radios(CommandContext& ctx, RadioProfileArgs args) {
    const std::int64_t profil_id = args.profil_id;
    auto job = with_connection(ctx, [profil_id](helper::database::Connection& db) -> Json {
        return entity::record::to_json(repository::get_radios(db, profil_id));
    });
    co_return co_await std::move(job);
}

boost::asio::awaitable<Json> radio_add(CommandContext& ctx, RadioAddArgs args) {
    const std::int64_t profil_id = args.profil_id;
    const auto station = std::move(args.station);
    if (!radio::radios_enabled()) throw CommandError(std::string(radio::kRadiosDisabled));
    auto pool = ctx.state->db;
    // Separate statements; the logo download holds no connection.
    auto adding = run_or_fail("", [pool, profil_id, station]() -> Json {
        // Takes a connection of its own for each read and returns it at once. The row can be
        // missing when the favourite was removed in the meantime.
        auto read_back = [&](std::int64_t id) {
            auto conn = pool->acquire();
            auto stored = repository::get_radio_station(*conn, id);
            if (!stored) throw CommandError("radio introuvable");
            return *stored;
        };
        std::int64_t id;
        {
            auto conn = pool->acquire();
            // A station the profile already has gives its existing id, so adding it twice answers
            // the same favourite.
            id = repository::find_or_insert_radio(*conn, profil_id, station);
        }
        auto stored = read_back(id);
        // With a logo already stored, or no icon to fetch, the row is complete and the download is
        // skipped.
        if (stored.logo_path || !station.favicon) return entity::record::to_json(stored);
        if (auto logo = service::radio::cache_station_logo(*station.favicon)) {
            // The favourite is saved by now, so a logo that cannot be noted is no reason to fail;
            // the answer then simply has no logo path.
            try {
                auto conn = pool->acquire();
                repository::set_radio_logo(*conn, id, *logo);
            } catch (const std::exception&) {
            }
        }
        // Read a second time because the first copy was taken before the logo path was set.
        return entity::record::to_json(read_back(id));
    });
    co_return co_await std::move(adding);
}

boost::asio::awaitable<Json> radio_rename(CommandContext& ctx, RadioRenameArgs args) {
    const std::int64_t id = args.radio_id;
    // Trimmed before the test, so a name of spaces alone is refused without touching the database,
    // and "  Nova " is stored as "Nova".
    const std::string name(helper::string::trim_white_space(args.name));
    if (name.empty()) throw CommandError("nom vide");
    auto job = with_connection(ctx, [id, name](helper::database::Connection& db) -> Json {
        repository::rename_radio(db, id, name);
        return nullptr;
    });
    co_return co_await std::move(job);
}

boost::asio::awaitable<Json> radio_remove(CommandContext& ctx, RadioIdArgs args) {
    const std::int64_t id = args.radio_id;
    auto job = with_connection(ctx, [id](helper::database::Connection& db) -> Json {
        repository::remove_radio(db, id);
        return nullptr;
    });
    co_return co_await std::move(job);
}

boost::asio::awaitable<Json> reorder_radios(CommandContext& ctx, RadioReorderArgs args) {
    const std::int64_t profil_id = args.profil_id;
    const std::vector<std::int64_t> ids = std::move(args.ids);
    auto job = with_connection(ctx, [profil_id, ids](helper::database::Connection& db) -> Json {
        repository::reorder_radios(db, profil_id, ids);
        return nullptr;
    });
    co_return co_await std::move(job);
}

boost::asio::awaitable<Json> radio_set_stream(CommandContext& ctx, RadioStreamArgs args) {
    const std::int64_t id = args.radio_id;
    const auto variant = std::move(args.variant);
    auto job = with_connection(ctx, [id, variant](helper::database::Connection& db) -> Json {
        repository::set_radio_stream(db, id, variant);
        return nullptr;
    });
    co_return co_await std::move(job);
}

boost::asio::awaitable<Json> get_radio_recent(CommandContext& ctx, RadioProfileArgs args) {
    const std::int64_t profil_id = args.profil_id;
    auto job = with_connection(ctx, [profil_id](helper::database::Connection& db) -> Json {
        // These rows come from `record_recent_radio`, which runs after `radio_play` has answered;
        // a read made right away may not show the new station until `radios-recent-updated` is
        // sent.
        return entity::record::to_json(repository::get_radio_recent(db, profil_id));
    });
    co_return co_await std::move(job);
}

boost::asio::awaitable<Json> get_radio_titles(CommandContext& ctx, RadioProfileArgs args) {
    const std::int64_t profil_id = args.profil_id;
    auto job = with_connection(ctx, [profil_id](helper::database::Connection& db) -> Json {
        return entity::record::to_json(repository::get_radio_titles(db, profil_id));
    });
    co_return co_await std::move(job);
}

boost::asio::awaitable<Json> clear_radio_titles(CommandContext& ctx, RadioProfileArgs args) {
    const std::int64_t profil_id = args.profil_id;
    auto job = with_connection(ctx, [profil_id](helper::database::Connection& db) -> Json {
        // The title remembered in `current_radio` is not reset, so the song now playing does not
        // reappear after clearing until the station's title has changed.
        repository::clear_radio_titles(db, profil_id);
        return nullptr;
    });
    co_return co_await std::move(job);
}

boost::asio::awaitable<Json> clear_radio_history(CommandContext& ctx, RadioProfileArgs args) {
    const std::int64_t profil_id = args.profil_id;
    auto job = with_connection(ctx, [profil_id](helper::database::Connection& db) -> Json {
        // No event is sent for the clearing, unlike for an added station, so the caller refreshes
        // its own view.
        repository::clear_radio_history(db, profil_id);
        return nullptr;
    });
    co_return co_await std::move(job);
}

}  // namespace tavrelo::commands::online
