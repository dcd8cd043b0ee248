/*
 * Turns the JSON of a rule tree into entity objects and back, throwing RuleError when a part does
 * not fit. Text is parsed first and then takes the same path as an already parsed value: the root
 * group is read, its nodes call the group reader again for nested groups, and the limit comes
 * last. Operators are held as positions in the shared operator table and written back by key.
 * Field names are not checked while reading; they are looked up separately, when a key is resolved
 * into SQL.
 */
#include "repository/smart_playlist/rules.hpp"

#include <boost/json.hpp>

#include <charconv>
#include <cmath>

#include "entity/record/json_parse.hpp"
#include "entity/record/json_writer.hpp"
#include "entity/record/record.hpp"

namespace tavrelo::repository::smart_playlist {

namespace json = boost::json;
using entity::MatchMode;
using entity::Rule;
using entity::RuleGroup;
using entity::RuleLimit;
using entity::RuleNode;
using entity::RuleValue;
using entity::SmartRules;

namespace {

// read_node compares a caught message with this text to tell a bad value from other failures, so
// the place that throws it and the place that tests it must share the constant.
constexpr std::string_view kBadValue = "data did not match any variant of untagged enum Value";

// Being noreturn, it lets a function that returns a value end with a refusal and no return after
// it.
[[noreturn]] void refuse(std::string message) { throw RuleError(std::move(message)); }

// Boost.JSON keeps the last of two equal keys; the record parser marks
// them, and a rule object given a key twice is refused here.
void refuse_repeated_keys(const json::object& o) {
    // Names the first repeated key alone: an object with "op" twice gives "duplicate field `op`".
    if (const json::array* keys = entity::record::duplicate_keys(o); keys != nullptr && !keys->empty())
        refuse("duplicate field `" + std::string(keys->at(0).as_string()) + "`");
}

// Null means that the key is absent; a key holding JSON null gives a pointer to that null, and
// callers that treat both alike test for each. The pointer leads into the object and must not
// outlive it.
const json::value* member(const json::object& o, std::string_view key) {
    auto it = o.find(key);
    return it == o.end() ? nullptr : &it->value();
}

// Words the found value for the middle of an "invalid type: ..., expected ..." message. The
// default covers the three number kinds of Boost.JSON.
std::string type_name(const json::value& v) {
    switch (v.kind()) {
        case json::kind::null: return "null";
        case json::kind::bool_: return "boolean `" + std::string(v.as_bool() ? "true" : "false") + "`";
        case json::kind::string: return "string \"" + std::string(v.as_string()) + "\"";
        case json::kind::array: return "a sequence";
        case json::kind::object: return "a map";
        default: return "a number";
    }
}

std::string read_string(const json::value& v, std::string_view what) {
    if (!v.is_string()) refuse("invalid type: " + type_name(v) + ", expected " + std::string(what));
    return std::string(v.as_string());
}

MatchMode read_match(const json::value& v) {
    const std::string text = read_string(v, "a string");
    if (text == "all") return MatchMode::All;
    if (text == "any") return MatchMode::Any;
    refuse("unknown variant `" + text + "`, expected `all` or `any`");
}

// Boost.JSON keeps numbers in three kinds: 4 is an int64, 4.0 a double, and an integer too large
// for int64 a uint64. All three are accepted as rule values.
bool is_number(const json::value& v) { return v.is_int64() || v.is_uint64() || v.is_double(); }

std::optional<RuleValue> read_value(const json::value* v) {
    // An absent value and a null one read the same, as a rule without a value. Whether the
    // operator needs one is not checked here.
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (v->is_string()) return RuleValue{std::string(v->as_string())};
    // Integers become doubles as well, so 4 is held as 4.0, and whole numbers beyond 2^53 may be
    // rounded.
    if (is_number(*v)) return RuleValue{v->to_number<double>()};
    if (v->is_array()) {
        const json::array& a = v->as_array();
        // A range is exactly two numbers: [1, 5] becomes the pair 1.0 and 5.0, while [1], [1,
        // "5"], booleans and objects fall through to the refusal. The order of the two bounds is
        // not checked.
        if (a.size() == 2 && is_number(a[0]) && is_number(a[1]))
            return RuleValue{std::pair{a[0].to_number<double>(), a[1].to_number<double>()}};
    }
    refuse(std::string(kBadValue));
}

Rule read_rule(const json::object& o) {
    refuse_repeated_keys(o);
    const json::value* field = member(o, "field");
    if (field == nullptr) refuse("missing field `field`");
    const json::value* op = member(o, "op");
    if (op == nullptr) refuse("missing field `op`");
    Rule rule;
    rule.field = read_string(*field, "a string");
    const std::string key = read_string(*op, "a string");
    const entity::RuleOperator* found = entity::find_rule_operator(key);
    if (found == nullptr) refuse("unknown variant `" + key + "`");
    // The operator is kept as its position in the table, found by subtracting the start of the
    // table from the entry's address. This needs find_rule_operator to return a pointer into that
    // same table. The position depends on the table's order, so the stored JSON carries the key
    // instead.
    rule.op = static_cast<std::uint8_t>(found - entity::rule_operators().data());
    rule.value = read_value(member(o, "value"));
    return rule;
}

RuleGroup read_group(const json::object& o, std::size_t depth);

// Reads a node as a group if it has the shape of one, else as a rule. The depth grows by one per
// nested group: nodes of the root are read at 0, those of a group inside it at 1. The bound keeps
// deep nesting from exhausting the stack.
RuleNode read_node(const json::value& v, std::size_t depth) {
    if (depth > entity::record::kMaxJsonDepth) refuse("recursion limit exceeded");
    if (v.is_object()) {
        const json::object& o = v.as_object();
        const json::value* match = member(o, "match");
        const json::value* rules = member(o, "rules");
        // Both types are checked before the group is tried, so an object whose "match" is not a
        // string or whose "rules" is not an array can still be read as a rule.
        if (match != nullptr && rules != nullptr && match->is_string() && rules->is_array()) {
            try {
                return std::make_unique<RuleGroup>(read_group(o, depth + 1));
            } catch (const RuleError&) {
                // A group that fails inside may still read as a rule below.
                if (member(o, "field") == nullptr) throw;
            }
        }
        if (member(o, "field") != nullptr && member(o, "op") != nullptr) {
            try {
                return read_rule(o);
            } catch (const RuleError& e) {
                // A bad value keeps its own message; other failures of the rule are replaced by
                // the general one. A value of true thus reports the Value message, while an
                // unknown operator reports the Node message.
                if (std::string_view(e.what()) == kBadValue) throw;
                refuse("data did not match any variant of untagged enum Node");
            }
        }
    }
    refuse("data did not match any variant of untagged enum Node");
}

// The depth given is that of the group's nodes, not of the group itself. An empty "rules" array is
// accepted and gives a group without nodes, and keys other than those read here are ignored unless
// repeated.
RuleGroup read_group(const json::object& o, std::size_t depth) {
    refuse_repeated_keys(o);
    const json::value* match = member(o, "match");
    if (match == nullptr) refuse("missing field `match`");
    const json::value* rules = member(o, "rules");
    if (rules == nullptr) refuse("missing field `rules`");
    RuleGroup group;
    group.match = read_match(*match);
    if (!rules->is_array()) refuse("invalid type: " + type_name(*rules) + ", expected a sequence");
    for (const json::value& node : rules->as_array()) group.rules.push_back(read_node(node, depth));
    return group;
}

// Absent or null means no limit at all, while an empty object gives a limit whose count and sort
// are unset.
std::optional<RuleLimit> read_limit(const json::value* v) {
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (!v->is_object()) refuse("invalid type: " + type_name(*v) + ", expected struct Limit");
    const json::object& o = v->as_object();
    refuse_repeated_keys(o);
    RuleLimit limit;
    if (const json::value* c = member(o, "count"); c != nullptr && !c->is_null()) {
        // Only an integer kind is taken: 5.0 is a double and is refused as a number of the wrong
        // type, and 9223372036854775808, one past the int64 maximum, is refused as an invalid
        // value. Zero and negative counts pass.
        if (c->is_int64()) limit.count = c->as_int64();
        else if (c->is_uint64()) refuse("invalid value: integer `" + std::to_string(c->as_uint64()) + "`, expected i64");
        else refuse("invalid type: " + type_name(*c) + ", expected i64");
    }
    if (const json::value* s = member(o, "sort"); s != nullptr && !s->is_null()) limit.sort = read_string(*s, "a string");
    // Unlike count and sort, a null here is refused: the key must be left out or hold a boolean.
    if (const json::value* d = member(o, "desc"); d != nullptr) {
        if (!d->is_bool()) refuse("invalid type: " + type_name(*d) + ", expected a boolean");
        limit.desc = d->as_bool();
    }
    return limit;
}

// Written with our JSON writer's number and string forms, not by Boost.JSON:
// its serializer prints 4.0 as "4E0", and the stored form keeps real
// numbers as "4.0".
void write_number(std::string& out, double d) { out += entity::record::format_real(d); }

void write_text(std::string& out, std::string_view text) { entity::record::append_json_string(out, text); }

void write_group(std::string& out, const RuleGroup& group);

// Expects a group pointer that is not null and an operator position inside the table, as read_node
// leaves them. A missing value is written as null, which reads back as missing, and a range of 1
// and 5 as [1.0,5.0].
void write_node(std::string& out, const RuleNode& node) {
    if (const auto* group = std::get_if<std::unique_ptr<RuleGroup>>(&node)) {
        write_group(out, **group);
        return;
    }
    const Rule& rule = std::get<Rule>(node);
    out += "{\"field\":";
    write_text(out, rule.field);
    out += ",\"op\":";
    write_text(out, entity::rule_operators()[rule.op].key);
    out += ",\"value\":";
    if (!rule.value) {
        out += "null";
    } else if (const auto* text = std::get_if<std::string>(&*rule.value)) {
        write_text(out, *text);
    } else if (const auto* number = std::get_if<double>(&*rule.value)) {
        write_number(out, *number);
    } else {
        const auto& range = std::get<std::pair<double, double>>(*rule.value);
        out += '[';
        write_number(out, range.first);
        out += ',';
        write_number(out, range.second);
        out += ']';
    }
    out += '}';
}

// Leaves out the braces so that write_smart_rules can put "limit" beside the members of the root
// in one object; write_group adds them for nested groups.
void write_group_members(std::string& out, const RuleGroup& group) {
    out += group.match == MatchMode::All ? "\"match\":\"all\",\"rules\":[" : "\"match\":\"any\",\"rules\":[";
    bool first = true;
    for (const RuleNode& node : group.rules) {
        if (!first) out += ',';
        first = false;
        write_node(out, node);
    }
    out += ']';
}

void write_group(std::string& out, const RuleGroup& group) {
    out += '{';
    write_group_members(out, group);
    out += '}';
}

}  // namespace

SmartRules smart_rules_from_json(const json::value& value) {
    if (!value.is_object()) refuse("invalid type: " + type_name(value) + ", expected struct SmartRules");
    const json::object& o = value.as_object();
    SmartRules rules;
    // The root is read from the same object as "limit", so its check for repeated keys covers a
    // repeated "limit" too, and an error in the rules is reported before one in the limit.
    rules.root = read_group(o, 0);
    rules.limit = read_limit(member(o, "limit"));
    return rules;
}

SmartRules parse_smart_rules(std::string_view text) {
    json::value parsed;
    try {
        // A parser failure is thrown again as RuleError with the same message, so callers have one
        // error type to catch for syntax and content.
        parsed = entity::record::parse_json_args(text);
    } catch (const entity::record::RecordError& e) {
        refuse(e.what());
    }
    return smart_rules_from_json(parsed);
}

// Writes every key of the limit even when unset, in a fixed order: a limit of 25 alone gives
// {"count":25,"sort":null,"desc":false}.
std::string write_smart_rules(const SmartRules& rules) {
    std::string out = "{";
    write_group_members(out, rules.root);
    out += ",\"limit\":";
    if (!rules.limit) {
        out += "null}";
        return out;
    }
    out += "{\"count\":";
    out += rules.limit->count ? std::to_string(*rules.limit->count) : std::string("null");
    out += ",\"sort\":";
    if (rules.limit->sort) write_text(out, *rules.limit->sort);
    else out += "null";
    out += rules.limit->desc ? ",\"desc\":true}}" : ",\"desc\":false}}";
    return out;
}

// A `tags` text that is not JSON (an empty text, a damaged row) reads as
// no tags: json_extract would otherwise fail the whole statement.
constexpr std::string_view kTagsJson = "CASE WHEN json_valid(lt.tags) THEN lt.tags END";

std::optional<ResolvedField> resolve_rule_field(std::string_view key) {
    constexpr std::string_view custom = "tag:custom:";
    constexpr std::string_view tag = "tag:";
    // The longer prefix must be tested first, since "tag:custom:" also begins with "tag:". The key
    // "tag:custom:Mood" binds "Mood" and takes the second element of the first pair in custom_tags
    // whose first element equals it.
    if (key.starts_with(custom))
        return ResolvedField{
            "(SELECT json_extract(je.value, '$[1]') FROM json_each(json_extract(" + std::string(kTagsJson) +
            ", '$.custom_tags')) je WHERE "
            "json_extract(je.value, '$[0]') = ? LIMIT 1)",
            std::string(key.substr(custom.size())), entity::RuleFieldKind::Text};
    // The name becomes a bound JSON path: "tag:genre" binds "$.genre". A tag key is not checked
    // against a list, so one that a track lacks reads as NULL.
    if (key.starts_with(tag))
        return ResolvedField{"json_extract(" + std::string(kTagsJson) + ", ?)", "$." + std::string(key.substr(tag.size())),
                             entity::RuleFieldKind::Text};
    // Plain fields need an exact match and bring their SQL from the table with nothing to bind; an
    // unknown key gives an empty result and leaves the error to the caller.
    for (const entity::RuleField& f : entity::rule_fields())
        if (f.key == key) return ResolvedField{std::string(f.sql), std::nullopt, f.kind};
    return std::nullopt;
}

std::string rule_vocabulary_json() {
    using K = entity::RuleFieldKind;
    // Indexed by the number of the field kind, so these names must stay in the order of the enum's
    // values; a kind added there needs a name here.
    constexpr std::string_view kind_names[] = {"text", "number", "date", "bool"};
    entity::RuleVocabulary vocabulary;
    for (const entity::RuleField& f : entity::rule_fields())
        vocabulary.fields.push_back({f.key, f.label, kind_names[static_cast<int>(f.kind)]});
    for (K kind : {K::Bool, K::Date, K::Number, K::Text})
        vocabulary.operators[std::string(kind_names[static_cast<int>(kind)])] = entity::rule_operators_for(kind);
    return entity::record::to_json_text(vocabulary);
}

}  // namespace tavrelo::repository::smart_playlist
