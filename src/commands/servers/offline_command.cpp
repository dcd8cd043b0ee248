/*
 * Marks media-server tracks for offline use, removes or retries them, and lists their state.
 * Adding and retrying share one path: change the rows on the blocking pool, announce the change,
 * then make sure the copying worker runs. Removal announces but starts no worker, and listing
 * starts one only when it finds unfinished work.
 */
#include "commands/servers/offline_command.hpp"

#include <exception>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "commands/list_args.hpp"
#include "entity/record/json_writer.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/task/runtime.hpp"
#include "service/external_server/offline_service.hpp"

namespace tavrelo::commands::servers {

namespace offline = service::external_server;
using helper::task::on_blocking_pool;

namespace {

// The context's own handle wins over the global one. The result can still be null, which
// emit_changed tests for.
AppHandle* app_of(CommandContext& ctx) { return ctx.app != nullptr ? ctx.app : app_handle(); }

void emit_changed(CommandContext& ctx) {
    // The emit's result is dropped on purpose: the database change is already done, and the
    // command answers as usual.
    if (AppHandle* app = app_of(ctx)) (void)emit_offline_changed(*app);
}

// Runs `change` (pool, paths → a count) on the blocking pool, then tells
// the page and starts the worker for what it queued; answers the count.
template <class Change>
boost::asio::awaitable<Json> change_then_copy(CommandContext& ctx, std::vector<std::string> paths, Change change) {
    auto pool = ctx.state->db;
    auto job = [pool, &paths, &change] {
        return or_command_error("", [&] { return change(*pool, paths); });
    };
    auto changing = on_blocking_pool(std::move(job));
    const std::int64_t count = co_await std::move(changing);
    // Reached only once the change has succeeded, so the page reloads and the worker starts with
    // the new rows in place. An error thrown by the job skips both.
    emit_changed(ctx);
    offline::ensure_offline_worker(app_of(ctx), pool);
    co_return Json(count);
}

}  // namespace

boost::asio::awaitable<Json> offline_add(CommandContext& ctx, OfflineAddArgs args) {
    auto adding = change_then_copy(ctx, std::move(args.paths), offline::add_offline_tracks);
    co_return co_await std::move(adding);
}

boost::asio::awaitable<Json> offline_remove(CommandContext& ctx, OfflineAddArgs args) {
    const std::vector<std::string> paths = args.paths;
    auto pool = ctx.state->db;
    auto job = [pool, &paths] {
        or_command_error("", [&] { offline::remove_offline_tracks(*pool, paths); });
    };
    auto removing = on_blocking_pool(std::move(job));
    co_await std::move(removing);
    emit_changed(ctx);
    co_return nullptr;
}

boost::asio::awaitable<Json> offline_retry(CommandContext& ctx, OfflineAddArgs args) {
    auto retrying = change_then_copy(ctx, std::move(args.paths), offline::retry_offline_tracks);
    co_return co_await std::move(retrying);
}

boost::asio::awaitable<Json> offline_list(CommandContext& ctx) {
    auto pool = ctx.state->db;
    auto job = [pool] {
        return or_command_error("", [&] { return offline::list_offline_tracks(*pool); });
    };
    auto listing = on_blocking_pool(std::move(job));
    const auto rows = co_await std::move(listing);
    // One pending row is enough, as a single start serves the whole queue: with a ready, a refused
    // and a pending row, the third starts the worker and ends the loop. Refused rows wait for
    // offline_retry.
    for (const auto& row : rows)
        if (!row.ready && !row.refused) {
            offline::ensure_offline_worker(app_of(ctx), pool);
            break;
        }
    ctx.raw_answer = entity::record::to_json_text(rows);
    co_return nullptr;
}

}  // namespace tavrelo::commands::servers
