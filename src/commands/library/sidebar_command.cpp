/*
 * Gathers the covers with blocking database reads in one job on the blocking pool and answers with
 * finished JSON text. The coroutine copies the ids out of its arguments, the job runs the reads
 * one after another, and the text lands in `ctx.raw_answer` while the returned value is null. A
 * read that fails ends the whole answer with a command error, so there is no partial list.
 */
#include "commands/library/sidebar_command.hpp"

#include <exception>
#include <string>
#include <vector>

#include "entity/browse_payload.hpp"
#include "helper/task/runtime.hpp"
#include "repository/playlist/cover_repository.hpp"
#include "service/library/cover_mosaic.hpp"

namespace tavrelo::commands::library {

namespace playlist_repo = repository::playlist;
using service::library::first_distinct_covers;
using service::library::kMosaicCovers;

namespace {

// Costs one query for the list, one per plain playlist and two for the fixed entries: two plain
// playlists and one smart one make 1 + 2 + 2 = 5 queries.
std::vector<entity::SidebarCover> sidebar_covers(helper::database::Pool& pool, std::int64_t profil_id,
                                                 std::optional<std::int64_t> source_id) {
    const auto playlists =
        or_command_error("Playlists : ", [&] {
            return playlist_repo::list_sidebar_playlists(pool, profil_id, source_id);
        });
    std::vector<entity::SidebarCover> out;
    // Two more places for "liked" and "recent", so three playlists reserve five.
    out.reserve(playlists.size() + 2);
    for (const auto& playlist : playlists) {
        entity::SidebarCover set{"playlist:" + std::to_string(playlist.id), {}};
        // A smart playlist's tracks come from its rule engine; until that
        // engine answers here, its mosaic stays empty, as for rules that
        // cannot be evaluated.
        if (!playlist.rules)
            set.covers = first_distinct_covers(
                or_command_error("Pochettes : ", [&] {
                    return playlist_repo::playlist_item_covers(pool, playlist.id, kMosaicCovers);
                }));
        out.push_back(std::move(set));
    }
    // This entry and the next are added even when there are no playlists or no covers.
    out.push_back({"liked", first_distinct_covers(or_command_error(
                                "Pochettes : ", [&] { return playlist_repo::liked_covers(pool, profil_id, source_id, kMosaicCovers); }))});
    out.push_back({"recent", first_distinct_covers(or_command_error(
                                 "Pochettes : ", [&] { return playlist_repo::recent_covers(pool, profil_id, source_id, kMosaicCovers); }))});
    return out;
}

}  // namespace

boost::asio::awaitable<Json> get_sidebar_covers(CommandContext& ctx, ProfilIdSourceIdArgs args) {
    const std::int64_t profil_id = args.profil_id;
    const auto source_id = args.source_id;
    auto& pool = *ctx.state->db;
    // The job holds the pool by reference, so the state must keep `db` alive until the job has
    // ended.
    auto job = helper::task::on_blocking_pool(
        [&pool, profil_id, source_id] { return entity::record::to_json_text(sidebar_covers(pool, profil_id, source_id)); });
    ctx.raw_answer = co_await std::move(job);
    co_return nullptr;
}

}  // namespace tavrelo::commands::library
