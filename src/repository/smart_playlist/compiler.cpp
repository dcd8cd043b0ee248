#include "repository/smart_playlist/compiler.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "helper/string/unicode.hpp"

namespace tavrelo::repository::smart_playlist {

using entity::Rule;
using entity::RuleGroup;
using entity::RuleNode;
using entity::RuleValue;

namespace {

// Operator indices in vocabulary order.
enum Op : std::uint8_t {
    Contains, NotContains, Is, IsNot, StartsWith, EndsWith, IsEmpty, IsNotEmpty, Eq, Neq, Gt, Gte, Lt, Lte,
    Between, Before, After, InLast, NotInLast, IsTrue, IsFalse, InTopPlayed
};

std::string label(std::uint8_t op) { return std::string(entity::rule_operators()[op].label); }

// The field's parameter goes in once per occurrence of its expression.
struct FieldText {
    const ResolvedField& field;
    std::vector<SqlParam>& params;
    const std::string& operator()() const {
        if (field.param) params.emplace_back(*field.param);
        return field.sql;
    }
};

std::string text_condition(const Rule& rule, const FieldText& e, std::vector<SqlParam>& params) {
    // The value is read before the field's parameter is bound so that a
    // refused value leaves nothing half-appended.
    const std::string escaped = escape_like_pattern(rule_value_as_text(rule.value, rule.op));
    std::string pattern;
    switch (rule.op) {
        case Contains:
        case NotContains: pattern = "%" + escaped + "%"; break;
        case StartsWith: pattern = escaped + "%"; break;
        case EndsWith: pattern = "%" + escaped; break;
        default: pattern = escaped; break;
    }
    std::string sql = std::string(kLowerFunction) + "(COALESCE(" + e() + ", '')) ";
    if (rule.op == NotContains || rule.op == IsNot) sql += "NOT ";
    sql += "LIKE ? ESCAPE '\\'";
    params.emplace_back(helper::string::to_lower_full(pattern));
    return sql;
}

// The year of a value that is four digits alone ("2026", " 2026 ", or the
// number 2026 as the page may send it).
std::optional<int> bare_rule_year(std::string_view value) {
    std::string_view v = helper::string::trim_white_space(value);
    if (const auto dot = v.find('.'); dot != std::string_view::npos &&
                                      v.find_first_not_of('0', dot + 1) == std::string_view::npos)
        v = v.substr(0, dot);
    if (v.size() != 4 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoi(std::string(v));
}

// The join a ranking's own scan of the tracks needs: the tracks and their
// files (a track without its file row is in no smart playlist), and of the
// LEFT JOINs of kTrackJoin only those whose table `field_sql` reads. A LEFT
// JOIN on its table's key neither adds nor drops a track, so leaving the
// others out ranks the same values; each one left saved a look-up per
// track of the whole library.
std::string ranking_join(std::string_view field_sql) {
    constexpr std::string_view kLeft = "\n    LEFT JOIN ";
    const std::string_view all = kTrackJoin;
    std::size_t at = all.find(kLeft);
    std::string out(all.substr(0, at));
    const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
    const auto reads = [&](std::string_view alias) {
        const std::string dotted = std::string(alias) + ".";
        for (std::size_t hit = field_sql.find(dotted); hit != std::string_view::npos;
             hit = field_sql.find(dotted, hit + 1))
            if (hit == 0 || !word(field_sql[hit - 1])) return true;
        return false;
    };
    while (at != std::string_view::npos) {
        const std::size_t next = all.find(kLeft, at + kLeft.size());
        const std::string_view line = all.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
        // "LEFT JOIN <table> <alias> ON …"
        std::string_view rest = line.substr(kLeft.size());
        rest = rest.substr(rest.find(' ') + 1);
        if (reads(rest.substr(0, rest.find(' ')))) out += line;
        at = next;
    }
    return out;
}

// The fields a ranking can sum per row of their own table first: the value
// of a joined table's row, keyed by one column of the track. The tracks'
// plays are summed per key from an index that holds both (one grouping of
// integers, no look-up per track), and only then are the keys' values read
// and their sums added per value, which ranks what grouping every track by
// its value ranks. A value shared by two rows (two albums of one title) is
// one value in both.
struct KeyedRankingField {
    std::string_view field_sql;
    std::string_view table;
    std::string_view alias;
    std::string_view track_key;
};
constexpr KeyedRankingField kKeyedRankingFields[] = {
    {"a.name", "artists", "a", "artist_id"},
    {"la.title", "library_albums", "la", "library_album_id"},
};

const KeyedRankingField* keyed_ranking_field(std::string_view field_sql) {
    for (const KeyedRankingField& f : kKeyedRankingFields)
        if (f.field_sql == field_sql) return &f;
    return nullptr;
}

// The values of the first LIMIT ? ranks, most played first. The tracks are
// those with a file row, as every smart playlist's. Equal sums go by value,
// the greater first: the order the grouping then the sort of the plain
// ranking gave them, which the rank at the cut depends on. "+" keeps the
// key's own index (one look-up per track for its plays) out of the
// grouping's plan.
std::string keyed_ranking(const KeyedRankingField& f) {
    const std::string key = "lt." + std::string(f.track_key);
    const std::string_view head = kTrackJoin.substr(0, kTrackJoin.find("\n    LEFT JOIN "));
    return "SELECT v FROM (SELECT " + std::string(f.field_sql) + " AS v, SUM(x.s) AS ecoutes FROM (SELECT " + key +
           " AS k, SUM(COALESCE(lt.play_count, 0)) AS s " + std::string(head) + " GROUP BY +" + key + ") x" +
           " INNER JOIN " + std::string(f.table) + " " + std::string(f.alias) + " ON " + std::string(f.alias) +
           ".id = x.k GROUP BY v HAVING v IS NOT NULL AND TRIM(CAST(v AS TEXT)) <> ''" +
           " ORDER BY ecoutes DESC, v DESC LIMIT ?)";
}

}  // namespace

std::string escape_like_pattern(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\' || c == '%' || c == '_') out += '\\';
        out += c;
    }
    return out;
}

std::string rule_value_as_text(const std::optional<RuleValue>& value, std::uint8_t op) {
    if (value) {
        if (const auto* text = std::get_if<std::string>(&*value)) return *text;
        if (const auto* number = std::get_if<double>(&*value)) {
            char buf[512];
            auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *number, std::chars_format::fixed);
            if (ec == std::errc{}) return std::string(buf, end);
        }
    }
    throw RuleError("L'opérateur « " + label(op) + " » attend une valeur.");
}

