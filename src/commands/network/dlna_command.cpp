/*
 * Runs the media server on behalf of the page, the launch and the end of the process. Settings are
 * read and written in jobs on the blocking pool, while the server itself lives as a handle in the
 * state's `DlnaServerSlot`, whose mutex covers the looks at the handle and the changes to it. A
 * start fills the slot once the server runs, and a stop empties the slot before it waits for the
 * server. Server errors become command errors with a text for the failed step, except at launch
 * and at the end, where nobody waits for an answer.
 */
#include "commands/network/dlna_command.hpp"

#include <boost/json.hpp>

#include <exception>
#include <optional>
#include <system_error>

#include "core/dlna_server/dlna_server_error.hpp"
#include "core/dlna_server/document_routes.hpp"
#include "core/dlna_server/provider.hpp"
#include "service/dlna/library_provider.hpp"
#include "core/dlna_server/server.hpp"
#include "core/dlna_server/server_info.hpp"
#include "helper/log/log.hpp"
#include "helper/settings/setting_values.hpp"
#include "helper/string/unicode.hpp"
#include "helper/task/runtime.hpp"
#include "helper/uuid/uuid_v4.hpp"
#include "repository/settings_repository.hpp"

namespace tavrelo::commands::network {

namespace {

namespace asio = boost::asio;
namespace dlna = core::dlna_server;
namespace keys = helper::settings::keys;
using helper::database::Pool;

constexpr std::string_view kTarget = kDlnaCommandLogTarget;

// Blocks on the database, so it belongs in a job on the blocking pool. The key goes into the error
// text, which tells the user which setting could not be read.
std::optional<std::string> dlna_read_setting(Pool& pool, std::string_view key) {
    return or_command_error("read " + std::string(key) + ": ", [&] { return repository::get_setting_value(pool, key); });
}

// `verb` just words the error: "write" for the UUID made during a load, "save" for values stored
// by a command.
void dlna_write_setting(Pool& pool, std::string_view key, std::string_view value, std::string_view verb) {
    or_command_error(std::string(verb) + " " + std::string(key) + ": ", [&] { repository::upsert_setting(pool, key, value); });
}

// Reading can also write: the first load on a database without a UUID stores a new one.
DlnaSettings dlna_settings_from(Pool& pool) {
    DlnaSettings settings;
    settings.enabled = helper::settings::true_flag(dlna_read_setting(pool, keys::kDlnaEnabled));
    settings.friendly_name = dlna_read_setting(pool, keys::kDlnaFriendlyName).value_or(std::string(kDefaultDlnaName));
    // A missing text, or one that is no number up to 65535, leaves the default in place: "9000"
    // gives 9000, while "70000" keeps 8200.
    if (auto text = dlna_read_setting(pool, keys::kDlnaPort))
        if (auto port = helper::settings::parse_unsigned(*text, 65535)) settings.port = static_cast<std::uint16_t>(*port);
    // The new UUID is stored before it is used, so that later loads find the same one and the
    // server keeps its identity across restarts. If the write fails, the load fails too.
    if (auto uuid = dlna_read_setting(pool, keys::kDlnaUuid)) {
        settings.uuid = std::move(*uuid);
    } else {
        std::string fresh = helper::uuid::new_uuid_v4();
        dlna_write_setting(pool, keys::kDlnaUuid, fresh, "write");
        settings.uuid = std::move(fresh);
    }
    return settings;
}

// The job owns the pool pointer and the value but holds only a view of the key, whose text must
// therefore outlive the job. The callers pass the constants of `keys`.
asio::awaitable<void> dlna_store(std::shared_ptr<Pool> pool, std::string_view key, std::string value) {
    auto storing = helper::task::on_blocking_pool(
        [pool, key, value = std::move(value)] { dlna_write_setting(*pool, key, value, "save"); });
    co_await std::move(storing);
}

// Goes through the same config builder as the server's start, so the name, UUID and port shown are
// derived as the server derives them.
entity::DlnaServerStatus dlna_status_of(const DlnaSettings& settings, bool running) {
    return dlna::build_dlna_server_status(
        dlna::build_dlna_server_config(settings.friendly_name, settings.uuid, settings.port), running);
}

Json dlna_status_json(const DlnaSettings& settings, bool running) {
    return entity::record::to_json(dlna_status_of(settings, running));
}

// A started server over the state's library; throws DlnaServerError.
asio::awaitable<std::shared_ptr<dlna::DlnaServerHandle>> dlna_start_server(const state::AppState& state,
                                                                          const DlnaSettings& settings) {
    // The server's tasks need a runtime to run on. The missing one is reported as a
    // `DlnaServerError`, so the callers' catch blocks treat it like any other failed start.
    helper::task::Runtime* runtime = helper::task::current_runtime();
    if (runtime == nullptr) throw dlna::DlnaServerError::internal("tâches du programme indisponibles");
    auto config = std::make_shared<const dlna::DlnaServerConfig>(
        dlna::build_dlna_server_config(settings.friendly_name, settings.uuid, settings.port));
    auto handle = std::make_shared<dlna::DlnaServerHandle>(config, service::dlna::make_library_provider(state.db),
                                                           dlna::dlna_document_routes());
    // `handle` stays in this coroutine's frame while the server starts, which keeps the reference
    // valid. If the start throws, the handle is dropped here and the caller's slot has not been
    // touched.
    auto starting = dlna::run_dlna_server(*handle, *runtime);
    co_await std::move(starting);
    co_return handle;
}

// For commands, a state without a slot is an error to report. The launch and the final stop test
// the pointer themselves and return quietly.
state::DlnaServerSlot& dlna_slot(const state::AppState& state) {
    if (!state.dlna_server) throw CommandError("serveur DLNA indisponible");
    return *state.dlna_server;
}

// Asks the error code first, then searches the text for errors that carry the cause just in words.
// The search minds upper and lower case, hence the two spellings.
bool dlna_port_taken(const dlna::DlnaServerError& error) {
    if (error.kind() == dlna::DlnaServerError::Kind::Io && error.io_error() == std::errc::address_in_use) return true;
    const std::string& text = error.display();
    for (std::string_view part : {"10048", "Address in use", "address already in use"})
        if (text.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace

asio::awaitable<DlnaSettings> load_dlna_settings(std::shared_ptr<Pool> pool) {
    auto reading = helper::task::on_blocking_pool([pool] { return dlna_settings_from(*pool); });
    co_return co_await std::move(reading);
}

Json dlna_settings_json(const DlnaSettings& settings) {
    // The view is filled by position, so the values must stay in the order of its fields.
    return entity::record::to_json(
        entity::DlnaSettingsView{settings.enabled, settings.friendly_name, settings.port, settings.uuid});
}

asio::awaitable<Json> dlna_get_settings(CommandContext& ctx) {
    auto reading = load_dlna_settings(ctx.state->db);
    const DlnaSettings settings = co_await std::move(reading);
    co_return dlna_settings_json(settings);
}

asio::awaitable<Json> dlna_status(CommandContext& ctx) {
    auto reading = load_dlna_settings(ctx.state->db);
    const DlnaSettings settings = co_await std::move(reading);
    state::DlnaServerSlot& slot = dlna_slot(*ctx.state);
    bool running = false;
    {
        // `dlna_start` and `dlna_stop` hold this lock until they end, so a status asked for in
        // between waits and reports the result rather than a half-done change.
        auto locking = slot.mutex.lock();
        auto guard = co_await std::move(locking);
        // A handle is put into the slot after a successful start and taken out for a stop, so its
        // presence stands for a running server.
        running = slot.handle != nullptr;
    }
    co_return dlna_status_json(settings, running);
}

asio::awaitable<Json> dlna_start(CommandContext& ctx) {
    const state::AppState& state = *ctx.state;
    state::DlnaServerSlot& slot = dlna_slot(state);
    // Held until the command ends. Without it two starts at once could both find the slot empty
    // and launch two servers.
    auto locking = slot.mutex.lock();
    auto guard = co_await std::move(locking);
    auto reading = load_dlna_settings(state.db);
    const DlnaSettings settings = co_await std::move(reading);
    if (slot.handle) co_return dlna_status_json(settings, true);
    // Kept outside the slot until the start has succeeded; a failed start leaves the slot empty.
    std::shared_ptr<dlna::DlnaServerHandle> handle;
    try {
        auto starting = dlna_start_server(state, settings);
        handle = co_await std::move(starting);
    } catch (const dlna::DlnaServerError& error) {
        throw CommandError(dlna::dlna_command_failure(dlna::kDlnaStartFailed, error));
    }
    // Filled before the flag is stored, so that status and stop can find the running server even
    // if that write fails.
    slot.handle = std::move(handle);
    auto storing = dlna_store(state.db, keys::kDlnaEnabled, "true");
    co_await std::move(storing);
    co_return dlna_status_json(settings, true);
}

asio::awaitable<Json> dlna_stop(CommandContext& ctx) {
    const state::AppState& state = *ctx.state;
    state::DlnaServerSlot& slot = dlna_slot(state);
    auto locking = slot.mutex.lock();
    auto guard = co_await std::move(locking);
    // The slot is emptied before the wait, so a stop that fails still leaves room for a new start.
    // The lock keeps other commands out until then.
    std::shared_ptr<dlna::DlnaServerHandle> handle = std::move(slot.handle);
    slot.handle.reset();
    if (handle) {
        // The failure is carried out of the catch as text, so that the handle is released before
        // the error is thrown.
        std::optional<std::string> failure;
        try {
            auto stopping = dlna::stop_dlna_server(*handle);
            co_await std::move(stopping);
        } catch (const dlna::DlnaServerError& error) {
            failure = dlna::dlna_command_failure(dlna::kDlnaStopFailed, error);
        }
        handle.reset();
        if (failure) throw CommandError(*failure);
    }
    // Reached as well when no server was running, so a stop also turns off the start at launch. A
    // failed stop has thrown before this point and leaves the flag as it was.
    auto storing = dlna_store(state.db, keys::kDlnaEnabled, "false");
    co_await std::move(storing);
    auto reading = load_dlna_settings(state.db);
    const DlnaSettings settings = co_await std::move(reading);
    co_return dlna_status_json(settings, false);
}

asio::awaitable<Json> dlna_update_settings(CommandContext& ctx, DlnaSettingsArgs args) {
    const state::AppState& state = *ctx.state;
    const std::optional<std::string> name = args.friendly_name;
    const std::optional<std::int64_t> port = args.port;
    // Comes before the first write, so -1 or 65536 stores nothing. The value 0 passes here and
    // gets its own message further down.
    if (port && (*port < 0 || *port > 65535)) ctx.args.fail("port", "expected a port number from 0 to 65535");

    if (name) {
        // The trimmed text is what gets stored: "  Salon " becomes "Salon", and a name of white
        // space alone is refused.
        const std::string trimmed(helper::string::trim_white_space(*name));
        if (trimmed.empty()) throw CommandError("le nom du serveur ne peut pas être vide");
        auto storing = dlna_store(state.db, keys::kDlnaFriendlyName, trimmed);
        co_await std::move(storing);
    }
    if (port) {
        if (*port == 0) throw CommandError("le port doit être supérieur à 0");
        auto storing = dlna_store(state.db, keys::kDlnaPort, std::to_string(*port));
        co_await std::move(storing);
    }

    state::DlnaServerSlot& slot = dlna_slot(state);
    bool was_running = false;
    {
        auto locking = slot.mutex.lock();
        auto guard = co_await std::move(locking);
        was_running = slot.handle != nullptr;
    }
    if (was_running) {
        auto locking = slot.mutex.lock();
        auto guard = co_await std::move(locking);
        std::shared_ptr<dlna::DlnaServerHandle> old = std::move(slot.handle);
        slot.handle.reset();
        if (old) {
            std::optional<std::string> failure;
            try {
                auto stopping = dlna::stop_dlna_server(*old);
                co_await std::move(stopping);
            } catch (const dlna::DlnaServerError& error) {
                failure = dlna::dlna_command_failure(dlna::kDlnaRestartStopFailed, error);
            }
            // Let go before the new start, which may need the port the old server held.
            old.reset();
            if (failure) throw CommandError(*failure);
        }
        // Read again after the writes, so the new server gets the name and port just stored.
        auto reading = load_dlna_settings(state.db);
        const DlnaSettings fresh = co_await std::move(reading);
        try {
            auto starting = dlna_start_server(state, fresh);
            slot.handle = co_await std::move(starting);
        } catch (const dlna::DlnaServerError& error) {
            throw CommandError(dlna::dlna_command_failure(dlna::kDlnaRestartStartFailed, error));
        }
    }
    auto reading = load_dlna_settings(state.db);
    const DlnaSettings settings = co_await std::move(reading);
    // A restart that failed has thrown by now, so `was_running` also tells whether this command
    // leaves a server running.
    co_return dlna_status_json(settings, was_running);
}

std::string dlna_port_in_use_message(std::uint16_t port) {
    return "DLNA auto-start: port " + std::to_string(port) +
           " déjà utilisé.\n"
           "Causes possibles :\n"
           "• Une instance précédente de Tavrelo est encore en cours d'exécution.\n"
           "• Un autre serveur DLNA tourne sur ta machine (Plex, Jellyfin, MiniDLNA,\n"
           "Windows Media Player Network Sharing).\n"
           "• Un autre processus écoute sur ce port.\n"
           "Solutions :\n"
           "• Vérifier les apps en cours (Gestionnaire de tâches Windows / ps -ef).\n"
           "• Changer le port dans Réglages → Réseau → Port HTTP.\n"
           "• Désactiver l'auto-start DLNA dans les réglages.";
}

// Takes the state by value: the copy lives in the coroutine's frame, so the task does not depend
// on the caller's object.
asio::awaitable<void> dlna_autostart(state::AppState state) {
    DlnaSettings settings;
    // Whatever standard exception the load throws ends the attempt with a warning, as there is no
    // command to answer.
    try {
        auto reading = load_dlna_settings(state.db);
        settings = co_await std::move(reading);
    } catch (const std::exception& e) {
        LOG_WARN(kTarget, "DLNA auto-start: cannot load settings ({}), skipping", e.what());
        co_return;
    }
    if (!settings.enabled) co_return;
    LOG_DEBUG(kTarget, "DLNA auto-start: launching server (enabled in settings)");
    std::shared_ptr<dlna::DlnaServerHandle> handle;
    try {
        auto starting = dlna_start_server(state, settings);
        handle = co_await std::move(starting);
    } catch (const dlna::DlnaServerError& error) {
        // A taken port is something the user can solve, so it gets the long text with causes and
        // remedies; other failures are logged with their own text.
        if (dlna_port_taken(error))
            LOG_ERROR(kTarget, "{}", dlna_port_in_use_message(settings.port));
        else
            LOG_ERROR(kTarget, "DLNA auto-start failed: {}", error.display());
        co_return;
    }
    if (!state.dlna_server) co_return;
    state::DlnaServerSlot& slot = *state.dlna_server;
    std::shared_ptr<dlna::DlnaServerHandle> replaced;
    {
        // Taken after the server has started, so commands are not held up during the start. The
        // swap is done under the lock, and a handle found in the slot is released once the lock is
        // free.
        auto locking = slot.mutex.lock();
        auto guard = co_await std::move(locking);
        replaced = std::exchange(slot.handle, std::move(handle));
    }
    replaced.reset();  // its tasks end without anyone waiting for them
    LOG_DEBUG(kTarget, "DLNA server running");
}

// Leaves `dlna_enabled` alone, unlike `dlna_stop`, so a server that was on starts again at the
// next launch.
asio::awaitable<void> stop_dlna_slot(state::AppState state) {
    if (!state.dlna_server) co_return;
    state::DlnaServerSlot& slot = *state.dlna_server;
    auto locking = slot.mutex.lock();
    auto guard = co_await std::move(locking);
    std::shared_ptr<dlna::DlnaServerHandle> handle = std::move(slot.handle);
    slot.handle.reset();
    // A handle whose server has already ended needs no stop; returning drops it.
    if (!handle || !handle->running()) co_return;
    try {
        auto stopping = dlna::stop_dlna_server(*handle);
        co_await std::move(stopping);
    } catch (const dlna::DlnaServerError&) {
        // Already stopped: nothing left to wait for.
    }
}

}  // namespace tavrelo::commands::network
