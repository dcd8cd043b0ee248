/*
 * Answers the listing requests by running repository queries in jobs, mostly as ready JSON text
 * that goes out through answer_raw. The jobs hold the commands' locals by reference, which works
 * because each coroutine awaits its job before it ends. A mix takes three steps: a kind becomes an
 * SQL condition, the repository draws random rows with it, and the draw is thinned so that no
 * artist dominates. The genre tally and the period page also register a function that can make
 * their list again later, so that function must own its values instead of pointing into the
 * command.
 */
#include "commands/library/listing_command.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "commands/blocking_read.hpp"
#include "entity/browse_payload.hpp"
#include "helper/string/name_key.hpp"
#include "helper/task/runtime.hpp"
#include "repository/library/kept_list_repository.hpp"
#include "commands/library/kept_list_refresh.hpp"
#include "commands/library/search_command.hpp"
#include "repository/library/track_details_repository.hpp"
#include "repository/library/track_tally_repository.hpp"

namespace tavrelo::commands::library {

namespace repo = repository::library;
namespace db = helper::database;
using helper::task::on_blocking_pool;

namespace {


// `sql` is only a view, so its text must outlive the query: a literal or a function static, not a
// local string. `values` fill its question marks from left to right.
struct MixCondition {
    std::string_view sql;
    std::vector<db::Value> values;
};

// The condition of a mix kind, or none for an unknown kind or a missing
// argument.
std::optional<MixCondition> mix_condition(const GetMixTracksArgs& args, std::string_view kind) {
    // The album's year wins; without one, the first four characters of the track's own year are
    // used, so "1987-05-01" counts as 1987.
    constexpr std::string_view kYear = "COALESCE(la.year, CAST(substr(lc.year, 1, 4) AS INTEGER))";
    static const std::string annee = std::string(kYear) + " = ?";
    // Takes the decade twice, once for each bound: 1980 gives BETWEEN 1980 AND 1980 + 9, so 1989
    // is in and 1990 is out. Both strings are static because the returned condition only views
    // them.
    static const std::string decennie = std::string(kYear) + " BETWEEN ? AND ? + 9";
    // Either test is enough: 24 bits at 44100 Hz passes, as does 16 bits at 96000 Hz, but 16 bits
    // at 48000 Hz does not.
    if (kind == "hires") return MixCondition{"(lc.bits_per_sample > 16 OR COALESCE(lt.sample_rate, lc.sample_rate) > 48000)", {}};
    // The NULL test is needed because comparing NULL with a date is not true in SQL, which would
    // drop the tracks without a play date.
    if (kind == "oublies")
        return MixCondition{"(lt.last_played_at IS NULL OR lt.last_played_at < datetime('now', '-6 months'))", {}};
    // True for every row, so the draw is left unfiltered.
    if (kind == "hasard") return MixCondition{"1 = 1", {}};
    if (kind == "genre") {
        const auto& genre = args.genre;
        if (!genre) return std::nullopt;
        return MixCondition{"LOWER(lc.genre) = LOWER(?)", db::params(*genre)};
    }
    if (kind == "annee") {
        const auto year = args.annee;
        if (!year) return std::nullopt;
        return MixCondition{annee, db::params(*year)};
    }
    if (kind == "decennie") {
        const auto decade = args.decennie;
        if (!decade) return std::nullopt;
        return MixCondition{decennie, db::params(*decade, *decade)};
    }
    return std::nullopt;
}

// At most `limit` rows in draw order, each artist capped at
// max(3, ceil(limit / distinct artists)); rows without an artist always go in.
std::vector<entity::TrackDetails> spread_over_artists(std::vector<entity::TrackDetails> rows, std::size_t limit) {
    // Counted over the whole draw, before anything is cut, since the cap depends on how many
    // artists there are to share the places.
    std::unordered_set<std::string> artists;
    for (const auto& r : rows)
        if (r.artist_id) artists.insert(*r.artist_id);
    // At least 1, so that a draw without any artist does not divide by zero below.
    const std::size_t distinct = std::max<std::size_t>(artists.size(), 1);
    // Adding distinct - 1 rounds the division up. For a limit of 50, 10 artists give 59 / 10 = 5
    // tracks each, while 20 artists give 69 / 20 = 3, which is also the floor.
    const std::size_t cap = std::max<std::size_t>(3, (limit + distinct - 1) / distinct);
    std::unordered_map<std::string, std::size_t> taken;
    std::vector<entity::TrackDetails> out;
    for (auto& r : rows) {
        if (out.size() >= limit) break;
        if (r.artist_id) {
            auto& n = taken[*r.artist_id];
            // A row over the cap is dropped, not put back later, so the result can be shorter than
            // the limit. With a limit of 10 and two artists the cap is 5: 40 rows of one and 1 of
            // the other give 6 tracks.
            if (n >= cap) continue;
            ++n;
        }
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace

boost::asio::awaitable<Json> get_similar_artists(CommandContext& ctx, GetSimilarArtistsArgs args) {
    const auto library_id = args.library_id;
    const std::string artist_id = args.artist_id;
    const auto limit = args.limit.value_or(10);
    auto& pool = *ctx.state->db;
    auto job = answer_raw(ctx, "Lecture des artistes proches impossible : ", [&] {
        return entity::record::to_json_text(repo::similar_artists(pool, library_id, artist_id, limit));
    });
    co_return co_await std::move(job);
}

boost::asio::awaitable<Json> get_albums_by_artist(CommandContext& ctx, LibraryIdArtistIdArgs args) {
    const auto library_id = args.library_id;
    const std::string artist_id = args.artist_id;
    auto& pool = *ctx.state->db;
    auto job = answer_raw(ctx, "Lecture des albums de l'artiste impossible : ", [&] {
        return entity::record::to_json_text(repo::albums_by_artist(pool, library_id, artist_id));
    });
    co_return co_await std::move(job);
}

boost::asio::awaitable<Json> get_tracks_by_artist(CommandContext& ctx, LibraryIdArtistIdArgs args) {
    const auto library_id = args.library_id;
    const std::string artist_id = args.artist_id;
    auto& pool = *ctx.state->db;
    auto job = answer_raw(ctx, "Lecture des titres de l'artiste impossible : ", [&] {
        return repo::tracks_by_artist_json(pool, library_id, artist_id);
    });
    co_return co_await std::move(job);
}

boost::asio::awaitable<Json> get_tracks_by_artist_paginated(CommandContext& ctx, GetTracksByArtistPaginatedArgs args) {
    const auto library_id = args.library_id;
    const std::string artist_id = args.artist_id;
    const auto limit = args.limit.value_or(20);
    const auto offset = args.offset.value_or(0);
    auto& pool = *ctx.state->db;
    // The page and the count are two short reads; the page is answered only
    // when both succeeded.
    auto job = run_or_fail("Lecture des titres de l'artiste impossible : ", [&] {
        entity::TrackDetailsPage page;
        page.tracks = repo::tracks_by_artist_page(pool, library_id, artist_id, limit, offset);
        // Counted without limit or offset, so the total stays the artist's whole number whichever
        // page is asked for.
        page.total = repo::count_tracks_by_artist(pool, library_id, artist_id);
        return entity::record::to_json(page);
    });
    co_return co_await std::move(job);
}

Json get_mix_genres(CommandContext& ctx, LibraryIdArgs args) {
    const auto library_id = args.library_id;
    auto& pool = *ctx.state->db;
    // Used twice: registered for later and run for this answer. The library id is captured by
    // value because the registered function can outlast this call.
    auto make = [&pool, library_id] {
        return repo::kept_library_text(pool, "mix_genres", library_id, repo::KeptUntil::shape_change, [&] {
            return entity::record::to_json_text(repo::tally_mix_genres(pool, library_id, 30, 5));
        });
    };
    // The id is part of the key, as in "get_mix_genres 7", so each library has its own entry.
    remember_kept_list(ctx, "get_mix_genres " + std::to_string(library_id), make);
    return answer_raw_here(ctx, "get_mix_genres: ", make);
}

boost::asio::awaitable<Json> get_mix_tracks(CommandContext& ctx, GetMixTracksArgs args) {
    const auto library_id = args.library_id;
    const std::string kind = args.kind;
    // Clamped before the cast, because a negative limit would turn into a huge unsigned one. 0
    // becomes 1 and 500 becomes 200.
    const auto limit = static_cast<std::size_t>(std::clamp<std::int64_t>(args.limit, 1, 200));
    auto condition = mix_condition(args, kind);
    // An unknown kind or a missing argument is answered with an empty mix, without reading the
    // database.
    if (!condition) co_return boost::json::array();
    auto& pool = *ctx.state->db;
    auto job = answer_raw(ctx, "get_mix_tracks: ", [&] {
        // Draws six times what is asked, 300 rows for a limit of 50, so that other artists can
        // fill the places of the rows the cap drops.
        const auto fetch = static_cast<std::int64_t>(std::min<std::size_t>(limit * 6, 1200));
        auto rows = repo::random_tracks(pool, library_id, condition->sql, std::move(condition->values), fetch);
        return entity::record::to_json_text(spread_over_artists(std::move(rows), limit));
    });
    co_return co_await std::move(job);
}

boost::asio::awaitable<Json> get_tracks_by_years(CommandContext& ctx, GetTracksByYearsArgs args) {
    const auto library_id = args.library_id;
    const auto first = args.debut;
    const auto last = args.fin;
    auto& pool = *ctx.state->db;
    auto job = answer_raw(ctx, "get_tracks_by_years: ", [&] {
        return repo::tracks_by_years_json(pool, library_id, first, last);
    });
    co_return co_await std::move(job);
}

boost::asio::awaitable<Json> get_tracks_by_years_page(CommandContext& ctx, GetTracksByYearsPageArgs args) {
    repo::YearsPageQuery query;
    query.library_id = args.library_id;
    query.first = args.debut;
    query.last = args.fin;
    query.sort_by = args.sort_by.value_or("title");
    // Checked before anything is registered or read, so an unknown sort is refused outright
    // instead of falling back to the title.
    const auto keys = repo::years_page_sort_keys();
    if (std::find(keys.begin(), keys.end(), query.sort_by) == keys.end())
        throw CommandError("Tri inconnu : « " + query.sort_by + " ».");
    // Only the exact text "desc" sorts downwards; a missing direction or any other text means
    // ascending.
    query.descending = args.sort_dir == std::optional<std::string>("desc");
    query.offset = args.offset;
    query.limit = args.limit;
    auto& pool = *ctx.state->db;
    // The order alone (no page of rows) is what a change of shape makes
    // again in the background, for the orders the page asked for last.
    repo::YearsPageQuery order = query;
    order.offset = 0;
    order.limit = 0;
    const std::string library = std::to_string(query.library_id);
    // The key leaves out offset and limit, so scrolling through pages names the same entry again.
    // Library 3, 1980 to 1989, by artist downwards gives "get_tracks_by_years_page 3 1980 1989
    // artist desc". The maker captures `order` by value since it may run after this coroutine has
    // ended.
    remember_latest_kept_list(ctx, "get_tracks_by_years_page " + library, repo::kKeptYearsOrders,
                              "get_tracks_by_years_page " + library + " " + std::to_string(query.first) + " " +
                                  std::to_string(query.last) + " " + query.sort_by +
                                  (query.descending ? " desc" : " asc"),
                              [&pool, order] { return repo::tracks_by_years_page_json(pool, order); });
    // May hold `query` by reference, unlike the maker above, because it is awaited before the
    // frame goes away.
    auto job = answer_raw(ctx, "get_tracks_by_years_page: ",
                          [&pool, &query] { return repo::tracks_by_years_page_json(pool, query); });
    co_return co_await std::move(job);
}

boost::asio::awaitable<Json> get_track_letter_offsets(CommandContext& ctx, GetTrackLetterOffsetsArgs args) {
    const auto library_id = args.library_id;
    const bool descending = args.sort_dir == std::optional<std::string>("desc");
    const auto filter = args.filter;
    const bool missing_cover = args.missing_cover.value_or(false);
    // These must be the same filters as those of the list on screen, or the letters would point at
    // the wrong rows.
    repo::TrackFilterExtras extras;
    extras.quality = args.quality;
    extras.favorites = args.favorites.value_or(false);
    extras.genre = args.genre;
    auto& pool = *ctx.state->db;
    auto job = answer_raw(ctx, "Lecture de l'index alphabétique impossible : ", [&] {
        // Only a text filter calls for the search index, so without one its staleness is not even
        // checked.
        if (filter) catch_up_search_index(pool);
        const auto filters = repo::build_track_filter_sql(filter, missing_cover, extras);
        auto counts = repo::title_first_characters(pool, library_id, filter, filters, extras, descending);
        // A key's first character through the keys' own ASCII table, so a
        // key stored before that table still finds its letter.
        for (auto& entry : counts) {
            // One character can become several letters, of which the first is kept; one with no
            // ASCII form becomes an empty string. The entries keep their order and number, so the
            // same letter may reach build_letter_offsets more than once.
            const std::string ascii = helper::string::transliterate_ascii(entry.character);
            entry.character = ascii.empty() ? std::string() : ascii.substr(0, 1);
        }
        return entity::record::to_json_text(entity::build_letter_offsets(counts));
    });
    co_return co_await std::move(job);
}

}  // namespace tavrelo::commands::library
