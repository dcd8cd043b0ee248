/*
 * Manages the remote music servers of a profile: adding, listing, changing and removing them,
 * browsing and searching for them on the network, and checking which ones answer. A command copies
 * its arguments and passes a job to `tags::answer_on_pool`, where the blocking database and
 * network calls run. Adding a server logs in first, then stores the row with sealed credentials,
 * creates the libraries and starts their synchronisation without waiting for it. Later commands
 * rebuild a client from the stored row. The check runs one thread per enabled server and then
 * looks for DLNA servers whose address has changed.
 */
#include "commands/network/media_server_command.hpp"

#include <boost/json/array.hpp>

#include <algorithm>
#include <exception>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_handle.hpp"
#include "commands/list_args.hpp"
#include "commands/network/server_command.hpp"
#include "commands/tags/pool_answer.hpp"
#include "core/dlna_client/client.hpp"
#include "core/jellyfin/client.hpp"
#include "core/media_server/server_helpers.hpp"
#include "core/network_player/discovery.hpp"
#include "core/remote/catalogue.hpp"
#include "core/remote/login.hpp"
#include "core/remote/stream_cache.hpp"
#include "core/subsonic/client.hpp"
#include "entity/media_server_row.hpp"
#include "entity/server_probe.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/http/http_client.hpp"
#include "helper/log/log.hpp"
#include "helper/settings/setting_values.hpp"
#include "helper/string/ascii.hpp"
#include "helper/string/control_escape.hpp"
#include "helper/string/unicode.hpp"
#include "helper/task/runtime.hpp"
#include "helper/credentials/credential_protection.hpp"
#include "repository/library/library_repository.hpp"
#include "repository/media_server_repository.hpp"
#include "repository/server/server_repository.hpp"
#include "repository/settings_repository.hpp"
#include "app/app_state.hpp"
#include "service/server/server_client.hpp"

namespace tavrelo::commands::network {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::commands::network::server_command";

using core::remote::RemoteClient;
using core::remote::RemoteFailure;

constexpr std::string_view kNoFolderChosen = "aucune bibliothèque choisie";
constexpr std::string_view kEmptyName = "nom vide";

// A server id of the page. Ids start at 1; 0 stands for this computer's
// own library in the source columns, so nothing below 1 may reach the SQL.
}  // namespace

// An id that came through here is at least 1, which the handlers rely on without testing it again.
// For -1 the error reads "identifiant de serveur invalide : -1".
ServerId ServerId::read_argument(const CommandArgs& in, std::string_view key) {
    const std::int64_t id = in.int64(key);
    if (id <= 0) throw CommandError("identifiant de serveur invalide : " + std::to_string(id));
    return {id};
}

