#pragma once
// The rule tree of a smart playlist (stored as JSON in `playlists.rules`)
// and the fixed field table of the rule vocabulary. The tree's JSON form is
// an untagged one (a node is a group when it reads as one, else a rule; the
// root group's keys stand beside "limit"), which repository/smart_playlist/rules
// reads and writes; the records below only describe it (`SmartRuleTree`).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "entity/profile.hpp"
#include "entity/record/record.hpp"

namespace tavrelo::entity {

enum class MatchMode { All, Any };

// A rule's value: a text, a number, or a range of two numbers (between).
using RuleValue = std::variant<std::string, double, std::pair<double, double>>;

struct RuleGroup;

struct Rule {
    std::string field;
    std::uint8_t op = 0;  // index into rule_operators()
    std::optional<RuleValue> value;
};

// A node is a nested group or a rule.
using RuleNode = std::variant<std::unique_ptr<RuleGroup>, Rule>;

struct RuleGroup {
    MatchMode match = MatchMode::All;
    std::vector<RuleNode> rules;
};

struct RuleLimit {
    std::optional<std::int64_t> count;
    std::optional<std::string> sort;  // a field key or "random"
    bool desc = false;
};

struct SmartRules {
    RuleGroup root;
    std::optional<RuleLimit> limit;
};

// The tree's JSON form as the page reads it (get_smart_playlist_rules),
// described for the page's types and the answer check; written by
// repository/smart_playlist/rules, not by these records. A rule's value is
// null, a text, a number, or a range of two numbers.
struct SmartRule {
    std::string field;
    std::string op;
    std::optional<std::variant<std::string, double, std::vector<double>>> value;
};
BOOST_DESCRIBE_STRUCT(SmartRule, (), (field, op, value))
TAVRELO_RECORD(SmartRule)

struct SmartRuleGroup {
    std::string match;  // "all" or "any"
    std::vector<std::variant<SmartRule, SmartRuleGroup>> rules;
};
BOOST_DESCRIBE_STRUCT(SmartRuleGroup, (), (match, rules))
TAVRELO_RECORD(SmartRuleGroup)

struct SmartRuleLimit {
    std::optional<std::int64_t> count;
    std::optional<std::string> sort;
    bool desc = false;
};
BOOST_DESCRIBE_STRUCT(SmartRuleLimit, (), (count, sort, desc))
TAVRELO_RECORD(SmartRuleLimit)

// The root group's keys beside the limit.
struct SmartRuleTree {
    std::string match;
    std::vector<std::variant<SmartRule, SmartRuleGroup>> rules;
    std::optional<SmartRuleLimit> limit;
};
BOOST_DESCRIBE_STRUCT(SmartRuleTree, (), (match, rules, limit))
TAVRELO_RECORD(SmartRuleTree)

// One row of the field table: key, French label, SQL expression over the
// track join, kind.
struct RuleField {
    std::string_view key;
    std::string_view label;
    std::string_view sql;
    RuleFieldKind kind;
};

// The 24 fields in vocabulary order.
std::span<const RuleField> rule_fields();

}  // namespace tavrelo::entity
