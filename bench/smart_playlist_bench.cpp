// Smart playlists on bench/gen_catalogue.py's 100,000-track catalogue
// (--size large --browse): eight rule trees, each run through the engine
// (`run_smart_playlist_query`, `count_smart_playlist_tracks`) against the
// same question written by hand and against the compiled text itself, both
// stepped through sqlite3 on a connection of the same process. The selected
// tracks are compared before anything is timed. Then `get_playlists`' work
// for 30 smart playlists against 30 hand-written counts (after a change of
// the catalogue, and with the counts kept), and the compiling of 100 rules.
// Prints each figure, its reference and their ratio. Targets: query <= 1.5x
// the hand-written SQL and <= 1.1x the compiled text; count <= 1.2x; 30
// playlists <= 1.2x after a change, <= 500 ms kept; 100 rules compiled
// <= 100 us.
//
//   smart_playlist_bench [RUNS]

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "best_of.hpp"
#include "repository/smart_playlist/compiler.hpp"
#include "repository/smart_playlist/engine.hpp"
#include "repository/smart_playlist/rules.hpp"
#include "helper/database/sqlite.hpp"
#include "migrated_pool.hpp"
#include "repository/playlist/playlist_repository.hpp"
#include "repository/schema/migrations.hpp"

namespace fs = std::filesystem;
namespace db = tavrelo::helper::database;
namespace smart = tavrelo::repository::smart_playlist;

namespace {

constexpr const char* kColumns =
    "SELECT 0 AS playlist_item_id, 0 AS playlist_id, 0 AS sort_index, lt.id AS library_track_id, lt.title AS title, "
    "COALESCE(lt.duration, lc.duration) AS duration, COALESCE(lt.play_count, 0) AS play_count, "
    "lt.track_number AS track_number, lt.disc_number AS disc_number, la.id AS album_id, la.title AS album_title, "
    "a.id AS artist_id, a.name AS artist_name, lf.path AS path, lc.thumbnail_path AS thumbnail_path ";
constexpr const char* kJoin =
    "FROM library_tracks lt INNER JOIN library_files lf ON lf.id = lt.file_id "
    "LEFT JOIN library_cache lc ON lc.id = lt.cache_id LEFT JOIN library_albums la ON la.id = lt.library_album_id "
    "LEFT JOIN artists a ON a.id = lt.artist_id ";

struct Tree {
    const char* name;
    const char* rules;
    const char* natural_where;  // after WHERE, with its own ORDER BY / LIMIT
    bool limited;               // compare the sort keys, not the ids (ties at the cut)
};

const Tree kTrees[] = {
    {"genre+years by plays, 100",
     R"({"match":"all","rules":[{"field":"genre","op":"is","value":"rock"},{"field":"year","op":"gte","value":1990},)"
     R"({"field":"year","op":"lte","value":1999}],"limit":{"count":100,"sort":"play_count","desc":true}})",
     "lower(lc.genre) = 'rock' AND CAST(lc.year AS REAL) >= 1990 AND CAST(lc.year AS REAL) <= 1999 "
     "ORDER BY lt.play_count DESC LIMIT 100",
     true},
    {"ten-condition any",
     R"({"match":"any","rules":[{"field":"genre","op":"is","value":"Jazz"},{"field":"genre","op":"is","value":"Blues"},)"
     R"({"field":"title","op":"starts_with","value":"love"},{"field":"title","op":"contains","value":"night"},)"
     R"({"field":"year","op":"eq","value":1977},{"field":"rating","op":"gte","value":4.5},)"
     R"({"field":"play_count","op":"gt","value":500},{"field":"artist","op":"ends_with","value":"band"},)"
     R"({"field":"album","op":"contains","value":"live"},{"field":"duration","op":"lt","value":60}]})",
     "lower(lc.genre) = 'jazz' OR lower(lc.genre) = 'blues' OR lower(lt.title) LIKE 'love%' OR "
     "lower(lt.title) LIKE '%night%' OR CAST(lc.year AS REAL) = 1977 OR lt.rating >= 4.5 OR lt.play_count > 500 OR "
     "lower(a.name) LIKE '%band' OR lower(la.title) LIKE '%live%' OR COALESCE(lt.duration, lc.duration) < 60 "
     "LIMIT 5000",
     false},
    {"played in the last 30 days",
     R"({"match":"all","rules":[{"field":"last_played_at","op":"in_last","value":30}]})",
     "lt.last_played_at >= datetime('now', '-30 days') LIMIT 5000", false},
    {"top 20 artists",
     R"({"match":"all","rules":[{"field":"artist","op":"in_top_played","value":20}]})",
     "a.name IN (SELECT a2.name FROM library_tracks t2 LEFT JOIN artists a2 ON a2.id = t2.artist_id "
     "WHERE a2.name IS NOT NULL AND TRIM(a2.name) <> '' GROUP BY a2.name "
     "ORDER BY SUM(COALESCE(t2.play_count, 0)) DESC LIMIT 20) LIMIT 5000",
     false},
    {"custom tag",
     R"({"match":"all","rules":[{"field":"tag:custom:MOOD_LABEL","op":"is_not_empty"}]})",
     "EXISTS (SELECT 1 FROM json_each(lt.tags, '$.custom_tags') je WHERE je.value ->> 0 = 'MOOD_LABEL' AND "
     "TRIM(je.value ->> 1) <> '') LIMIT 5000",
     false},
    {"empty root", R"({"match":"all","rules":[]})", "1 LIMIT 5000", false},
    {"title contains",
     R"({"match":"all","rules":[{"field":"title","op":"contains","value":"love"}]})",
     "lower(lt.title) LIKE '%love%' LIMIT 5000", false},
    {"duration range, not favourite",
     R"({"match":"all","rules":[{"field":"duration","op":"between","value":[180,300]},)"
     R"({"field":"favorite","op":"is_false"}]})",
     "COALESCE(lt.duration, lc.duration) BETWEEN 180 AND 300 AND COALESCE(lt.favorite, 0) = 0 LIMIT 5000", false},
};

struct Stepped {
    std::vector<std::string> ids;
    std::vector<std::int64_t> plays;
};

// Prepares, binds and steps `sql`, reading every column as the record
// reader would.
Stepped step(sqlite3* raw, const std::string& sql, const std::vector<smart::SqlParam>& params) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(raw));
    int i = 1;
    for (const auto& p : params) {
        if (const auto* text = std::get_if<std::string>(&p))
            sqlite3_bind_text(st, i++, text->c_str(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_double(st, i++, std::get<double>(p));
    }
    Stepped out;
    while (sqlite3_step(st) == SQLITE_ROW) {
        const int n = sqlite3_column_count(st);
        for (int c = 0; c < n; ++c) (void)sqlite3_column_text(st, c);
        if (n > 3) {
            out.ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 3)));
            out.plays.push_back(sqlite3_column_int64(st, 6));
        } else {
            out.plays.push_back(sqlite3_column_int64(st, 0));
        }
    }
    sqlite3_finalize(st);
    return out;
}

