#include "commands/library/library_command.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <chrono>
#include <cmath>

#include <boost/json.hpp>

#include "commands/blocking_read.hpp"
#include "commands/list_args.hpp"
#include "entity/record/json_writer.hpp"
#include "helper/log/log.hpp"
#include "helper/string/ascii.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/task/runtime.hpp"
#include "repository/library/library_album_repository.hpp"
#include "repository/library/library_cache_repository.hpp"
#include "entity/browse_payload.hpp"
#include "entity/record/timestamp.hpp"
#include "repository/catalogue_repository.hpp"
#include "repository/library/kept_list_repository.hpp"
#include "repository/library/library_dirs_repository.hpp"
#include "repository/library/library_stats_repository.hpp"
#include "repository/library/library_track_artist_repository.hpp"
#include "repository/library/library_artist_repository.hpp"
#include "repository/library/library_genre_repository.hpp"
#include "repository/library/library_track_repository.hpp"
#include "repository/library/track_tally_repository.hpp"
#include "commands/library/kept_list_refresh.hpp"
#include "commands/library/search_command.hpp"
#include "service/library/album_grid.hpp"
#include "service/library/artist_link_repair.hpp"
#include "service/library/folder_preview.hpp"
#include "service/server/remote_feedback.hpp"

namespace tavrelo::commands::library {

namespace repo = repository::library;
namespace feedback = service::server;

constexpr std::string_view kTarget = "tavrelo_lib::commands::library::library_command";
using helper::task::on_blocking_pool;

namespace {

using KeyLists = std::unordered_map<std::string, std::vector<std::string>>;

// Pairs of (genre key, text) grouped by key in row order; a failed read
// leaves every genre without them.
template <class F>
KeyLists group_by_key(F read) {
    KeyLists out;
    try {
        for (auto& [key, text] : read()) out[std::move(key)].push_back(std::move(text));
    } catch (const std::exception&) {
        out.clear();
    }
    return out;
}

}  // namespace

namespace {

// The genres with their figures and up to four album covers each, without
// their latest plays, which a play moves; a failed read of the covers leaves
// every genre without them.
std::string genres_shape_json(helper::database::Pool& pool, std::int64_t library_id) {
    std::vector<entity::LibraryOverview> genres;
    for (auto& figure : repo::tally_genres(pool, library_id)) {
        entity::LibraryOverview g;
        g.name = std::move(figure.name);
        g.total_albums = figure.albums;
        g.total_tracks = figure.tracks;
        g.top_artists = std::move(figure.top_artists);
        genres.push_back(std::move(g));
    }
    auto covers = group_by_key([&] { return repo::list_genre_covers(pool, library_id); });
    for (auto& genre : genres)
        if (auto it = covers.find(repo::genre_key(genre.name)); it != covers.end()) genre.covers = std::move(it->second);
    return entity::record::to_json_text(genres);
}

}  // namespace

Json get_genres(CommandContext& ctx, LibraryIdArgs args) {
    const std::int64_t library_id = args.library_id;
    auto& pool = *ctx.state->db;
    auto job = [&pool, library_id] {
        // The answer is kept until anything changes; after a play it is made
        // from the genres kept while the catalogue keeps its shape and each
        // genre's latest play, read from the played tracks alone.
        return repo::kept_library_text(pool, "genres", library_id, repo::KeptUntil::any_change, [&] {
            auto genres = entity::record::from_json_text<std::vector<entity::LibraryOverview>>(repo::kept_library_list(
                pool, "genres_shape", library_id, repo::KeptUntil::shape_change,
                [&] { return genres_shape_json(pool, library_id); }));
            const auto plays = repo::genre_last_plays(pool, library_id);
            for (auto& genre : genres)
                if (auto played = plays.find(helper::string::ascii_lower(genre.name)); played != plays.end())
                    genre.last_played_at = played->second;
            return entity::record::to_json_text(genres);
        });
    };
    remember_kept_list(ctx, "get_genres " + std::to_string(library_id), job);
    return answer_raw_here(ctx, "Lecture des genres impossible : ", job);
}

Json get_artists(CommandContext& ctx, LibraryIdArgs args) {
    const std::int64_t library_id = args.library_id;
    auto& pool = *ctx.state->db;
    auto job = [&pool, library_id] {
        // Made afresh it takes seconds at 200,000 tracks (every track and
        // credit grouped by artist). The artists show no listening fact: the
        // list stays kept while music plays.
        return repo::kept_library_text(pool, "artists", library_id, repo::KeptUntil::shape_change, [&] {
            return entity::record::to_json_text(repo::list_artists(pool, library_id));
        });
    };
    remember_kept_list(ctx, "get_artists " + std::to_string(library_id), job);
    return answer_raw_here(ctx, "Lecture des artistes impossible : ", job);
}

boost::asio::awaitable<Json> get_artist(CommandContext& ctx, LibraryArtistIdArgs args) {
    const std::string id = args.library_artist_id;
    auto& pool = *ctx.state->db;
    auto job = [&pool, &id] {
        return entity::record::to_json_text(repo::find_artist(pool, id));
    };
    auto answering = answer_raw(ctx, "Lecture de l'artiste impossible : ", std::move(job));
    co_return co_await std::move(answering);
}

namespace {

// The album grid's whole list. The albums show no listening fact: they stay
// kept while music plays.
repo::KeptText kept_album_grid(helper::database::Pool& pool, std::int64_t library_id, bool missing_cover) {
    return repo::kept_library_text(pool, missing_cover ? "albums_missing_cover" : "albums", library_id,
                                   repo::KeptUntil::shape_change,
                                   [&] { return repo::tally_albums_json(pool, library_id, missing_cover); });
}

// What home shows of the album grid's list: the six albums added last
// (newest first, albums added in the same second in the grid's order,
// undated ones last) and the tracks of each year, from which it makes its
// decade mixes.
std::string home_albums_of_grid(std::string_view grid_text) {
    const boost::json::value grid = boost::json::parse(grid_text);
    const boost::json::array& albums = grid.as_array();
    auto added = [&](std::size_t i) -> std::string_view {
        const auto* album = albums[i].if_object();
        const auto* at = album ? album->if_contains("created_at") : nullptr;
        return at && at->is_string() ? std::string_view(at->get_string()) : std::string_view();
    };
    std::vector<std::size_t> order(albums.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return added(a) > added(b); });
    boost::json::array recent;
    for (std::size_t i = 0; i < std::min<std::size_t>(6, order.size()); ++i) recent.push_back(albums[order[i]]);