double rule_value_as_number(const std::optional<RuleValue>& value, std::uint8_t op) {
    if (value) {
        if (const auto* number = std::get_if<double>(&*value)) return *number;
        if (const auto* text = std::get_if<std::string>(&*value)) {
            std::string s(helper::string::trim_white_space(*text));
            std::replace(s.begin(), s.end(), ',', '.');
            std::string_view digits = s;
            if (digits.starts_with('+')) digits.remove_prefix(1);
            double out = 0;
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
            if (ec == std::errc{} && end == digits.data() + digits.size() && !digits.empty()) return out;
            throw RuleError("« " + *text + " » n'est pas un nombre.");
        }
    }
    throw RuleError("L'opérateur « " + label(op) + " » attend un nombre.");
}

std::size_t count_rule_leaves(const RuleGroup& group) {
    std::size_t n = 0;
    for (const RuleNode& node : group.rules) {
        if (const auto* sub = std::get_if<std::unique_ptr<RuleGroup>>(&node)) n += count_rule_leaves(**sub);
        else ++n;
    }
    return n;
}

std::string compile_rule_condition(const Rule& rule, std::vector<SqlParam>& params, std::size_t /*depth*/, RuleUse use) {
    const std::optional<ResolvedField> field = resolve_rule_field(rule.field);
    if (!field) throw RuleError("Champ inconnu : « " + rule.field + " ».");
    const FieldText e{*field, params};
    static constexpr const char* kSigns[] = {"=", "<>", ">", ">=", "<", "<="};
    switch (rule.op) {
        case Contains:
        case NotContains:
        case Is:
        case IsNot:
        case StartsWith:
        case EndsWith: return text_condition(rule, e, params);
        case IsEmpty: {
            std::string sql = "(" + e() + " IS NULL OR TRIM(CAST(";
            return sql + e() + " AS TEXT)) = '')";
        }
        case IsNotEmpty: {
            std::string sql = "(" + e() + " IS NOT NULL AND TRIM(CAST(";
            return sql + e() + " AS TEXT)) <> '')";
        }
        case Eq:
        case Neq:
        case Gt:
        case Gte:
        case Lt:
        case Lte: {
            const double n = rule_value_as_number(rule.value, rule.op);
            std::string sql = "CAST(" + e() + " AS REAL) " + kSigns[rule.op - Eq] + " ?";
            params.emplace_back(n);
            return sql;
        }
        case Between: {
            const auto* range = rule.value ? std::get_if<std::pair<double, double>>(&*rule.value) : nullptr;
            if (range == nullptr) throw RuleError("L'opérateur « entre » attend deux valeurs.");
            std::string sql = "CAST(" + e() + " AS REAL) BETWEEN ? AND ?";
            params.emplace_back(std::min(range->first, range->second));
            params.emplace_back(std::max(range->first, range->second));
            return sql;
        }
        case Before:
        case After: {
            const std::string value = rule_value_as_text(rule.value, rule.op);
            std::string sql = "(" + e() + " IS NOT NULL AND ";
            // A bare year is that whole year: before its first day, or from
            // the first day of the next one. Bound as it stands, the column's
            // numeric affinity would turn "2026" into a number, which sorts
            // before every stored date text.
            if (const auto year = bare_rule_year(value)) {
                sql += e() + (rule.op == Before ? " < ?)" : " >= ?)");
                params.emplace_back(std::to_string(rule.op == Before ? *year : *year + 1) + "-01-01");
                return sql;
            }
            sql += e() + (rule.op == Before ? " < ?)" : " > ?)");
            params.emplace_back(value);
            return sql;
        }
        case InLast:
        case NotInLast: {
            const double days = rule_value_as_number(rule.value, rule.op);
            std::string sql = "(" + e() + (rule.op == InLast ? " IS NOT NULL AND " : " IS NULL OR ");
            sql += e() + (rule.op == InLast ? " >= " : " < ") + "datetime('now', '-' || ? || ' days'))";
            params.emplace_back(days);
            return sql;
        }
        case IsTrue: return "COALESCE(" + e() + ", 0) = 1";
        case IsFalse: return "COALESCE(" + e() + ", 0) = 0";
        case InTopPlayed: {
            const double n = rule_value_as_number(rule.value, rule.op);
            if (!(n >= 1)) throw RuleError("Le classement demande au moins un rang.");
            // A rank count is a whole number the LIMIT takes (SQLite refuses
            // a real there with a bare "datatype mismatch").
            if (n != std::floor(n) || n > static_cast<double>(kMaxTopPlayedRanks))
                throw RuleError("Le classement demande un nombre entier de rangs entre 1 et " +
                                std::to_string(kMaxTopPlayedRanks) + ".");
            if (const KeyedRankingField* keyed = keyed_ranking_field(field->sql)) {
                params.emplace_back(n);
                // A count reads the ranked rows' tracks from the key's index;
                // a list keeps the value test, whose plan gives its order.
                if (use == RuleUse::count)
                    return "lt." + std::string(keyed->track_key) + " IN (SELECT " + std::string(keyed->alias) +
                           ".id FROM " + std::string(keyed->table) + " " + std::string(keyed->alias) + " WHERE " +
                           std::string(keyed->field_sql) + " IN (" + keyed_ranking(*keyed) + "))";
                return std::string(keyed->field_sql) + " IN (" + keyed_ranking(*keyed) + ")";
            }
            std::string sql = e() + " IN (SELECT v FROM (SELECT ";
            sql += e() + " AS v, SUM(COALESCE(lt.play_count, 0)) AS ecoutes " + ranking_join(field->sql) +
                   " GROUP BY v HAVING v IS NOT NULL AND TRIM(CAST(v AS TEXT)) <> '' ORDER BY ecoutes DESC LIMIT ?))";
            params.emplace_back(n);
            return sql;
        }
        default: throw RuleError("Champ inconnu : « " + rule.field + " ».");
    }
}

