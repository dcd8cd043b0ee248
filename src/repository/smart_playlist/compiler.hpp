#pragma once
// Turns a rule tree into SQL text with bound values: a WHERE condition and
// an ORDER BY / LIMIT tail. User values never enter the text; only field
// expressions of the fixed table, fixed fragments and the limit integer do.
// Failures throw RuleError with the French message the page shows.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "repository/smart_playlist/rules.hpp"

namespace tavrelo::repository::smart_playlist {

inline constexpr std::size_t kMaxRules = 100;
inline constexpr std::size_t kMaxGroupDepth = 3;
// The most ranks an "in the top N played" rule may ask for.
inline constexpr std::int64_t kMaxTopPlayedRanks = 100000;

// The five-line track join every smart-playlist statement uses.
inline constexpr std::string_view kTrackJoin =
    "FROM library_tracks lt\n    INNER JOIN library_files lf ON lf.id = lt.file_id\n"
    "    LEFT JOIN library_cache lc ON lc.id = lt.cache_id\n"
    "    LEFT JOIN library_albums la ON la.id = lt.library_album_id\n"
    "    LEFT JOIN artists a ON a.id = lt.artist_id";

// The SQL function that lower-cases the column side of the text operators
// with the full Unicode mapping (SQLite's own lower() folds ASCII only).
inline constexpr std::string_view kLowerFunction = "unicode_lower";

using SqlParam = std::variant<std::string, double>;

struct CompiledSql {
    std::string sql;
    std::vector<SqlParam> params;
};

// What the condition is for: the rows of a list, whose order is the plan's,
// or a count, where a condition may take another form that selects the same
// tracks from a faster plan.
enum class RuleUse : std::uint8_t { rows, count };

CompiledSql compile_smart_rules(const entity::SmartRules& rules, RuleUse use = RuleUse::rows);
CompiledSql compile_smart_order(const entity::SmartRules& rules);
std::string compile_rule_group(const entity::RuleGroup& group, std::vector<SqlParam>& params, std::size_t depth,
                               RuleUse use = RuleUse::rows);
std::string compile_rule_condition(const entity::Rule& rule, std::vector<SqlParam>& params, std::size_t depth,
                                   RuleUse use = RuleUse::rows);
std::size_t count_rule_leaves(const entity::RuleGroup& group);
std::string rule_value_as_text(const std::optional<entity::RuleValue>& value, std::uint8_t op);
double rule_value_as_number(const std::optional<entity::RuleValue>& value, std::uint8_t op);
std::string escape_like_pattern(std::string_view text);

}  // namespace tavrelo::repository::smart_playlist
