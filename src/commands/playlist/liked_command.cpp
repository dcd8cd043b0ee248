/*
 * Lists, adds and removes the liked tracks of a profile. Each command runs its database work on
 * the blocking pool, and the two that change something then report the like or its removal in the
 * background. That report comes after the await, where a database error is thrown, so a failed
 * change ends the command before any report is started. Lists and new rows leave as JSON text in
 * `ctx.raw_answer`; a removal answers null.
 */
#include "commands/playlist/liked_command.hpp"

#include <exception>
#include <string>

#include "core/remote/remote_path.hpp"
#include "entity/record/json_writer.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/task/runtime.hpp"
#include "repository/library/library_cache_repository.hpp"
#include "repository/playlist/track_liked_repository.hpp"
#include "service/server/remote_feedback.hpp"

namespace tavrelo::commands::playlist {

namespace repo = repository::playlist;
using helper::task::on_blocking_pool;

namespace {

// A like of a media-server track is reported to its server in the
// background; the command does not wait for it.
void report_remote_like(const std::shared_ptr<helper::database::Pool>& pool, std::string path, bool liked) {
    // One call serves both directions: true reports a like, false its removal.
    service::server::spawn_remote_feedback(pool, std::move(path), core::media_server::StarAction{liked});
}

}  // namespace

boost::asio::awaitable<Json> get_tracks_liked(CommandContext& ctx, ProfilIdSourceIdArgs args) {
    const std::int64_t profil_id = args.profil_id;
    const std::optional<std::int64_t> source = args.source_id;
    // The pool is taken by reference, so `ctx.state` has to keep it alive until the job ends.
    auto& pool = *ctx.state->db;
    auto job = [&pool, profil_id, source] {
        return or_command_error("Lecture des favoris impossible : ", [&] {
            return entity::record::to_json_text(repo::list_tracks_liked(pool, profil_id, source));
        });
    };
    auto reading = on_blocking_pool(std::move(job));
    ctx.raw_answer = co_await std::move(reading);
    co_return nullptr;
}

boost::asio::awaitable<Json> add_track_liked(CommandContext& ctx, PathProfilIdArgs args) {
    const std::string path = args.path;
    const std::int64_t profil_id = args.profil_id;
    auto& pool = *ctx.state->db;
    auto job = [&pool, &path, profil_id] {
        // A path without a cache entry gives an empty id, and the like is still inserted under its
        // path.
        std::optional<std::int64_t> cache_id = or_command_error("", [&] {
            return repository::library::get_cache_id_by_path(pool, path);
        });
        return or_command_error("Ajout aux favoris impossible : ", [&] {
            return entity::record::to_json_text(
                repo::insert_track_liked(pool, path, profil_id, cache_id, core::remote::remote_server_id(path)));
        });
    };
    auto liking = on_blocking_pool(std::move(job));
    ctx.raw_answer = co_await std::move(liking);
    // Gets the shared pointer rather than the reference used above, as the background work can
    // outlast the command.
    report_remote_like(ctx.state->db, path, true);
    co_return nullptr;
}

boost::asio::awaitable<Json> remove_track_liked(CommandContext& ctx, PathProfilIdArgs args) {
    const std::string path = args.path;
    const std::int64_t profil_id = args.profil_id;
    auto& pool = *ctx.state->db;
    // A delete that failed is reported and the server is not told: the like
    // is still there.
    auto job = [&pool, &path, profil_id] {
        or_command_error("Retrait des favoris impossible : ", [&] { repo::delete_track_liked(pool, path, profil_id); });
    };
    co_await on_blocking_pool(std::move(job));
    report_remote_like(ctx.state->db, path, false);
    co_return nullptr;
}

}  // namespace tavrelo::commands::playlist
