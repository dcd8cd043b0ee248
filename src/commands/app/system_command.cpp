/*
 * Reads and changes the stored render settings, always answering the full render-mode record so
 * that the page can refresh from one reply. The setters turn the page's text into a canonical
 * form, save it and log it within one blocking job; a failing save throws out of the job, so
 * neither the log line nor the answer follows. The ready signal needs no database and just removes
 * the boot marker.
 */
#include "commands/app/system_command.hpp"

#include <boost/json.hpp>

#include "core/render_mode/render_mode.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/log/log.hpp"
#include "helper/settings/setting_values.hpp"
#include "helper/task/runtime.hpp"
#include "repository/settings_repository.hpp"

namespace tavrelo::commands::app {

namespace rm = core::render_mode;
namespace keys = helper::settings::keys;
using helper::task::on_blocking_pool;

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::commands::app::system_command";

// Writes one key; a failure throws "save <key>: " and the access layer's text.
void save(helper::database::Pool& pool, std::string_view key, std::string_view value) {
    or_command_error("save " + std::string(key) + ": ", [&] { repository::upsert_setting(pool, key, value); });
}

// Shared by the plain read and by the DMA-BUF setter. The empty prefix leaves the error text
// unchanged.
rm::RenderModeInfo info_or_fail(helper::database::Pool& pool) {
    return or_command_error("", [&pool] { return rm::read_render_mode_info(repository::stored_setting_lookup(pool)); });
}

}  // namespace

boost::asio::awaitable<Json> get_render_mode(CommandContext& ctx) {
    auto& pool = *ctx.state->db;
    auto reading = on_blocking_pool([&pool] { return info_or_fail(pool); });
    rm::RenderModeInfo info = co_await std::move(reading);
    co_return entity::record::to_json(info);
}

boost::asio::awaitable<Json> set_render_mode(CommandContext& ctx, ValueArgs args) {
    const std::string value = args.value;
    auto& pool = *ctx.state->db;
    auto job = [&pool, &value] {
        // Parsing comes first so that the stored text is the canonical one for the mode, not the
        // page's spelling.
        const rm::RenderMode mode = rm::parse_render_mode(value);
        save(pool, keys::kRenderMode, rm::canonical_text(mode));
        // Written after the mode: if saving the mode throws, the recorded GPU boot failure stays
        // as it was.
        save(pool, keys::kGpuBootFailed, "0");
        LOG_INFO(kTarget, "🖥  Render mode updated : {} (effective at next restart)", rm::log_name(mode));
        rm::RenderModeInfo info;
        info.mode = mode;
        info.gpu_boot_failed = false;
        info.dmabuf_mode = rm::read_dmabuf_mode(repository::stored_setting_lookup(pool));
        return info;
    };
    auto running = on_blocking_pool(std::move(job));
    rm::RenderModeInfo info = co_await std::move(running);
    co_return entity::record::to_json(info);
}

boost::asio::awaitable<Json> set_dmabuf_mode(CommandContext& ctx, ValueArgs args) {
    const std::string value = args.value;
    auto& pool = *ctx.state->db;
    auto job = [&pool, &value] {
        const std::string text = rm::normalise_dmabuf_mode(value);
        save(pool, keys::kDmabufMode, text);
        LOG_INFO(kTarget, "🖥  DMA-BUF : réglage {} (effectif au prochain démarrage)", text);
        // Reads everything back after the save, so the answer holds the new DMA-BUF text together
        // with the current render mode.
        return info_or_fail(pool);
    };
    auto running = on_blocking_pool(std::move(job));
    rm::RenderModeInfo info = co_await std::move(running);
    co_return entity::record::to_json(info);
}

boost::asio::awaitable<Json> notify_ui_ready(CommandContext&) {
    rm::remove_gpu_boot_marker();
    co_return nullptr;
}

}  // namespace tavrelo::commands::app