    std::map<std::int64_t, std::int64_t> tracks_by_year;
    for (const auto& value : albums) {
        const auto* album = value.if_object();
        const auto* year = album ? album->if_contains("year") : nullptr;
        const auto* tracks = album ? album->if_contains("total_tracks") : nullptr;
        if (!year || !year->is_int64()) continue;
        tracks_by_year[year->as_int64()] += tracks && tracks->is_int64() ? tracks->as_int64() : 0;
    }
    boost::json::array years;
    for (const auto& [year, tracks] : tracks_by_year) years.push_back(boost::json::object{{"year", year}, {"total_tracks", tracks}});
    return boost::json::serialize(boost::json::object{{"recent", std::move(recent)}, {"years", std::move(years)}});
}

}  // namespace

Json get_albums(CommandContext& ctx, LibraryIdMissingCoverArgs args) {
    const std::int64_t library_id = args.library_id;
    const bool missing_cover = args.missing_cover.value_or(false);
    auto& pool = *ctx.state->db;
    auto job = [&pool, library_id, missing_cover] { return kept_album_grid(pool, library_id, missing_cover); };
    remember_kept_list(ctx, "get_albums " + std::to_string(library_id) + (missing_cover ? " missing_cover" : ""), job);
    return answer_raw_here(ctx, "Lecture des albums impossible : ", job);
}

namespace {

// The grid's list read into its window's form once per kept text, and held
// beside it: the background refresher makes both again after a change of
// shape, and a page asked meanwhile waits for that making.
std::shared_ptr<const service::library::AlbumGrid> album_grid_window(helper::database::Pool& pool,
                                                                     std::int64_t library_id) {
    const repo::KeptText list = kept_album_grid(pool, library_id, false);
    return std::static_pointer_cast<const service::library::AlbumGrid>(repo::kept_text_form(
        list, [&] { return std::make_shared<const service::library::AlbumGrid>(*list); }));
}

// The most albums one page answers: a screen of cards many times over.
constexpr std::int64_t kAlbumGridPageMost = 2000;

}  // namespace

