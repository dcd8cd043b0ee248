/*
 * Instantiates the profile and playlist codecs and holds the fixed vocabulary of smart-playlist
 * rule operators. One table defines the operators, and four key lists say which of them a field
 * kind offers. rule_operators_for resolves such a list through find_rule_operator, so the table
 * and the lists must agree.
 */
#include "entity/profile.hpp"

#include <array>

#include "entity/record/codec.hpp"

namespace tavrelo::entity {

TAVRELO_RECORD_CODEC(Profil)
TAVRELO_RECORD_CODEC(CreateProfilPayload)
TAVRELO_RECORD_CODEC(UpdateProfilPayload)
TAVRELO_RECORD_CODEC(Playlist)
TAVRELO_RECORD_CODEC(PlaylistTrack)
TAVRELO_RECORD_CODEC(RuleOperator)
TAVRELO_RECORD_CODEC(RuleFieldView)
TAVRELO_RECORD_CODEC(RuleVocabulary)
TAVRELO_ENUM_CODEC(ProfilRole)

namespace {

// The views point at string literals, so copies of an entry and pointers into the table stay valid
// for the whole run.
constexpr std::array<RuleOperator, 22> kOperators{{
    {"contains", "contient", 1},
    {"not_contains", "ne contient pas", 1},
    {"is", "est", 1},
    {"is_not", "n'est pas", 1},
    {"starts_with", "commence par", 1},
    {"ends_with", "finit par", 1},
    {"is_empty", "est vide", 0},
    {"is_not_empty", "n'est pas vide", 0},
    {"eq", "égal à", 1},
    {"neq", "différent de", 1},
    {"gt", "supérieur à", 1},
    {"gte", "au moins", 1},
    {"lt", "inférieur à", 1},
    {"lte", "au plus", 1},
    {"between", "entre", 2},
    {"before", "avant le", 1},
    {"after", "après le", 1},
    {"in_last", "dans les N derniers jours", 1},
    {"not_in_last", "pas depuis N jours", 1},
    {"is_true", "est vrai", 0},
    {"is_false", "est faux", 0},
    {"in_top_played", "parmi les N plus écoutés", 1},
}};

// A key listed here or in the three lists below must exist in kOperators, because
// rule_operators_for dereferences the lookup without a null test.
constexpr std::array<std::string_view, 9> kText{"contains",    "not_contains", "is",           "is_not",       "starts_with",
                                                "ends_with",   "is_empty",     "is_not_empty", "in_top_played"};
constexpr std::array<std::string_view, 9> kNumber{"eq", "neq", "gt", "gte", "lt", "lte", "between", "is_empty",
                                                  "is_not_empty"};
constexpr std::array<std::string_view, 6> kDate{"before", "after", "in_last", "not_in_last", "is_empty",
                                                "is_not_empty"};
constexpr std::array<std::string_view, 2> kBool{"is_true", "is_false"};

}  // namespace

std::span<const RuleOperator> rule_operators() { return kOperators; }

const RuleOperator* find_rule_operator(std::string_view key) {
    for (const auto& op : kOperators)
        if (op.key == key) return &op;
    return nullptr;
}

std::vector<RuleOperator> rule_operators_for(RuleFieldKind kind) {
    // Stays empty for a value outside the four kinds, which then yields an empty result.
    std::span<const std::string_view> keys;
    switch (kind) {
        case RuleFieldKind::Text: keys = kText; break;
        case RuleFieldKind::Number: keys = kNumber; break;
        case RuleFieldKind::Date: keys = kDate; break;
        case RuleFieldKind::Bool: keys = kBool; break;
    }
    std::vector<RuleOperator> out;
    out.reserve(keys.size());
    // The list's order is kept, not the table's: Text ends with in_top_played, after is_not_empty.
    for (std::string_view k : keys) out.push_back(*find_rule_operator(k));
    return out;
}

}  // namespace tavrelo::entity
