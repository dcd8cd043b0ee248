/*
 * Builds full track rows for a playlist or a list of paths and hands them over as JSON text in
 * `ctx.raw_answer`, the coroutine returning null. A playlist with stored rules runs the rule query
 * for its ids, loads those tracks, puts them back in query order, draws from them if it is a mix,
 * and is cut to the slice last. Other playlists have just the slice read by the repository.
 * Database work runs on the blocking pool while the coroutine waits.
 */
#include "commands/playlist/playlist_view_command.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "commands/list_args.hpp"
#include "repository/smart_playlist/engine.hpp"
#include "entity/record/json_writer.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/task/runtime.hpp"
#include "repository/library/library_track_repository.hpp"
#include "repository/playlist/playlist_repository.hpp"

namespace tavrelo::commands::playlist {

namespace repo = repository::playlist;
namespace db = helper::database;
namespace smart = repository::smart_playlist;
using entity::TrackListView;
using helper::task::on_blocking_pool;

namespace {

// A mix whose rules hold a limit asks the query for more rows than it keeps, so that draw_mix can
// pass over rows above the artist cap and still fill up. A target of 50 asks for 300; from a
// target of 200 on, the request stays at 1200.
constexpr std::int64_t kMixTarget = 50;
constexpr std::int64_t kMixFetchFactor = 6;
constexpr std::int64_t kMixFetchMax = 1200;

// Rows ordered by the position of their key in `order` (the last place of
// a repeated key); stable, unknown keys last.
template <class Key>
void order_rows(std::vector<TrackListView>& rows, const std::vector<std::string>& order, Key key) {
    // The views borrow from `order`, which outlives the map. A later place overwrites an earlier
    // one: for a, b, a the map holds b at 1 and a at 2, so b comes first.
    std::unordered_map<std::string_view, std::size_t> place;
    for (std::size_t i = 0; i < order.size(); ++i) place[order[i]] = i;
    auto rank = [&](const TrackListView& row) {
        auto it = place.find(key(row));
        return it == place.end() ? order.size() : it->second;
    };
    std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
}

std::vector<TrackListView> smart_view(db::Pool& pool, std::int64_t id, const repo::SmartMode& mode) {
    entity::SmartRules rules = or_command_error("Règles illisibles : ", [&] {
        return smart::parse_smart_rules(*mode.rules);
    });
    std::int64_t target = kMixTarget;
    if (rules.limit && rules.limit->count) target = std::max<std::int64_t>(1, *rules.limit->count);
    // The widened count goes to the query only, while `target` keeps the wanted size for the draw.
    // A smart playlist that is no mix runs with its own count.
    if (mode.is_mix && rules.limit) rules.limit->count = std::min(kMixFetchFactor * target, kMixFetchMax);
    std::int64_t source = or_command_error("", [&] { return repo::get_playlist_source_id(pool, id); });
    std::vector<entity::PlaylistTrack> light = or_command_error("", [&] {
        return smart::run_smart_playlist_query(pool, rules, id, source);
    });
    std::vector<std::string> ids;
    ids.reserve(light.size());
    for (const auto& t : light) ids.push_back(t.library_track_id);
    std::vector<TrackListView> rows = or_command_error("Pistes de la playlist : ", [&] {
        return repository::library::select_tracks_by_ids(pool, ids);
    });
    // Must come before the draw: draw_mix keeps the first rows it meets, so it depends on the
    // query's order.
    order_rows(rows, ids, [](const TrackListView& r) -> std::string_view { return r.id; });
    return mode.is_mix ? draw_mix(std::move(rows), target) : rows;
}

// The playlist's rows as JSON text, the places of `slice` only: a plain
// playlist's read for those places and written as they are read, a smart
// one's drawn and ordered whole, then cut.
std::string playlist_view_json(db::Pool& pool, std::int64_t id, const repo::PlaceSlice& slice) {
    std::optional<repo::SmartMode> mode = or_command_error("Lecture de la playlist : ", [&] {
        return repo::get_smart_playlist_mode(pool, id);
    });
    if (mode && mode->rules) {
        std::vector<TrackListView> rows = smart_view(pool, id, *mode);
        // Both ends are clamped to the rows there are: with 10 rows, offset 8 and limit 5 give 8
        // to 10, and offset 20 gives 10 to 10, an empty answer.
        const auto from = static_cast<std::size_t>(std::min<std::int64_t>(slice.offset, std::ssize(rows)));
        const auto to = slice.limit ? from + static_cast<std::size_t>(std::min<std::int64_t>(*slice.limit, std::ssize(rows) - from))
                                    : rows.size();
        // The tail goes first, since erasing the front would shift the row `to` points at.
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(to), rows.end());
        rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(from));
        return entity::record::to_json_text(rows);
    }
    return or_command_error("Pistes de la playlist : ", [&] { return repo::playlist_track_views_json(pool, id, slice); });
}

}  // namespace