Json get_album_grid_page(CommandContext& ctx, GetAlbumGridPageArgs args) {
    service::library::AlbumGridQuery query;
    if (args.sort) {
        const auto sort = service::library::album_grid_sort_of(*args.sort);
        if (!sort) throw CommandError("Tri inconnu : « " + *args.sort + " ».");
        query.sort = *sort;
    }
    query.offset = std::max<std::int64_t>(0, args.offset);
    query.limit = std::clamp<std::int64_t>(args.limit, 0, kAlbumGridPageMost);
    query.filter.text = args.filter.value_or("");
    query.filter.hires = args.hires.value_or(false);
    query.filter.compilations = args.compilations.value_or(false);
    query.filter.missing_cover = args.missing_cover.value_or(false);
    query.filter.genre = args.genre;
    query.filter.year = args.year;
    query.with_lists = args.with_lists.value_or(false);
    const std::int64_t library_id = args.library_id;
    auto& pool = *ctx.state->db;
    auto job = [&pool, library_id] { return album_grid_window(pool, library_id); };
    remember_kept_list(ctx, "get_album_grid_page " + std::to_string(library_id), job);
    return answer_raw_here(ctx, "Lecture des albums impossible : ", [&] { return job()->page_json(query); });
}

Json get_home_albums(CommandContext& ctx, LibraryIdArgs args) {
    const std::int64_t library_id = args.library_id;
    auto& pool = *ctx.state->db;
    // Made from the grid's kept list and kept beside it: a few kilobytes
    // instead of the whole grid, which the page took tens of milliseconds to
    // receive and read at 8,000 albums.
    auto job = [&pool, library_id] {
        return repo::kept_library_text(pool, "home_albums", library_id, repo::KeptUntil::shape_change,
                                       [&] { return home_albums_of_grid(*kept_album_grid(pool, library_id, false)); });
    };
    remember_kept_list(ctx, "get_home_albums " + std::to_string(library_id), job);
    return answer_raw_here(ctx, "Lecture des albums impossible : ", job);
}

Json get_album(CommandContext& ctx, LibraryAlbumIdArgs args) {
    const std::string id = args.library_album_id;
    auto& pool = *ctx.state->db;
    return answer_raw_here(ctx, "Lecture de l'album impossible : ",
                           [&pool, &id] { return repo::find_album_json(pool, id); });
}

boost::asio::awaitable<Json> get_tracks(CommandContext& ctx, LibraryIdArgs args) {
    const std::int64_t library_id = args.library_id;
    auto& pool = *ctx.state->db;
    auto job = [&pool, library_id] {
        return repo::list_tracks_json(pool, library_id);
    };
    auto answering = answer_raw(ctx, "Lecture des titres impossible : ", std::move(job));
    co_return co_await std::move(answering);
}

boost::asio::awaitable<Json> get_tracks_by_album(CommandContext& ctx, LibraryIdLibraryAlbumIdArgs args) {
    const std::int64_t library_id = args.library_id;
    const std::string album_id = args.library_album_id;
    auto& pool = *ctx.state->db;
    auto job = [&pool, library_id, &album_id] {
        return entity::record::to_json_text(repo::list_album_tracks(pool, library_id, album_id));
    };
    auto answering = answer_raw(ctx, "Lecture des titres de l'album impossible : ", std::move(job));
    co_return co_await std::move(answering);
}

// How many of the track table's sorts asked for last are made again after
// a change of shape (each a sort of the whole library).
constexpr std::size_t kTrackOrdersRemade = 4;