namespace {

// The address a logged-in client uses; for DLNA it is the URL of the device description. The last
// line takes whatever is left to be DLNA, so a new client type needs a branch of its own, or
// `std::get` throws.
std::string media_client_address(const RemoteClient& client) {
    if (const auto* s = std::get_if<core::remote::SubsonicClient>(&client)) return s->base_url;
    if (const auto* j = std::get_if<core::remote::JellyfinClient>(&client)) return j->base_url;
    return std::get<core::remote::DlnaClient>(client).description_url;
}

// {"a", "b"} gives "a,b" and an empty list gives an empty text. The names are not escaped, so a
// comma inside one could not be told from a separator.
std::string join_extensions(const std::vector<std::string>& names) {
    std::string joined;
    for (const auto& name : names) {
        if (!joined.empty()) joined += ',';
        joined += name;
    }
    return joined;
}

// The credential columns of a login, sealed; the password reaches them
// only for a Subsonic server that refuses token login.
void seal_login_credentials(const RemoteClient& client, repository::server::MediaServerLogin& row) {
    using helper::credentials::protect_credential;
    // The kind of login decides which columns are filled, and the others keep their defaults. An
    // API key goes into `api_key`, a token into `token` with its salt.
    if (const auto* s = std::get_if<core::remote::SubsonicClient>(&client)) {
        if (const auto* token = std::get_if<core::remote::SubsonicTokenAuth>(&s->auth)) {
            row.token = protect_credential(token->token);
            row.salt = protect_credential(token->salt);
        } else if (const auto* password = std::get_if<core::remote::SubsonicPasswordAuth>(&s->auth)) {
            // A server that takes no token: the password, sealed, in the
            // token column with no salt beside it.
            row.token = protect_credential(password->password);
        } else {
            row.api_key = protect_credential(std::get<core::remote::SubsonicApiKeyAuth>(s->auth).api_key);
        }
    } else if (const auto* j = std::get_if<core::remote::JellyfinClient>(&client)) {
        // A Jellyfin client has one token field for both cases, so the flag picks the column.
        if (j->token_is_api_key) row.api_key = protect_credential(j->token);
        else row.token = protect_credential(j->token);
        // Stored as it is, not sealed. A DLNA client matches neither branch and leaves the
        // credential columns unset.
        row.user_id = j->user_id;
    }
}

// Reads the row and its libraries over one connection. A server that no longer exists gives the
// error `kUnknownServer` instead of an empty row.
entity::MediaServerRow server_with_libraries(helper::database::Pool& pool, std::int64_t server_id) {
    auto conn = pool.acquire();
    auto row = repository::get_media_server(*conn, server_id);
    if (!row) throw CommandError(std::string(core::remote::kUnknownServer));
    row->libraries = repository::list_server_libraries(*conn, server_id);
    return std::move(*row);
}

// Can throw `UnreadableCredentials`, which the reachability check treats apart from other
// failures. The connection is given back on return, before the client is used on the network.
RemoteClient stored_client(helper::database::Pool& pool, std::int64_t server_id) {
    auto conn = pool.acquire();
    return service::server::load_server_client(*conn, server_id);
}

// Starts the synchronisation of `library_ids` without waiting for it.
void start_library_sync(const state::AppState& state, AppHandle* app, std::vector<std::int64_t> library_ids) {
    // Without an app handle or a runtime nothing is started and nothing is reported; the libraries
    // are already stored by then.
    if (app == nullptr) app = app_handle();
    auto* runtime = helper::task::current_runtime();
    if (app == nullptr || runtime == nullptr) return;
    // The task is detached, so the command answers while the synchronisation is still going on. It
    // gets the ids by move and its own hold on the database pool.
    helper::task::spawn_detached(*runtime, sync_libraries_task(*app, state.db, std::move(library_ids)));
}

std::vector<std::int64_t> library_ids_of(const entity::MediaServerRow& server) {
    std::vector<std::int64_t> ids;
    for (const auto& library : server.libraries) ids.push_back(library.id);
    return ids;
}

// What a DLNA description says of a device, as the SSDP search keeps it;
// a description that cannot be fetched or read gives its failure text.
std::variant<core::network_player::MediaServerFacts, std::string> read_media_server_description(
    const std::string& location) {
    // Passed as a callback to the device search. The exception becomes a text, so one device with
    // a broken description does not end the search for the others.
    try {
        const auto d = core::dlna_client::fetch_media_server_description(helper::http::shared_http_client(), location);
        return core::network_player::MediaServerFacts{d.udn, d.friendly_name, d.model_name};
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

// A template because adding and probing take different argument types with the same login fields.
template <class Args>
core::remote::LoginInput login_input_of(const Args& args) {
    core::remote::LoginInput input;
    // A request that names no kind is taken as Subsonic.
    input.kind = core::remote::parse_server_kind(args.kind.value_or("subsonic"));
    input.url = args.url;
    input.username = args.username;
    input.password = args.password;
    input.api_key = args.api_key;
    return input;
}

// Negative once the deadline has passed. The cast cuts towards zero, so 0.4 ms left and 0.4 ms
// late both give 0.
std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
}

// The facts a stored client's server gives now, every request bounded by
// what is left until `deadline`.
core::remote::ServerInfo fetch_server_facts(const RemoteClient& client, std::chrono::steady_clock::time_point deadline) {
    // Called anew for each request, so the requests share one time budget: with 5 s in all and a
    // ping that took 3 s, the next request gets 2 s. With nothing left it throws instead of
    // sending a request without time.
    const auto bounded = [&] {
        const auto left = time_left(deadline);
        if (left.count() <= 0) throw RemoteFailure("délai dépassé");
        return helper::http::with_request_limit(helper::http::shared_http_client(), left);
    };
    if (const auto* s = std::get_if<core::remote::SubsonicClient>(&client)) {
        auto info = core::subsonic::parse_subsonic_server_info(core::subsonic::subsonic_get_json(bounded(), *s, "ping"));
        // Cleared here and for Jellyfin, so a device id comes back from DLNA servers alone.
        // `servers_check` would otherwise store this one in the server's row.
        info.device_id.reset();
        // The second request is made just for servers that declared OpenSubsonic in their ping. If
        // it fails, the extensions from the ping stay.
        if (info.open_subsonic) {
            // Only refines the extension list; never decides the outcome.
            try {
                info.extensions = core::subsonic::parse_subsonic_extensions(
                    core::subsonic::subsonic_get_json(bounded(), *s, "getOpenSubsonicExtensions"));
            } catch (const std::exception&) {
            }
        }
        return info;
    }
    if (const auto* j = std::get_if<core::remote::JellyfinClient>(&client)) {
        auto info = core::jellyfin::parse_server_version(core::jellyfin::jellyfin_get_json(bounded(), *j, "/System/Info"));
        info.device_id.reset();
        return info;
    }
    // For DLNA, a description that can be fetched and read is the whole test. The facts include
    // the device id by which a moved server is found again.
    const auto& dlna = std::get<core::remote::DlnaClient>(client);
    return core::dlna_client::dlna_server_info(
        core::dlna_client::fetch_media_server_description(bounded(), dlna.description_url));
}

// Once per server and process: the check runs every two minutes.
void warn_unreadable_credentials(std::int64_t server_id, std::string_view reason) {
    // Shared by all calls in the process, and jobs may come in from several threads, hence the
    // mutex.
    static std::mutex mutex;
    static std::set<std::int64_t> warned;
    {
        std::lock_guard lock(mutex);
        // `insert` reports false for an id already in the set, which ends the repeated call. Test
        // and insertion are one step under the lock, so two jobs cannot both log. The lock is free
        // again before the log is written.
        if (!warned.insert(server_id).second) return;
    }
    // The reason is escaped so that control characters in it cannot break up the log line.
    LOG_WARN(kTarget, "🔐 Serveur {} hors ligne : identifiants enregistrés illisibles ({}) ; ajoutez-le à nouveau",
             server_id, helper::string::escape_controls(reason));
}

// Every enabled server's check on a thread of its own, started right after
// its client is loaded; the outcomes in the order the checks ended.
std::vector<ReachabilityOutcome> run_reachability_checks(helper::database::Pool& pool,
                                                         const std::vector<entity::MediaServerRow>& servers) {
    // Guards `finished`, which the threads fill. Both are captured by reference, so the threads
    // must be joined before this function returns.
    std::mutex mutex;
    std::vector<ReachabilityOutcome> finished;
    std::vector<std::thread> checks;
    for (const auto& server : servers) {
        // Holds either the client or the text of its failure. A failed load goes through a check
        // like the rest, so each server gets exactly one outcome.
        std::variant<RemoteClient, std::string> loaded = std::string();
        try {
            loaded = stored_client(pool, server.id);
        } catch (const core::remote::UnreadableCredentials& e) {
            // Offline like any server whose client cannot be loaded, but
            // nothing else would tell the user why, nor that adding the
            // server again is the way out.
            warn_unreadable_credentials(server.id, e.what());
            loaded = std::string(e.what());
        } catch (const std::exception& e) {
            loaded = std::string(e.what());
        }
        const std::int64_t id = server.id;
        // The system can refuse a new thread. The server then counts as offline, and the function
        // goes on to join the threads already running; destroying them unjoined would end the
        // process. The handler uses just `id`, as `loaded` may already have been moved away.
        try {
            checks.emplace_back([&mutex, &finished, id, loaded = std::move(loaded)] {
                auto outcome = check_server_reachable(id, loaded);
                std::lock_guard lock(mutex);
                finished.push_back(std::move(outcome));
            });
        } catch (const std::system_error&) {
            std::lock_guard lock(mutex);
            finished.push_back({id, false, std::nullopt});
        }
    }
    // The checks run side by side, so the wait is about as long as the slowest one, not the sum of
    // all.
    for (auto& check : checks) check.join();
    return finished;
}

// Two outcomes might give [[3,true],[5,false]]. The device id is left out, as it is for the
// database and not for the page.
boost::json::array reachability_pairs(const std::vector<ReachabilityOutcome>& outcomes) {
    boost::json::array pairs;
    for (const auto& o : outcomes) pairs.push_back(boost::json::array{o.id, o.online});
    return pairs;
}

}  // namespace

// One object for the process, handed out by reference so that the limits can be changed. Nothing
// locks it, so a change must not run beside a check or a search.
ServerCheckLimits& server_check_limits() {
    static ServerCheckLimits limits;
    return limits;
}

// Ignores the case of ASCII letters, so "uuid:AB12" and "uuid:ab12" name the same device.
bool same_udn(std::string_view a, std::string_view b) noexcept { return helper::string::ascii_iequals(a, b); }

// Runs on a bare thread, where an escaping exception would end the process, so failures of the
// request are turned into an offline outcome. The time limit starts here, after the client was
// loaded, and does not include the database read.
ReachabilityOutcome check_server_reachable(std::int64_t id, const std::variant<RemoteClient, std::string>& loaded) {
    const auto deadline = std::chrono::steady_clock::now() + server_check_limits().per_server;
    const auto* client = std::get_if<RemoteClient>(&loaded);
    // The other alternative is the text of a failed load: offline without any request.
    if (client == nullptr) return {id, false, std::nullopt};
    try {
        auto info = fetch_server_facts(*client, deadline);
        // An answer that came after the deadline is no answer in time.
        if (time_left(deadline).count() < 0) return {id, false, std::nullopt};
        return {id, true, std::move(info.device_id)};
    } catch (const std::exception&) {
        return {id, false, std::nullopt};
    }
}

// Nothing is written until the login has worked and at least one chosen folder was found, so a
// mistyped password or an empty choice leaves no row behind.
boost::asio::awaitable<Json> server_add(CommandContext& ctx, ServerAddArgs args) {
    const std::int64_t profil_id = args.profil_id;
    const auto input = login_input_of(args);
    const auto chosen_ids = args.folder_ids;
    const auto typed_name = args.name;
    const state::AppState* state = ctx.state;
    AppHandle* app = ctx.app;
    // The lambda copies what it names, but `state` and `app` are plain pointers, so what they
    // point to must outlive the job.
    auto running = tags::answer_on_pool([=] {
        auto& pool = *state->db;
        const auto http = helper::http::shared_http_client();
        auto login = core::remote::login_media_server(http, input);
        const auto folders = core::remote::list_chosen_music_folders(http, login.client, chosen_ids);
        if (folders.empty()) throw CommandError(std::string(kNoFolderChosen));
        const std::string address = media_client_address(login.client);
        // A missing name and one of white space alone are treated alike: the name is then made
        // from the server's own facts and its address.
        std::string name(helper::string::trim_white_space(typed_name.value_or("")));
        if (name.empty()) name = core::media_server::default_server_name(login.info, address);

        repository::server::MediaServerLogin row;
        row.profil_id = profil_id;
        row.name = name;
        // The address comes from the client after login, not from the text the user typed.
        row.url = address;
        row.username = std::string(helper::string::trim_white_space(input.username));
        // The credentials are sealed while the row is being filled, before it goes to the
        // database.
        seal_login_credentials(login.client, row);
        row.kind = std::string(core::remote::server_kind_text(core::remote::kind_of(login.client)));
        row.server_type = login.info.kind;
        row.server_version = login.info.version;
        row.open_subsonic = login.info.open_subsonic;
        row.extensions = join_extensions(login.info.extensions);
        row.device_id = login.info.device_id;
        // The result is an id for a new or updated row, or empty if the address and user already
        // belong to a server of another type. That case is an error, so the existing row is not
        // turned into another kind.
        const std::optional<std::int64_t> stored = repository::server::upsert_media_server(pool, row);
        if (!stored)
            throw CommandError("Un serveur d'un autre type est déjà enregistré à cette adresse pour cet utilisateur : " +
                               address + ". Supprime-le d'abord pour ajouter celui-ci.");
        const std::int64_t server_id = *stored;
        repository::server::create_server_libraries(pool, profil_id, server_id, name, folders);
        // Read back from the database, because the answer and the synchronisation need the ids of
        // the libraries.
        auto answer = server_with_libraries(pool, server_id);
        // All of the server's libraries: a revived server is synchronised
        // again as a whole.
        start_library_sync(*state, app, library_ids_of(answer));
        return answer;
    });
    co_return co_await std::move(running);
}

boost::asio::awaitable<Json> get_servers(CommandContext& ctx, ProfilIdArgs args) {
    const std::int64_t profil_id = args.profil_id;
    auto pool = ctx.state->db;
    auto running = tags::answer_on_pool([pool, profil_id] {
        // One connection serves the list and the library query of each server, so the job takes no
        // second one from the pool.
        auto conn = pool->acquire();
        auto servers = repository::list_media_servers(*conn, profil_id);
        for (auto& server : servers) server.libraries = repository::list_server_libraries(*conn, server.id);
        return servers;
    });
    co_return co_await std::move(running);
}

boost::asio::awaitable<Json> server_rename(CommandContext& ctx, ServerRenameArgs args) {
    const std::int64_t server_id = args.server_id.value;
    // Trimmed and tested before the job starts: a blank name fails without touching the database.
    const std::string name(helper::string::trim_white_space(args.name));
    if (name.empty()) throw CommandError(std::string(kEmptyName));
    auto pool = ctx.state->db;
    auto running = tags::answer_on_pool([=] { repository::server::rename_media_server(*pool, server_id, name); });
    co_return co_await std::move(running);
}

// A disabled server keeps its row and is left out by `servers_check`.
boost::asio::awaitable<Json> server_set_enabled(CommandContext& ctx, ServerEnabledArgs args) {
    const std::int64_t server_id = args.server_id.value;
    const bool enabled = args.enabled;
    auto pool = ctx.state->db;
    auto running = tags::answer_on_pool(
        [=] { repository::server::set_media_server_enabled(*pool, server_id, enabled); });
    co_return co_await std::move(running);
}

boost::asio::awaitable<Json> server_set_transcode(CommandContext& ctx, ServerTranscodeArgs args) {
    const std::int64_t server_id = args.server_id.value;
    const auto format = args.format;
    const auto bitrate = args.bitrate;
    std::optional<std::int64_t> kbps;
    // Without a format the bitrate is ignored and both values are passed on empty. The format is
    // checked here, before the job, so an unknown one changes nothing.
    if (format) {
        if (*format != "mp3" && *format != "opus") throw CommandError("format inconnu : " + *format);
        // Kept between 32 and 320, with 192 when none is given: 500 becomes 320 and 8 becomes 32.
        kbps = std::clamp<std::int64_t>(bitrate.value_or(192), 32, 320);
    }
    auto pool = ctx.state->db;
    auto running = tags::answer_on_pool(
        [=] { repository::server::set_media_server_transcode(*pool, server_id, format, kbps); });
    co_return co_await std::move(running);
}

boost::asio::awaitable<Json> server_add_libraries(CommandContext& ctx, ServerLibrariesArgs args) {
    const std::int64_t server_id = args.server_id.value;
    const auto chosen_ids = args.folder_ids;
    const state::AppState* state = ctx.state;
    AppHandle* app = ctx.app;
    auto running = tags::answer_on_pool([=] {
        auto& pool = *state->db;
        // The state before the change, needed to tell new libraries from old ones. It also ends
        // the command for an unknown server before any request is sent.
        const auto before = server_with_libraries(pool, server_id);
        const auto profil_id = repository::server::get_server_profil_id(pool, server_id);
        if (!profil_id) throw CommandError(std::string(core::remote::kUnknownServer));
        const auto client = stored_client(pool, server_id);
        const auto folders =
            core::remote::list_chosen_music_folders(helper::http::shared_http_client(), client, chosen_ids);
        // New libraries are created under the server's stored name.
        repository::server::create_server_libraries(pool, *profil_id, server_id, before.name, folders);
        auto after = server_with_libraries(pool, server_id);
        // Compares by id: with 4 and 5 before and 4, 5 and 9 after, just 9 is synchronised. A
        // folder that was already a library keeps its id and is not synchronised again.
        std::vector<std::int64_t> added;
        for (const auto& library : after.libraries)
            if (std::none_of(before.libraries.begin(), before.libraries.end(),
                             [&](const entity::ServerLibrary& old) { return old.id == library.id; }))
                added.push_back(library.id);
        // Started even for none: the run's own guard and events decide.
        start_library_sync(*state, app, std::move(added));
        return after;
    });
    co_return co_await std::move(running);
}

boost::asio::awaitable<Json> server_remove(CommandContext& ctx, ServerIdArgs args) {
    const std::int64_t server_id = args.server_id.value;
    auto pool = ctx.state->db;
    auto running = tags::answer_on_pool([=] {
        // Must be read before the deletion, since the profile is looked up through the server. It
        // is needed afterwards for the default library.
        const auto profil_id = repository::server::get_server_profil_id(*pool, server_id);
        repository::server::delete_server(*pool, server_id);
        // The caches go after the rows, so a failed deletion in the database leaves them in place.
        // A failed purge does not turn the finished removal into an error.
        try {
            core::remote::purge_server_caches(server_id);
        } catch (const std::exception&) {
            // The purge logs the folder it could not delete; the rows are gone.
        }
        // Removing the server may take the profile's last library with it, so a default one is
        // ensured. A failure here is dropped, because the server is already gone.
        if (profil_id) {
            try {
                repository::library::ensure_default_library(*pool, *profil_id);
            } catch (const std::exception&) {
            }
        }
    });
    co_return co_await std::move(running);
}

// Tries a login and shows what adding the server would find, without storing anything or starting
// a synchronisation.
boost::asio::awaitable<Json> server_probe(CommandContext& ctx, ServerProbeArgs args) {
    const auto input = login_input_of(args);
    auto running = tags::answer_on_pool([=] {
        const auto http = helper::http::shared_http_client();
        auto login = core::remote::login_media_server(http, input);
        auto folders = core::remote::list_remote_music_folders(http, login.client);
        entity::ServerProbeResult probe;
        probe.url = media_client_address(login.client);
        // The same rule as in `server_add`, so the name proposed here is the one a server added
        // without a name would get.
        probe.name = core::media_server::default_server_name(login.info, probe.url);
        probe.info = {login.info.kind, login.info.version, login.info.open_subsonic, login.info.extensions};
        probe.folders = std::move(folders);
        return probe;
    });
    co_return co_await std::move(running);
}

boost::asio::awaitable<Json> servers_check(CommandContext& ctx, ProfilIdArgs args) {
    const std::int64_t profil_id = args.profil_id;
    auto pool = ctx.state->db;
    auto running = tags::answer_on_pool([pool, profil_id]() -> Json {
        std::vector<entity::MediaServerRow> enabled;
        {
            // The block gives the connection back before the checks start. Loading each client
            // takes one from the pool, and none should be held during the network waits.
            auto conn = pool->acquire();
            for (auto& server : repository::list_media_servers(*conn, profil_id))
                if (server.enabled) enabled.push_back(std::move(server));
        }
        auto outcomes = run_reachability_checks(*pool, enabled);
        // Has no case for an id that is missing: it relies on the outcomes being made from
        // `enabled` and on that list staying unchanged.
        const auto listed = [&](std::int64_t id) -> const entity::MediaServerRow& {
            return *std::find_if(enabled.begin(), enabled.end(), [id](const auto& s) { return s.id == id; });
        };
        // Stores the device id the first time a server gives one. An id already in the row is
        // kept, since it is what a moved server is recognised by.
        for (const auto& outcome : outcomes)
            if (outcome.device_id && !listed(outcome.id).device_id)
                repository::server::store_server_device_id(*pool, outcome.id, *outcome.device_id);

        // DLNA servers that moved: offline at their stored address, found
        // again by their UDN. Only an http(s) location whose description
        // reads as a media server's is ever kept.
        std::vector<const entity::MediaServerRow*> lost;
        // The pointers lead into `enabled`, which must not grow or be replaced while they are in
        // use. A server without a stored device id is left out, as there would be nothing to
        // compare.
        for (const auto& server : enabled) {
            const auto o = std::find_if(outcomes.begin(), outcomes.end(), [&](const auto& x) { return x.id == server.id; });
            if (server.kind == "dlna" && server.device_id && o != outcomes.end() && !o->online) lost.push_back(&server);
        }
        // The network search takes time, so it is skipped when no DLNA server is missing.
        if (!lost.empty()) {
            const auto found = core::network_player::discover_media_servers(server_check_limits().search, std::nullopt,
                                                                            read_media_server_description);
            for (const auto* server : lost) {
                const auto match = std::find_if(found.begin(), found.end(),
                                                [&](const auto& f) { return same_udn(f.id, *server->device_id); });
                // A server that was not found, or whose location is no http(s) address, stays
                // offline with its old address.
                if (match == found.end() || !helper::http::is_http_url(match->location)) continue;
                repository::server::store_server_url(*pool, server->id, match->location);
                LOG_INFO(kTarget, "📡 Serveur DLNA {} retrouvé à {}", server->id,
                         helper::string::escape_controls(match->location));
                // The outcome is corrected on the spot, so this answer already shows the server
                // online at its new address.
                for (auto& o : outcomes)
                    if (o.id == server->id) o.online = true;
            }
        }
        // The pairs come in the order in which the checks ended, so a reader must go by the id and
        // not by the position.
        return reachability_pairs(outcomes);
    });
    co_return co_await std::move(running);
}

boost::asio::awaitable<Json> server_folders(CommandContext& ctx, ServerIdArgs args) {
    const std::int64_t server_id = args.server_id.value;
    auto pool = ctx.state->db;
    auto running = tags::answer_on_pool([=] {
        // Asks the server itself with the stored login, so the answer can include folders that
        // have no library yet.
        const auto client = stored_client(*pool, server_id);
        return core::remote::list_remote_music_folders(helper::http::shared_http_client(), client);
    });
    co_return co_await std::move(running);
}

// Works from an address and an object id alone, so a device can be browsed before it is stored as
// a server.
boost::asio::awaitable<Json> server_browse(CommandContext& ctx, UrlObjectIdArgs args) {
    const std::string url = args.url;
    const std::string object_id = args.object_id;
    // Only a device description on http(s) is ever requested.
    if (!helper::http::is_http_url(url)) throw CommandError("adresse du serveur invalide");
    auto running = tags::answer_on_pool(
        [=] { return core::dlna_client::dlna_browse_all(helper::http::shared_http_client(), url, object_id); });
    co_return co_await std::move(running);
}

boost::asio::awaitable<Json> server_discover(CommandContext& ctx) {
    auto pool = ctx.state->db;
    auto running = tags::answer_on_pool([pool] {
        // The own media server's UUID is stored without a prefix, while devices are identified as
        // "uuid:…", so the prefix is added before the search is told to leave this one out.
        std::optional<std::string> own;
        try {
            if (auto uuid = repository::get_setting_value(*pool, helper::settings::keys::kDlnaUuid))
                own = "uuid:" + *uuid;
        } catch (const std::exception&) {
            // Unreadable: nothing is left out.
        }
        std::vector<entity::DiscoveredServerRow> rows;
        for (auto& found : core::network_player::discover_media_servers(server_check_limits().search, own,
                                                                        read_media_server_description))
            rows.push_back({std::move(found.id), std::move(found.name), std::move(found.model), std::move(found.location)});
        return rows;
    });
    co_return co_await std::move(running);
}

}  // namespace tavrelo::commands::network