std::vector<TrackListView> draw_mix(std::vector<TrackListView> rows, std::int64_t target) {
    std::unordered_set<std::string_view> artists;
    // The views point into `rows`, so the set serves only for this count, before the loop moves
    // rows out.
    for (const auto& r : rows)
        if (r.artist_id) artists.insert(*r.artist_id);
    const auto distinct = static_cast<std::int64_t>(std::max<std::size_t>(artists.size(), 1));
    // Rounded up: 50 tracks over 12 artists give 5 each, while over 40 artists the 2 is raised to
    // 3. The draw can end short: two artists give a cap of 25, so if one has just 5 rows and no
    // row lacks an artist, at most 30 are kept.
    const std::int64_t cap = std::max<std::int64_t>(3, (target + distinct - 1) / distinct);
    std::unordered_map<std::string, std::int64_t> kept_per_artist;
    std::vector<TrackListView> kept;
    for (auto& row : rows) {
        if (static_cast<std::int64_t>(kept.size()) >= target) break;
        if (row.artist_id) {
            std::int64_t& n = kept_per_artist[*row.artist_id];
            if (n >= cap) continue;
            ++n;
        }
        kept.push_back(std::move(row));
    }
    return kept;
}

boost::asio::awaitable<Json> get_playlist_tracks_view(CommandContext& ctx, PlaylistTracksViewArgs args) {
    const std::int64_t id = args.playlist_id;
    // The page reads a long playlist in stretches: its first screen, then
    // the rest.
    repo::PlaceSlice slice;
    slice.offset = args.offset.value_or(0);
    slice.limit = args.limit;
    constexpr std::int64_t kMost = std::numeric_limits<std::uint32_t>::max();
    // Checked before the job because playlist_view_json casts both values to size_t, where a
    // negative one would turn into a huge place.
    if (slice.offset < 0 || slice.offset > kMost) ctx.args.fail("offset", "invalid value: expected u32");
    if (slice.limit && (*slice.limit < 0 || *slice.limit > kMost)) ctx.args.fail("limit", "invalid value: expected u32");
    auto& pool = *ctx.state->db;
    auto job = [&pool, id, slice] { return playlist_view_json(pool, id, slice); };
    auto reading = on_blocking_pool(std::move(job));
    ctx.raw_answer = co_await std::move(reading);
    co_return nullptr;
}

boost::asio::awaitable<Json> get_tracks_view_by_paths(CommandContext& ctx, GetTracksViewByPathsArgs args) {
    const std::vector<std::string> paths = args.paths;
    if (paths.empty()) co_return Json(boost::json::array());  // the database is not asked
    auto& pool = *ctx.state->db;
    auto job = [&pool, &paths] {
        std::vector<TrackListView> rows = or_command_error("Pistes par chemin : ", [&] {
            return repo::select_tracks_by_paths(pool, paths);
        });
        order_rows(rows, paths, [](const TrackListView& r) -> std::string_view { return r.path; });
        return entity::record::to_json_text(rows);
    };
    auto reading = on_blocking_pool(std::move(job));
    ctx.raw_answer = co_await std::move(reading);
    co_return nullptr;
}

}  // namespace tavrelo::commands::playlist