Json get_tracks_paginated(CommandContext& ctx, GetTracksPaginatedArgs args) {
    repo::TrackPageQuery query;
    query.library_id = args.library_id;
    query.offset = args.offset;
    query.limit = args.limit;
    query.sort_by = args.sort_by;
    query.sort_dir = args.sort_dir;
    if (query.sort_by && !repo::is_track_sort_key(*query.sort_by))
        throw CommandError("Tri inconnu : « " + *query.sort_by + " ».");
    query.filter = args.filter;
    query.missing_cover = args.missing_cover.value_or(false);
    query.extras.quality = args.quality;
    query.extras.favorites = args.favorites.value_or(false);
    query.extras.genre = args.genre;
    query.with_tags = !args.without_tags.value_or(false);
    auto& pool = *ctx.state->db;
    // The orders of the sorts asked for last are made again in the
    // background after a change of shape, before the next page asks.
    if (repo::track_page_reads_kept_order(query)) {
        const std::string family = "get_tracks_paginated " + std::to_string(query.library_id);
        remember_latest_kept_list(ctx, family, kTrackOrdersRemade,
                                  family + " " + query.sort_by.value_or("") + " " + query.sort_dir.value_or(""),
                                  [&pool, query] { repo::keep_track_page_order(pool, query); });
    }
    // The count and the page in one job of a blocking row, answered from the
    // blocking pool: while long reads hold the connections, each trip
    // waits its turn, and a page is a trip per screen of scrolling.
    // The rows go from the statement into the answer's text (the
    // TrackPage record's JSON, its members in their order) with no record
    // made for each.
    return answer_raw_here(ctx, "Lecture des titres impossible : ", [&pool, &query] {
        // The filter reads the search index: the rows changed since it was
        // last read are folded in first.
        if (query.filter) catch_up_search_index(pool);
        const repo::TrackPageJson page = repo::track_page_json(pool, query);
        return "{\"tracks\":" + page.tracks + ",\"total\":" + std::to_string(page.total) + "}";
    });
}

Json get_track(CommandContext& ctx, LibraryTrackIdArgs args) {
    const std::string id = args.library_track_id;
    auto& pool = *ctx.state->db;
    return answer_raw_here(ctx, "Lecture du morceau impossible : ", [&pool, &id] {
        return repo::get_library_track_view_json(pool, id);
    });
}

namespace {

// A list of one library and one text key, read by `list` and answered as
// JSON text.
template <class List>
boost::asio::awaitable<Json> library_text_list(CommandContext& ctx, std::int64_t library_id, std::string text,
                                               std::string_view prefix, List list) {
    auto& pool = *ctx.state->db;
    auto job = [&pool, library_id, &text, list] { return entity::record::to_json_text(list(pool, library_id, text)); };
    auto answering = answer_raw(ctx, prefix, std::move(job));
    co_return co_await std::move(answering);
}

}  // namespace

boost::asio::awaitable<Json> get_tracks_by_genre(CommandContext& ctx, LibraryIdGenreArgs args) {
    return library_text_list(ctx, args.library_id, std::move(args.genre), "get_tracks_by_genre: ", repo::list_genre_tracks);
}

boost::asio::awaitable<Json> get_tracks_under_path(CommandContext& ctx, LibraryIdPathArgs args) {
    return library_text_list(ctx, args.library_id, std::move(args.path), "Lecture des titres sous ce chemin impossible : ", repo::list_tracks_under_path);
}

boost::asio::awaitable<Json> get_tracks_by_dir(CommandContext& ctx, LibraryIdDirIdArgs args) {
    return library_text_list(ctx, args.library_id, std::move(args.dir_id), "Lecture des titres du dossier impossible : ", repo::list_dir_tracks);
}

boost::asio::awaitable<Json> get_library_dirs(CommandContext& ctx, LibraryIdArgs args) {
    const std::int64_t library_id = args.library_id;
    auto& pool = *ctx.state->db;
    auto job = [&pool, library_id] { return entity::record::to_json_text(repo::list_library_dirs(pool, library_id)); };
    auto answering = answer_raw(ctx, "Lecture des dossiers de la bibliothèque impossible : ", std::move(job));
    co_return co_await std::move(answering);
}

boost::asio::awaitable<Json> get_track_locations(CommandContext& ctx, GetTrackLocationsArgs args) {
    const std::vector<std::string> paths = args.paths;
    if (paths.empty()) co_return boost::json::array();  // the database is not asked
    auto& pool = *ctx.state->db;
    auto job = [&pool, &paths] { return entity::record::to_json_text(repo::locate_tracks(pool, paths)); };
    auto answering = answer_raw(ctx, "Localisation des titres impossible : ", std::move(job));
    co_return co_await std::move(answering);
}

