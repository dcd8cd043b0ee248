#pragma once
// The rule tree of a smart playlist (stored as JSON in `playlists.rules`)
// and the fixed field table of the rule vocabulary. The tree's JSON form is
// an untagged one (a node is a group when it reads as one, else a rule; the
// root group's keys stand beside "limit"), which the record framework does
// not describe: repository/smart_playlist/rules reads and writes it.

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
