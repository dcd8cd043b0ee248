#include "commands/library/search_command.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <optional>
#include <utility>
#include <vector>

#include "entity/record/json_writer.hpp"
#include "helper/database/local_read.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/log/log.hpp"
#include "helper/sort/list_orders.hpp"
#include "helper/string/name_key.hpp"
#include "repository/artist/artist_repository.hpp"
#include "repository/library/composer_repository.hpp"
#include "repository/library/library_album_repository.hpp"
#include "repository/library/library_track_repository.hpp"
#include "repository/library/search_index_repository.hpp"
#include "service/library/artist_split.hpp"
#include "service/library/composer.hpp"

namespace tavrelo::commands::library {

namespace db = helper::database;
using entity::SearchResult;

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::commands::library::search_command";

struct SearchLimits {
    std::int64_t tracks, albums, artists;
};

// (L + 1) / 2 tracks, 3L / 10 albums and 2L / 10 artists, at least one of
// each but the tracks (the composers' share is composer_hit_cut). Wide arithmetic: a limit near the
// 64-bit bounds must not overflow.
SearchLimits search_limits(std::int64_t limit) {
    const auto share = [limit](__int128 num, __int128 den) {
        __int128 v = static_cast<__int128>(limit) * num / den;
        if (v < 1) v = 1;
        return static_cast<std::int64_t>(v);
    };
    const auto tracks = static_cast<std::int64_t>((static_cast<__int128>(limit) + 1) / 2);
    return {tracks, share(3, 10), share(2, 10)};
}

struct SearchInput {
    std::string query;
    std::size_t limit = 10;  // the composers' cut reads it (a negative limit counts as 0)
    std::int64_t profil_id = 0;
    std::optional<std::int64_t> source_id;
    SearchLimits limits{};
};

// Names met in the composer tags that hold the folded query `folded`, once
// per name key with the first library met; those beginning with the query
// first, then by folded name, cut to the composers' share of the limit;
// written as elements of the array open in `into`.
void write_composer_hits(db::Connection& conn, const SearchInput& in, const std::string& folded,
                         const repository::library::SearchMatch& match, entity::record::JsonWriter& into) {
    const auto rules = service::library::split_rules_snapshot();

    // Each hit is a name of a text, made once per text and remembered for
    // the next searches (a few hundred composers make thousands of texts:
    // pairs of names, other spellings, other libraries). The texts are read
    // as the statement steps, without a copy; only numbers of remembered
    // names are kept until the cut, and the answer's rows and portraits are
    // made for the hits it keeps. The connection is the caller's, taken
    // before the names' lease, which nothing waiting for one may hold.
    struct Candidate {
        std::uint32_t name;
        std::int64_t library_id;
    };
    struct Kept {
        std::string name, key;
        std::int64_t library_id;
    };
    std::vector<Kept> kept;
    or_command_error("Recherche des compositeurs impossible : ", [&] {
        service::library::ComposerNamesLease lease(rules);
        std::vector<Candidate> hits;
        std::vector<std::uint32_t> of_text;
        repository::library::for_each_composer_tag(
            conn, match, in.profil_id, in.source_id,
            [&](std::int64_t library_id, std::int64_t text_id, std::string_view text) {
                of_text.clear();
                lease.new_hits(text_id, text, folded, of_text);
                for (std::uint32_t name : of_text) hits.push_back({name, library_id});
            });
        helper::sort::order_composer_hits(hits, folded, in.limit,
                                          [&](const Candidate& hit) { return lease.lowered(hit.name); });
        kept.reserve(hits.size());
        for (const Candidate& hit : hits) {
            const auto name = lease.name(hit.name);
            kept.push_back({std::string(name.name), std::string(name.key), hit.library_id});
        }
    });
    std::vector<std::string_view> kept_keys;
    kept_keys.reserve(kept.size());
    for (const Kept& hit : kept) kept_keys.push_back(hit.key);
    const auto portraits = repository::library::composer_portraits_of(conn, kept_keys);
    for (Kept& hit : kept) {
        SearchResult row;
        row.id = hit.name;
        row.result_type = "composer";
        if (auto portrait = portraits.find(hit.key); portrait != portraits.end()) row.thumbnail_path = portrait->second;
        row.title = std::move(hit.name);
        row.library_id = hit.library_id;
        entity::record::write_json(into, row);
    }
}

}  // namespace

void catch_up_search_index(db::Pool& pool) {
    // A writer holding the database (a scan) must not fail the read: it
    // then answers from the index as it stands, and the next one catches up.
    try {
        if (repository::library::search_index_stale(pool)) {
            // Folding them in writes: a read on the calling thread leaves
            // it, and the whole read, to the blocking pool.
            db::decline_if_reading_locally();
            repository::library::refresh_search_index(pool);
        }
    } catch (const std::exception& e) {
        LOG_WARN(kTarget, "Index de recherche non rafraîchi : {}", e.what());
    }
}

namespace {

// Tracks, albums, artists and composers whose folded names hold the
// folded query, each kind from its index, as the answer's JSON text: the
// hits go from the statements straight into it. A query that folds to
// nothing (punctuation, symbols) finds nothing.
std::string run_search(db::Pool& pool, const SearchInput& in) {
    const std::string folded = repository::library::folded_query(in.query);
    if (folded.empty()) return "[]";
    // A search reads many pages: on the calling thread only while the
    // catalogue stands still.
    db::decline_if_written_lately();
    catch_up_search_index(pool);
    const auto match = repository::library::search_match(folded);
    std::string out;
    entity::record::JsonWriter writer(out);
    writer.begin_array();
    // One connection for every statement of the search, taken after the
    // refresh (which takes its own).
    std::optional<db::PooledConnection> conn;
    or_command_error("Recherche des titres impossible : ", [&] {
        conn.emplace(pool.acquire());
        repository::library::search_tracks(**conn, match, in.limits.tracks, in.source_id, in.profil_id, writer);
    });
    or_command_error("Recherche des albums impossible : ", [&] {
        repository::library::search_albums(**conn, match, in.limits.albums, in.source_id, in.profil_id, writer);
    });
    or_command_error("Recherche des artistes impossible : ", [&] {
        repository::artist::search_artists(**conn, match, in.limits.artists, in.source_id, in.profil_id, writer);
    });
    write_composer_hits(**conn, in, folded, match, writer);
    writer.end_array();
    return out;
}

}  // namespace

// A blocking row: read on the blocking pool and answered from there, with
// no hop through a task of the runtime on each keystroke.
Json search(CommandContext& ctx, SearchArgs args) {
    SearchInput in;
    in.query = args.query;
    const std::int64_t limit = args.limit.value_or(10);
    in.limits = search_limits(limit);
    in.limit = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
    in.profil_id = args.profil_id;
    in.source_id = args.source_id;
    ctx.raw_answer = run_search(*ctx.state->db, in);
    return nullptr;
}

}  // namespace tavrelo::commands::library