// The engine's statement for `rules`, with the playlist id bound first.
std::pair<std::string, std::vector<smart::SqlParam>> engine_text(const tavrelo::entity::SmartRules& rules) {
    const auto condition = smart::compile_smart_rules(rules);
    const auto tail = smart::compile_smart_order(rules);
    const bool own = rules.limit && rules.limit->count && *rules.limit->count > 0;
    std::string sql = std::string(kColumns) + kJoin + "WHERE (" + condition.sql + ")" + tail.sql +
                      (own ? "" : " LIMIT " + std::to_string(smart::kDefaultRowCap));
    std::vector<smart::SqlParam> params = condition.params;
    params.insert(params.end(), tail.params.begin(), tail.params.end());
    return {sql, params};
}

void print(const char* what, double ours, double reference, double target) {
    std::printf("%-44s %9.3f ms  reference %9.3f ms  ratio %.2f (target <= %.1f)%s\n", what, ours, reference,
                ours / reference, target, ours / reference > target ? "  MISSED" : "");
}

}  // namespace

int main(int argc, char** argv) {
    // No run timed would print its sentinel as a figure and a ratio of 1:
    // a run count that is not a number of at least one is refused.
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    if (argc > 2 || runs < 1) {
        std::fprintf(stderr, "usage: smart_playlist_bench [RUNS]   (RUNS >= 1, default 3)\n");
        return 2;
    }
    const fs::path file = tavrelo::bench::generated_catalogue("smart_playlist_bench", "--size large --browse");
    const fs::path dir = file.parent_path();

    db::PoolOptions options;
    options.path = file.string();
    auto pool = db::Pool::open(options);
    // A connection of this process: the engine's SQL function is on it.
    auto own = db::Connection::open(file.string(), false, 16);
    sqlite3* raw = own->raw();
    int failures = 0;

    for (const Tree& tree : kTrees) {
        const auto rules = smart::parse_smart_rules(tree.rules);
        const auto engine_statement = engine_text(rules);
        const std::string& compiled = engine_statement.first;
        const std::vector<smart::SqlParam>& params = engine_statement.second;
        const std::string natural = std::string(kColumns) + kJoin + "WHERE " + tree.natural_where;
        const auto count_natural = [&] {
            std::string where = tree.natural_where;
            where = where.substr(0, where.rfind(tree.limited ? " ORDER BY" : " LIMIT"));
            return std::string("SELECT COUNT(*) ") + kJoin + "WHERE " + where;
        }();

        // The same tracks first.
        const auto tracks = smart::run_smart_playlist_query(*pool, rules, 0, std::nullopt);
        const Stepped hand = step(raw, natural, {});
        std::vector<std::string> ours_ids;
        std::vector<std::int64_t> ours_plays;
        for (const auto& t : tracks) {
            ours_ids.push_back(t.library_track_id);
            ours_plays.push_back(t.play_count);
        }
        bool same = true;
        if (tree.limited) {
            auto a = ours_plays, b = hand.plays;
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            same = a == b;
        } else {
            same = std::set<std::string>(ours_ids.begin(), ours_ids.end()) ==
                   std::set<std::string>(hand.ids.begin(), hand.ids.end());
        }
        const std::int64_t counted = smart::count_smart_playlist_tracks(*pool, rules, std::nullopt);
        const std::int64_t hand_count = step(raw, count_natural, {}).plays.at(0);
        std::printf("%s: %zu tracks (%lld counted), hand-written %zu (%lld counted)%s\n", tree.name, tracks.size(),
                    static_cast<long long>(counted), hand.ids.size(), static_cast<long long>(hand_count),
                    same && counted == hand_count ? "" : "  DIFFERENT");
        if (!same || counted != hand_count) {
            ++failures;
            continue;
        }

        const double query = tavrelo::bench::best_of(runs, [&] { (void)smart::run_smart_playlist_query(*pool, rules, 0, std::nullopt); });
        const double by_hand = tavrelo::bench::best_of(runs, [&] { (void)step(raw, natural, {}); });
        const double same_text = tavrelo::bench::best_of(runs, [&] { (void)step(raw, compiled, params); });
        const double count = tavrelo::bench::best_of(runs, [&] { (void)smart::count_smart_playlist_tracks(*pool, rules, std::nullopt); });
        const double count_by_hand = tavrelo::bench::best_of(runs, [&] { (void)step(raw, count_natural, {}); });
        print("  query vs hand-written SQL", query, by_hand, 1.5);
        print("  query vs the compiled text", query, same_text, 1.1);
        print("  count vs hand-written count", count, count_by_hand, 1.2);
    }

    // get_playlists' work: the list, then each smart playlist counted.
    for (int i = 0; i < 30; ++i) {
        const Tree& tree = kTrees[i % 8 == 0 ? 1 : i % 8];
        pool->execute("INSERT INTO playlists (profil_id, name, is_smart, rules) VALUES (1, ?, 1, ?)",
                      db::params("Bench " + std::to_string(i), tree.rules));
    }
    // As the command does: each count kept while the catalogue stays as it
    // was; a stored tree that no longer reads keeps its stored count (the
    // generator's three are of an old form).
    const auto list_counts = [&] {
        for (const auto& p : tavrelo::repository::playlist::list_playlists(*pool, 1, std::nullopt)) {
            if (!p.is_smart) continue;
            try {
                const auto text = tavrelo::repository::playlist::get_playlist_rules(*pool, p.id);
                if (text) (void)smart::kept_smart_playlist_count(*pool, p.id, *text, p.source_id);
            } catch (const std::exception&) {
            }
        }
    };
    // After a change of the catalogue every count is made again.
    const double listed = tavrelo::bench::best_of(runs, [&] {
        pool->execute("UPDATE catalogue_generation SET n = n + 1 WHERE id = 1");
        list_counts();
    });
    const double kept = tavrelo::bench::best_of(runs, list_counts);
    const double listed_by_hand = tavrelo::bench::best_of(runs, [&] {
        for (int i = 0; i < 30; ++i) {
            const Tree& tree = kTrees[i % 8 == 0 ? 1 : i % 8];
            std::string where = tree.natural_where;
            where = where.substr(0, where.rfind(tree.limited ? " ORDER BY" : " LIMIT"));
            (void)step(raw,
                       std::string("SELECT COUNT(*) ") + kJoin + "WHERE (" + where +
                           ") AND lt.library_id IN (SELECT id FROM library WHERE COALESCE(server_id, 0) = 0)",
                       {});
        }
    });
    print("get_playlists, 30 smart vs 30 counts", listed, listed_by_hand, 1.2);
    std::printf("%-44s %9.3f ms  reference %9.3f ms  (target <= 500 ms)%s\n", "get_playlists, 30 smart, counts kept",
                kept, listed_by_hand, kept > 500 ? "  MISSED" : "");

    // Compiling 100 rules (10 groups of 10 conditions).
    std::string hundred = R"({"match":"any","rules":[)";
    for (int g = 0; g < 10; ++g) {
        hundred += std::string(g ? "," : "") + R"({"match":"all","rules":[)";
        for (int r = 0; r < 10; ++r)
            hundred += std::string(r ? "," : "") + R"({"field":"title","op":"contains","value":"w)" +
                       std::to_string(g * 10 + r) + "\"}";
        hundred += "]}";
    }
    hundred += "]}";
    const auto hundred_rules = smart::parse_smart_rules(hundred);
    constexpr int kCompiles = 2000;
    const double compile_ms = tavrelo::bench::best_of(runs, [&] {
        for (int i = 0; i < kCompiles; ++i) (void)smart::compile_smart_rules(hundred_rules);
    });
    std::printf("%-44s %9.1f us  (target <= 100 us)%s\n", "compiling 100 rules", compile_ms * 1000 / kCompiles,
                compile_ms * 1000 / kCompiles > 100 ? "  MISSED" : "");
    pool->close();
    own.reset();
    fs::remove_all(dir);
    return failures == 0 ? 0 : 1;
}
