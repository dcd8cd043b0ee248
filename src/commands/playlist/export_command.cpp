#include "commands/playlist/export_command.hpp"

#include <chrono>
#include <exception>
#include <span>
#include <string>
#include <system_error>

#include "entity/playlist_payload.hpp"
#include "entity/record/json_writer.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/log/log.hpp"
#include "helper/task/runtime.hpp"
#include "platform/files/atomic_file.hpp"
#include "repository/catalogue_repository.hpp"
#include "service/playlist/export_service.hpp"

namespace tavrelo::commands::playlist {

using helper::task::on_blocking_pool;

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::commands::playlist::export_command";

entity::ExportSummary export_blocking(helper::database::Pool& pool, const std::string& path) {
    const std::string exported_at = repository::rfc3339_offset_text(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
    entity::ExportBundle bundle;
    try {
        bundle = service::playlist::gather_export_bundle(pool, exported_at);
    } catch (const std::exception& e) {
        throw CommandError(e.what());
    }
    std::string text;
    try {
        text = entity::record::to_json_pretty_text(bundle);
    } catch (const std::exception& e) {
        throw CommandError(std::string("Sérialisation : ") + e.what());
    }
    // Written beside and renamed over: a failed write leaves the earlier
    // export whole instead of a truncated file.
    try {
        platform::files::replace_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    } catch (const std::system_error& e) {
        throw CommandError("Écriture de " + path + " : " + e.code().message());
    }
    const auto counts = service::playlist::count_export(bundle);
    LOG_INFO(kTarget, "💾 Export : {} réglages, {} playlists, {} pistes, {} titres aimés → {}", counts.settings,
             counts.playlists, counts.tracks, counts.liked, path);
    return entity::ExportSummary{path,         counts.settings, counts.profils, counts.playlists,
                                 counts.tracks, counts.liked,   text.size()};
}

}  // namespace

boost::asio::awaitable<Json> export_settings_and_playlists(CommandContext& ctx) {
    const std::string path = ctx.args.string("path");
    auto& pool = *ctx.state->db;
    auto job = [&pool, &path] { return entity::record::to_json_text(export_blocking(pool, path)); };
    auto writing = on_blocking_pool(std::move(job));
    ctx.raw_answer = co_await std::move(writing);
    co_return nullptr;
}

}  // namespace tavrelo::commands::playlist