std::string compile_rule_group(const RuleGroup& group, std::vector<SqlParam>& params, std::size_t depth, RuleUse use) {
    if (depth > kMaxGroupDepth)
        throw RuleError("Groupes imbriqués trop profondément (maximum " + std::to_string(kMaxGroupDepth) + ").");
    if (group.rules.empty()) return "1=1";
    const char* joiner = group.match == entity::MatchMode::All ? " AND " : " OR ";
    std::string sql = "(";
    bool first = true;
    for (const RuleNode& node : group.rules) {
        if (!first) sql += joiner;
        first = false;
        if (const auto* sub = std::get_if<std::unique_ptr<RuleGroup>>(&node))
            sql += compile_rule_group(**sub, params, depth + 1, use);
        else
            sql += compile_rule_condition(std::get<Rule>(node), params, depth, use);
    }
    return sql + ")";
}

CompiledSql compile_smart_rules(const entity::SmartRules& rules, RuleUse use) {
    const std::size_t count = count_rule_leaves(rules.root);
    if (count > kMaxRules)
        throw RuleError("Trop de règles (" + std::to_string(count) + ", maximum " + std::to_string(kMaxRules) + ").");
    CompiledSql out;
    out.sql = compile_rule_group(rules.root, out.params, 0, use);
    return out;
}

CompiledSql compile_smart_order(const entity::SmartRules& rules) {
    CompiledSql out;
    if (!rules.limit) return out;
    const entity::RuleLimit& limit = *rules.limit;
    if (limit.sort) {
        if (*limit.sort == "random") {
            out.sql = " ORDER BY RANDOM()";
        } else {
            const std::optional<ResolvedField> field = resolve_rule_field(*limit.sort);
            if (!field) throw RuleError("Champ de tri inconnu : « " + *limit.sort + " ».");
            const FieldText e{*field, out.params};
            out.sql = " ORDER BY (" + e() + " IS NULL), ";
            out.sql += e() + (limit.desc ? " DESC" : " ASC");
        }
    }
    if (limit.count && *limit.count > 0) out.sql += " LIMIT " + std::to_string(*limit.count);
    return out;
}

}  // namespace tavrelo::repository::smart_playlist
