#pragma once
// Reading and writing the JSON form of smart-playlist rules, resolving a
// field key into its SQL expression, and the vocabulary the page shows.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "entity/smart_rules.hpp"

namespace tavrelo::repository::smart_playlist {

// A French (compiler, engine) or reader message, shown to the user as is.
class RuleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The stored text of a `rules` column; throws RuleError with the reader's
// message (syntax errors, missing or repeated keys, wrong types).
entity::SmartRules parse_smart_rules(std::string_view text);
// The same from a parsed command argument (repeated keys marked by the
// record parser).
entity::SmartRules smart_rules_from_json(const boost::json::value& value);
// Compact JSON: {"match","rules","limit"}, a rule as {"field","op","value"}.
std::string write_smart_rules(const entity::SmartRules& rules);

// A field expression and the parameter bound at each of its occurrences
// (only the tag forms have one).
struct ResolvedField {
    std::string sql;
    std::optional<std::string> param;
    entity::RuleFieldKind kind;
};
std::optional<ResolvedField> resolve_rule_field(std::string_view key);

// The answer of get_rule_vocabulary as compact JSON text.
std::string rule_vocabulary_json();

}  // namespace tavrelo::repository::smart_playlist
