/*
 * Each command turns its arguments into one repository or service call that runs on the blocking
 * pool. The writing commands hand that call to `write`, which answers null, while the listing
 * awaits its own job and leaves JSON text in `ctx.raw_answer`. Storing a play or a position first
 * asks whether the path lies in the podcast folder, since such files take another way. The writing
 * commands are not coroutines, so their arguments are gone by the time the awaitable runs and each
 * job has to own copies of what it uses.
 */
#include "commands/playback/recent_command.hpp"

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "commands/blocking_read.hpp"
#include "core/podcast/podcast_files.hpp"
#include "core/remote/remote_path.hpp"
#include "entity/queue.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/task/runtime.hpp"
#include "repository/recent/recent_file_repository.hpp"
#include "service/podcast/podcast_service.hpp"

namespace tavrelo::commands::playback {

using helper::task::on_blocking_pool;

namespace {

// A repository write on the blocking pool; its failure is `label` and the
// error's own text.
template <class F>
boost::asio::awaitable<Json> write(F job, std::string label) {
    // `job` and `label` are taken by value because this coroutine may run after its caller has
    // returned.
    auto writing = run_or_fail(label, std::move(job));
    co_await std::move(writing);
    co_return nullptr;
}

}  // namespace

boost::asio::awaitable<Json> insert_recent_file(CommandContext& ctx, ProfilIdPathArgs args) {
    const std::int64_t profil_id = args.profil_id;
    std::string path = args.path;
    // A podcast path still has to give back an awaitable, so an empty job runs and the answer is
    // null, as for a recorded play.
    if (core::podcast::is_in_podcasts_dir(path)) return write([] {}, {});
    // Read from `path` before the capture below moves it away.
    const std::int64_t source_id = core::remote::remote_server_id(path);
    auto pool = ctx.state->db;
    return write([pool, profil_id, path = std::move(path),
                  source_id] { repository::recent::record_play(*pool, profil_id, path, source_id); },
                 "Ajout à l'historique impossible : ");
}

boost::asio::awaitable<Json> save_playback_position(CommandContext& ctx, SavePlaybackPositionArgs args) {
    const std::int64_t profil_id = args.profil_id;
    std::string path = args.path;
    const double position = args.position;
    const std::optional<double> duration = args.duration;
    auto pool = ctx.state->db;
    // An episode's progress is stored without the profile, and its error goes out with no label in
    // front.
    if (core::podcast::is_in_podcasts_dir(path))
        return write([pool, path = std::move(path), position,
                      duration] { service::podcast::save_episode_progress(*pool, path, position, duration); },
                     {});
    // The history keeps the position alone; `duration` is used only for episodes.
    return write([pool, profil_id, path = std::move(path),
                  position] { repository::recent::save_position(*pool, profil_id, path, position); },
                 "Position d'écoute : ");
}

boost::asio::awaitable<Json> get_recent_files(CommandContext& ctx, ProfilIdSourceIdArgs args) {
    const std::int64_t profil_id = args.profil_id;
    const std::optional<std::int64_t> source_id = args.source_id;
    auto pool = ctx.state->db;
    std::vector<entity::RecentFile> files;
    auto listing = run_or_fail("Lecture de l'historique impossible : ",
        [pool, profil_id, source_id] { return repository::recent::list_recent_files(*pool, profil_id, source_id); });
    files = co_await std::move(listing);
    ctx.raw_answer = entity::record::to_json_text(files);
    co_return nullptr;
}

boost::asio::awaitable<Json> remove_recent_file(CommandContext& ctx, ProfilIdPathArgs args) {
    const std::int64_t profil_id = args.profil_id;
    std::string path = args.path;
    auto pool = ctx.state->db;
    return write([pool, profil_id,
                  path = std::move(path)] { repository::recent::remove_recent_file(*pool, profil_id, path); },
                 "Retrait de l'historique impossible : ");
}

boost::asio::awaitable<Json> clear_recent_files(CommandContext& ctx, ProfilIdSourceIdArgs args) {
    const std::int64_t profil_id = args.profil_id;
    const std::optional<std::int64_t> source_id = args.source_id;
    // The job gets its own copy of the shared pointer, which keeps the pool alive until it ends.
    auto pool = ctx.state->db;
    return write([pool, profil_id,
                  source_id] { repository::recent::clear_recent_files(*pool, profil_id, source_id); },
                 "Effacement de l'historique impossible : ");
}

}  // namespace tavrelo::commands::playback
