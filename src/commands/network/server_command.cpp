/*
 * Brings media-server libraries in step with their folders and stores an account's playlist
 * pinning choice. Both synchronisation paths claim the flags of task::import_task_flags() before
 * touching a library, so they exclude each other. The command path turns a refused claim or a
 * failed pass into the command's error; the detached batch has no caller to answer and writes to
 * the log instead. Pinning takes no claim and is a single database job on the shared pool.
 */
#include "commands/network/server_command.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "commands/blocking_read.hpp"
#include "app/app_handle.hpp"
#include "core/network_player/job_errors.hpp"
#include "entity/library.hpp"
#include "helper/log/log.hpp"
#include "helper/task/background_tasks.hpp"
#include "helper/task/runtime.hpp"
#include "repository/library/library_repository.hpp"
#include "repository/server/server_repository.hpp"
#include "service/external_server/sync_service.hpp"
#include "app/app_state.hpp"

namespace tavrelo::commands::network {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::commands::network::server_command";

namespace sync = service::external_server;
namespace task = helper::task;

// Prefers the handle carried by the context and falls back to the process-wide one; with neither,
// the command ends with an error text instead of dereferencing null.
const AppHandle& server_app_of(const CommandContext& ctx) {
    const AppHandle* app = ctx.app != nullptr ? ctx.app : app_handle();
    if (app == nullptr) throw CommandError("application indisponible");
    return *app;
}

}  // namespace

boost::asio::awaitable<Json> server_sync(CommandContext& ctx, LibraryIdArgs args) {
    const auto library_id = args.library_id;
    const AppHandle& app = server_app_of(ctx);
    // Held as a local across the co_await below, so the claim covers the whole pass and not just
    // its start.
    auto claim = task::TaskClaim::try_claim(task::import_task_flags());
    if (!claim) throw CommandError(core::network_player::already_running_error());
    std::optional<std::string> failure;
    try {
        auto run = sync::sync_library(app, ctx.state->db, library_id);
        co_await std::move(run);
    } catch (const sync::SyncError& e) {
        // Only SyncError is turned into the command's text here; another exception type leaves the
        // coroutine unchanged.
        failure = e.what();
    }
    if (failure) throw CommandError(*failure);
    co_return nullptr;
}

// `app` is a reference kept across suspensions, so the caller's handle must outlive the whole
// batch. `pool` and the ids are held by value.
boost::asio::awaitable<void> sync_libraries_task(const AppHandle& app, std::shared_ptr<helper::database::Pool> pool,
                                                 std::vector<std::int64_t> library_ids) {
    auto& flags = task::import_task_flags();
    auto claim = task::TaskClaim::try_claim(flags);
    if (!claim) {
        LOG_INFO(kTarget, "☁️  Synchronisation remise : un import est en cours");
        co_return;
    }
    for (const auto library_id : library_ids) {
        // Read before each library: with three ids and a cancellation during the second, the third
        // is not begun. The same flags also go into the pass itself.
        if (flags.cancel_requested.load()) break;
        // Taken before the job is queued, so time measured from it includes the wait for a
        // blocking thread.
        const auto started = std::chrono::steady_clock::now();
        auto work = task::on_blocking_pool([&app, pool, library_id, started, &flags] {
            sync::LibrarySyncResult result;
            // Exceptions end as a text in the result, so a library that cannot be read reaches the
            // same warning line as a failed pass and the loop goes on to the next id.
            try {
                const auto library = repository::library::fetch_libraries(*pool, library_id);
                result = sync::sync_read_library(app, pool, library, started, flags);
            } catch (const std::exception& e) {
                // The library could not be read: no event for it.
                result.error = e.what();
            }
            return result;
        });
        const auto result = co_await std::move(work);
        if (result.error) LOG_WARN(kTarget, "☁️  Synchronisation de la bibliothèque {} : {}", library_id, *result.error);
    }
}

boost::asio::awaitable<Json> server_set_pin_playlists(CommandContext& ctx, ServerIdPinArgs args) {
    const auto server_id = args.server_id;
    const bool pin = args.pin;
    auto pool = ctx.state->db;
    auto pinning = run_or_fail("", [pool, server_id, pin] { repository::server::set_server_pin_playlists(*pool, server_id, pin); });
    co_await std::move(pinning);
    co_return nullptr;
}

}  // namespace tavrelo::commands::network
