#include "commands/library/search_command.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "entity/record/json_writer.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/sort/list_orders.hpp"
#include "helper/string/name_key.hpp"
#include "helper/string/unicode.hpp"
#include "helper/task/runtime.hpp"
#include "repository/artist/artist_repository.hpp"
#include "repository/library/composer_repository.hpp"
#include "repository/library/library_album_repository.hpp"
#include "repository/library/library_track_repository.hpp"
#include "service/library/artist_split.hpp"
#include "service/library/composer.hpp"

namespace tavrelo::commands::library {

namespace db = helper::database;
using entity::SearchResult;
using helper::task::on_blocking_pool;

namespace {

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

// Names met in the composer tags that contain `lowered` (Unicode lower case
// on both sides), once per name key with the first library met; those
// beginning with the query first, then by lower-cased name, cut to the
// composers' share of the limit.
std::vector<SearchResult> composer_hits(db::Pool& pool, const SearchInput& in, std::string_view lowered) {
    const std::string pattern = "%" + std::string(lowered) + "%";
    std::vector<std::pair<std::int64_t, std::string>> rows;
    try {
        rows = repository::library::search_composer_tags(pool, pattern, in.profil_id, in.source_id);
    } catch (const std::exception& e) {
        throw CommandError(std::string("Failed to search composers: ") + e.what());
    }
    const auto rules = service::library::split_rules_snapshot();
    const auto portraits = service::library::composer_image_index(pool);

    std::vector<SearchResult> hits;
    std::unordered_set<std::string> keys;
    for (const auto& [library_id, text] : rows) {
        for (std::string& name : service::library::split_composer_names(text, *rules)) {
            if (helper::string::to_lower_full(name).find(lowered) == std::string::npos) continue;
            std::string key = helper::string::normalize_name(name);
            if (!keys.insert(key).second) continue;
            SearchResult hit;
            hit.id = name;
            hit.result_type = "composer";
            hit.title = std::move(name);
            if (auto portrait = portraits.find(key); portrait != portraits.end()) hit.thumbnail_path = portrait->second;
            hit.library_id = library_id;
            hits.push_back(std::move(hit));
        }
    }
    helper::sort::order_composer_hits(hits, lowered, in.limit, [](const SearchResult& hit) -> const std::string& {
        return hit.title;
    });
    return hits;
}

std::vector<SearchResult> run_search(db::Pool& pool, const SearchInput& in) {
    const std::string pattern = "%" + helper::string::to_lower_full(in.query) + "%";
    std::vector<SearchResult> out;
    const auto append = [&out](std::string_view prefix, auto read) {
        try {
            auto part = read();
            std::move(part.begin(), part.end(), std::back_inserter(out));
        } catch (const std::exception& e) {
            throw CommandError(std::string(prefix) + e.what());
        }
    };
    append("Failed to search tracks: ", [&] {
        return repository::library::search_tracks(pool, pattern, in.limits.tracks, in.source_id, in.profil_id);
    });
    append("Failed to search albums: ", [&] {
        return repository::library::search_albums(pool, pattern, in.limits.albums, in.source_id, in.profil_id);
    });
    append("Failed to search artists: ", [&] {
        return repository::artist::search_artists(pool, pattern, in.limits.artists, in.source_id, in.profil_id);
    });
    const std::string composer_query =
        helper::string::to_lower_full(helper::string::trim_white_space(in.query));
    if (!composer_query.empty()) {
        auto composers = composer_hits(pool, in, composer_query);
        std::move(composers.begin(), composers.end(), std::back_inserter(out));
    }
    return out;
}

}  // namespace

boost::asio::awaitable<Json> search(CommandContext& ctx) {
    SearchInput in;
    in.query = ctx.args.string("query");
    const std::int64_t limit = ctx.args.opt_int64("limit").value_or(10);
    in.limits = search_limits(limit);
    in.limit = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
    in.profil_id = ctx.args.int64("profilId");
    in.source_id = ctx.args.opt_int64("sourceId");
    auto& pool = *ctx.state->db;
    auto job = [&pool, &in] { return entity::record::to_json_text(run_search(pool, in)); };
    auto searching = on_blocking_pool(std::move(job));
    ctx.raw_answer = co_await std::move(searching);
    co_return nullptr;
}

}  // namespace tavrelo::commands::library
