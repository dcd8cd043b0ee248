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

AppHandle* app_of(CommandContext& ctx) { return ctx.app != nullptr ? ctx.app : app_handle(); }

void emit_changed(CommandContext& ctx) {
    if (AppHandle* app = app_of(ctx)) (void)emit_offline_changed(*app);
}

}  // namespace

boost::asio::awaitable<Json> offline_add(CommandContext& ctx, OfflineAddArgs args) {
    const std::vector<std::string> paths = args.paths;
    auto pool = ctx.state->db;
    auto job = [pool, &paths] {
        return or_command_error("", [&] { return offline::add_offline_tracks(*pool, paths); });
    };
    auto adding = on_blocking_pool(std::move(job));
    const std::int64_t count = co_await std::move(adding);
    emit_changed(ctx);
    offline::ensure_offline_worker(app_of(ctx), pool);
    co_return Json(count);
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
    const std::vector<std::string> paths = args.paths;
    auto pool = ctx.state->db;
    auto job = [pool, &paths] {
        return or_command_error("", [&] { return offline::retry_offline_tracks(*pool, paths); });
    };
    auto retrying = on_blocking_pool(std::move(job));
    const std::int64_t count = co_await std::move(retrying);
    emit_changed(ctx);
    offline::ensure_offline_worker(app_of(ctx), pool);
    co_return Json(count);
}

boost::asio::awaitable<Json> offline_list(CommandContext& ctx) {
    auto pool = ctx.state->db;
    auto job = [pool] {
        return or_command_error("", [&] { return offline::list_offline_tracks(*pool); });
    };
    auto listing = on_blocking_pool(std::move(job));
    const auto rows = co_await std::move(listing);
    for (const auto& row : rows)
        if (!row.ready && !row.refused) {
            offline::ensure_offline_worker(app_of(ctx), pool);
            break;
        }
    ctx.raw_answer = entity::record::to_json_text(rows);
    co_return nullptr;
}

}  // namespace tavrelo::commands::servers