boost::asio::awaitable<Json> list_directory(CommandContext& ctx, LibraryIdPathArgs args) {
    const std::int64_t library_id = args.library_id;
    std::string path = args.path;
    auto& pool = *ctx.state->db;
    auto job = [&pool, library_id, &path] {
        return entity::record::to_json_text(service::library::list_folder(pool, library_id, path));
    };
    // The messages are whole already.
    auto answering = answer_raw(ctx, "", std::move(job));
    co_return co_await std::move(answering);
}

boost::asio::awaitable<Json> repair_artist_links(CommandContext& ctx, RepairArtistLinksArgs args) {
    const std::optional<std::int64_t> library_id = args.library_id;
    auto& pool = *ctx.state->db;
    auto job = [&pool, library_id] { return service::library::repair_artist_links(pool, library_id); };
    auto running = run_or_fail("", std::move(job));
    const auto report = co_await std::move(running);
    co_return entity::record::to_json(report);
}

boost::asio::awaitable<Json> get_track_artists(CommandContext& ctx, TrackIdArgs args) {
    const std::string id = args.track_id;
    auto& pool = *ctx.state->db;
    auto job = [&pool, &id] { return entity::record::to_json_text(repo::list_track_artists(pool, id)); };
    auto answering = answer_raw(ctx, "Lecture des artistes du morceau impossible : ", std::move(job));
    co_return co_await std::move(answering);
}

namespace {

// A decorating figure: its failure leaves the fallback in place.
template <class T, class F>
void figure(T& into, F read) {
    try {
        into = read();
    } catch (const std::exception&) {
    }
}

// The figures that plays, ratings and likes leave alone: the listening
// ones (the play total, the most played) are left empty.
entity::LibraryStats read_stats_shape(helper::database::Pool& pool, std::int64_t id) {
    entity::LibraryStats stats;
    or_command_error("stats: ", [&] { repo::tally_stats(pool, id, stats); });
    figure(stats.total_albums, [&] { return repo::count_stats_albums(pool, id); });
    stats.quality_lossy = stats.total_tracks - stats.quality_hires - stats.quality_lossless;
    stats.total_play_count = 0;
    return stats;
}

}  // namespace

Json get_library_stats(CommandContext& ctx, LibraryIdArgs args) {
    const std::int64_t library_id = args.library_id;
    auto& pool = *ctx.state->db;
    auto job = [&pool, library_id] {
        // The answer is kept until anything changes. A play moves two
        // figures, then read afresh from their indexes; the rest (a pass
        // over every track) is kept while the catalogue keeps its shape.
        return repo::kept_library_text(pool, "stats", library_id, repo::KeptUntil::any_change, [&] {
            auto stats = entity::record::from_json_text<entity::LibraryStats>(
                repo::kept_library_list(pool, "stats_shape", library_id, repo::KeptUntil::shape_change, [&] {
                    return entity::record::to_json_text(read_stats_shape(pool, library_id));
                }));
            stats.total_play_count =
                or_command_error("stats: ", [&] { return repo::sum_library_plays(pool, library_id); });
            figure(stats.top_played, [&] { return repo::list_stats_top_played(pool, library_id); });
            return entity::record::to_json_text(stats);
        });
    };
    remember_kept_list(ctx, "get_library_stats " + std::to_string(library_id), job);
    // Its failures are whole texts already (no prefix).
    ctx.raw_answer = job();
    return nullptr;
}

Json get_catalogue_generation(CommandContext& ctx) {
    auto& pool = *ctx.state->db;
    return or_command_error("lecture de l'état du catalogue impossible : ", [&pool] {
        return Json(repo::catalogue_generation(pool));
    });
}

boost::asio::awaitable<Json> get_library_last_scan(CommandContext& ctx, LibraryIdArgs args) {
    const std::int64_t library_id = args.library_id;
    auto& pool = *ctx.state->db;
    auto job = [&pool, library_id] { return repo::get_last_scan_at(pool, library_id); };
    auto reading = run_or_fail("Lecture de la dernière analyse impossible : ", std::move(job));
    const std::optional<entity::Timestamp> last = co_await std::move(reading);
    if (!last) co_return nullptr;
    co_return Json(entity::record::format_timestamp(*last));
}

