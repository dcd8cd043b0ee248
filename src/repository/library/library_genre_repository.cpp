/*
 * Picks album covers per genre for one library and provides the matching in-memory key. Rows come
 * back keyed by the lowered genre, so a caller has to pass its own genre names through genre_key
 * before matching them.
 */
#include "repository/library/library_genre_repository.hpp"

#include "helper/database/sqlite.hpp"
#include "helper/string/ascii.hpp"

namespace tavrelo::repository::library {

namespace db = helper::database;

namespace {

// `second` names the result column for the pair's second half; the first is read from the alias
// `k`, which the SQL must supply.
std::vector<std::pair<std::string, std::string>> key_pairs(db::Pool& pool, std::string_view sql,
                                                           std::int64_t library_id, std::string_view second) {
    std::vector<std::pair<std::string, std::string>> out;
    auto conn = pool.acquire();
    conn->for_each(sql, db::params(library_id), [&](const db::Row& row) {
        out.emplace_back(row.get_text("k"), row.get_text(second));
        return true;
    });
    return out;
}

}  // namespace

// Grouping comes before ranking, so a repeated cover uses one place. Covers a, b, a at rowids 3,
// 5, 9 rank a first and b second.
std::vector<std::pair<std::string, std::string>> list_genre_covers(db::Pool& pool, std::int64_t library_id) {
    constexpr std::string_view sql =
        "SELECT k, cover_url FROM (\n"
        "  SELECT k, cover_url, ROW_NUMBER() OVER (PARTITION BY k ORDER BY premier) AS rang FROM (\n"
        "    SELECT LOWER(genre) AS k, cover_url, MIN(rowid) AS premier FROM library_albums\n"
        "    WHERE library_id = ? AND genre IS NOT NULL AND cover_url IS NOT NULL AND cover_url <> ''\n"
        "    GROUP BY LOWER(genre), cover_url\n"
        "  )\n"
        ") WHERE rang <= 4 ORDER BY k, rang";
    return key_pairs(pool, sql, library_id, "cover_url");
}

std::string genre_key(std::string_view name) { return helper::string::ascii_lower(name); }

}  // namespace tavrelo::repository::library
