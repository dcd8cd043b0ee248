/*
 * Writes settings, playlists and likes to one file, and brings such a file back in or previews
 * that. The work runs on the blocking pool, and its summary leaves as JSON text in
 * `ctx.raw_answer`. Export gathers, serializes, writes and counts, in that order; import reads,
 * checks the encoding, parses and then calls the import service. Preview and import share that
 * whole path and differ only in the `dry_run` flag.
 */
#include "commands/playlist/export_command.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <span>
#include <string>
#include <system_error>

#include "helper/files/bounded_read.hpp"
#include "entity/playlist_payload.hpp"
#include "entity/record/json_writer.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/log/log.hpp"
#include "helper/task/runtime.hpp"
#include "platform/files/atomic_file.hpp"
#include "repository/catalogue_repository.hpp"
#include "service/playlist/export_service.hpp"
#include "service/playlist/import_service.hpp"
#include "helper/string/unicode.hpp"
#include "platform/files/unique_fd.hpp"

namespace tavrelo::commands::playlist {

using helper::task::on_blocking_pool;

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::commands::playlist::export_command";

constexpr std::string_view kNoDatabase = "base de données indisponible";

entity::ExportSummary export_blocking(const std::shared_ptr<helper::database::Pool>& db, const std::string& path) {
    // Checked before the disk is touched: without a database no file is written and no leftover is
    // removed.
    if (!db) throw CommandError(std::string(kNoDatabase));
    helper::database::Pool& pool = *db;
    // Taken once, before the data is gathered, so the time in the bundle is that of the export's
    // start.
    const std::string exported_at = repository::rfc3339_offset_text(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
    entity::ExportBundle bundle = or_command_error("", [&] {
        return service::playlist::gather_export_bundle(pool, exported_at);
    });
    // The whole text is built in memory before the file is touched, so a failed serialization
    // leaves the disk as it was.
    std::string text = or_command_error("Sérialisation : ", [&] {
        return entity::record::to_json_pretty_text(bundle);
    });
    // Written beside and renamed over: a failed write leaves the earlier
    // export whole instead of a truncated file. What an export killed
    // midway left beside the same file goes first.
    platform::files::remove_stale_parts(path);
    try {
        // A view on the bytes of `text`, without a copy; `text` has to stay unchanged until the
        // call returns.
        platform::files::replace_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    } catch (const std::system_error& e) {
        throw CommandError("Écriture de " + path + " : " + e.code().message());
    }
    // Counted from the bundle itself, so the figures describe what was written. The size in the
    // summary is in bytes, not characters.
    const auto counts = service::playlist::count_export(bundle);
    LOG_INFO(kTarget, "💾 Export : {} réglages, {} playlists, {} pistes, {} titres aimés → {}", counts.settings,
             counts.playlists, counts.tracks, counts.liked, path);
    return entity::ExportSummary{path,         counts.settings, counts.profils, counts.playlists,
                                 counts.tracks, counts.liked,   text.size()};
}

// The whole file as UTF-8 text; "Lecture de <path> : <error>" otherwise.
std::string read_export_file(const std::string& path) {
    std::string text;
    try {
        text = helper::files::read_bounded_text(path, helper::files::kMaxDocumentBytes);
    } catch (const helper::files::BoundedReadError& e) {
        throw CommandError("Lecture de " + path + " : " + e.what());
    }
    // Checked on the whole text before any parsing, so the parser only gets valid UTF-8.
    if (!helper::string::is_valid_utf8(text))
        throw CommandError("Lecture de " + path + " : le contenu n'est pas un texte UTF-8 valide");
    return text;
}

entity::ImportSummary import_blocking(const std::shared_ptr<helper::database::Pool>& db, const std::string& path,
                                      const entity::ImportOptions& options, bool dry_run) {
    const std::string text = read_export_file(path);
    entity::ExportBundle bundle;
    try {
        // The bundle is parsed whole before the import service is called, so a file that breaks
        // off halfway changes nothing in the database.
        bundle = service::playlist::parse_export_bundle(text);
    } catch (const service::playlist::ExportFileError& e) {
        throw CommandError(e.what());
    }
    if (!db) throw CommandError(std::string(kNoDatabase));
    helper::database::Pool& pool = *db;
    // The label tells which run failed: a preview error starts with "Analyse : ", a real one with
    // "Import : ".
    const entity::ImportSummary summary = or_command_error(dry_run ? "Analyse : " : "Import : ", [&] {
        return service::playlist::import_bundle(pool, bundle, options, dry_run);
    });
    // A preview is not logged, as its counts describe what would happen, not what did.
    if (!dry_run)
        LOG_INFO(kTarget,
                 "📥 Import : {} réglages, {} playlists créées, {} remplacées, {} ignorées, {} pistes par chemin, {} "
                 "par tags, {} introuvables",
                 summary.settings, summary.playlists_created, summary.playlists_replaced, summary.playlists_skipped,
                 summary.tracks_matched_by_path, summary.tracks_matched_by_tags, summary.tracks_missing);
    return summary;
}

// Its arguments are decoded before the file is read: a bad `options` reads
// nothing.
boost::asio::awaitable<Json> run_import(CommandContext& ctx, ImportArgs args, bool dry_run) {
    const std::string path = std::move(args.path);
    // Missing options mean a default-built `ImportOptions`.
    const auto options = args.options.value_or(entity::ImportOptions{});
    // The file is read and checked first, whatever the state holds.
    auto job = [pool = ctx.state->db, &path, &options, dry_run] {
        // `path` and `options` are captured by reference. They live in the coroutine frame, which
        // waits below until the job is done.
        return entity::record::to_json_text(import_blocking(pool, path, options, dry_run));
    };
    auto importing = on_blocking_pool(std::move(job));
    ctx.raw_answer = co_await std::move(importing);
    co_return nullptr;
}

}  // namespace

boost::asio::awaitable<Json> preview_import(CommandContext& ctx, ImportArgs args) {
    // Not a coroutine itself: `args` is moved into the one it returns, while `ctx` is only
    // referred to and must outlive the awaitable.
    return run_import(ctx, std::move(args), true);
}

boost::asio::awaitable<Json> import_settings_and_playlists(CommandContext& ctx, ImportArgs args) {
    return run_import(ctx, std::move(args), false);
}

boost::asio::awaitable<Json> export_settings_and_playlists(CommandContext& ctx, PathArgs args) {
    const std::string path = args.path;
    // The shared pointer is passed on without being dereferenced, because `export_blocking`
    // reports a missing database itself.
    auto job = [pool = ctx.state->db, &path] { return entity::record::to_json_text(export_blocking(pool, path)); };
    auto writing = on_blocking_pool(std::move(job));
    ctx.raw_answer = co_await std::move(writing);
    co_return nullptr;
}

}  // namespace tavrelo::commands::playlist