Json get_library_tag_keys(CommandContext& ctx, LibraryIdArgs args) {
    const std::int64_t library_id = args.library_id;
    auto& pool = *ctx.state->db;
    auto job = [&pool, library_id] {
        return repo::kept_library_text(pool, "tag_keys", library_id, repo::KeptUntil::shape_change, [&] {
            entity::TagKeyCounter counter;
            repo::for_each_track_tags(pool, library_id, [&counter](std::string_view tags) { counter.add(tags); });
            return entity::record::to_json_text(counter.counts());
        });
    };
    remember_kept_list(ctx, "get_library_tag_keys " + std::to_string(library_id), job);
    return answer_raw_here(ctx, "Lecture des tags impossible : ", job);
}

boost::asio::awaitable<Json> create_library_cache(CommandContext& ctx, CreateLibraryCacheArgs args) {
    const auto payload = args.payload;
    auto& pool = *ctx.state->db;
    auto job = [&pool, &payload] {
        auto conn = pool.acquire();
        return entity::record::to_json_text(repository::upsert_library_cache(*conn, payload));
    };
    auto answering = answer_raw(ctx, "Création de la bibliothèque impossible : ", std::move(job));
    co_return co_await std::move(answering);
}

std::optional<double> normalize_rating(std::optional<double> requested) {
    if (!requested) return std::nullopt;
    const double halves = std::round(*requested * 2.0);  // halves away from zero
    if (!(halves >= 1.0 && halves <= 10.0)) return std::nullopt;
    return halves * 0.5;
}

boost::asio::awaitable<Json> set_track_rating(CommandContext& ctx, TrackIdRatingArgs args) {
    const std::string id = args.track_id;
    const std::optional<double> rating = normalize_rating(args.rating);
    std::shared_ptr<helper::database::Pool> pool = ctx.state->db;
    auto write = [&pool, &id, rating] { repo::update_track_rating(*pool, id, rating); };
    auto writing = run_or_fail("Note non enregistrée : ", std::move(write));
    co_await std::move(writing);

    // The report follows the local write and never changes the answer.
    auto report = [pool, id, rating] {
        std::optional<std::string> path;
        try {
            path = repo::get_track_file_path(*pool, id);
        } catch (const std::exception&) {
            return;
        }
        if (!path) return;
        const auto stars = static_cast<std::uint8_t>(rating ? std::clamp(std::round(*rating), 0.0, 5.0) : 0.0);
        feedback::spawn_remote_feedback(pool, std::move(*path), core::media_server::RatingAction{stars});
    };
    auto reporting = on_blocking_pool(std::move(report));
    co_await std::move(reporting);
    co_return nullptr;
}

boost::asio::awaitable<Json> get_library_cache_id_by_path(CommandContext& ctx, PathArgs args) {
    const std::string path = args.path;
    auto& pool = *ctx.state->db;
    auto job = [&pool, &path] { return repo::get_cache_id_by_path(pool, path); };
    auto reading = run_or_fail("Lecture du cache de la bibliothèque impossible : ", std::move(job));
    const std::optional<std::int64_t> id = co_await std::move(reading);
    if (!id) co_return nullptr;
    co_return Json(*id);
}

boost::asio::awaitable<Json> mark_track_played(CommandContext& ctx, PathArgs args) {
    const std::string path = args.path;
    std::shared_ptr<helper::database::Pool> pool = ctx.state->db;
    auto count = [&pool, &path] { return repo::count_track_played(*pool, path); };
    auto counting = run_or_fail("Compteur d'écoutes : ", std::move(count));
    const std::int64_t changed = co_await std::move(counting);
    if (changed > 0)
        LOG_INFO(kTarget, "♪ Écoute comptée : {}", path);
    else
        LOG_INFO(kTarget, "♪ Écoute non comptée, chemin absent de la bibliothèque : {}", path);
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    feedback::spawn_remote_feedback(pool, path, core::media_server::ScrobbleAction{now.count()});

    auto read_back = [&pool, &path]() -> std::optional<std::string> {
        try {
            auto stats = repo::get_play_stats(*pool, path);
            if (!stats) return std::nullopt;
            return entity::record::to_json_text(*stats);
        } catch (const std::exception&) {
            return std::nullopt;  // the count stays done; the page refreshes later
        }
    };
    auto reading = on_blocking_pool(std::move(read_back));
    ctx.raw_answer = co_await std::move(reading);
    co_return nullptr;
}

}  // namespace tavrelo::commands::library
