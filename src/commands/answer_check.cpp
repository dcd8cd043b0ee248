/*
 * Compares a JSON value with a declared type and answers nothing when it fits, or a French text
 * giving the path of a departure and its reason. Two notations meet here: `check_declared` reads
 * the page's ("Name[] | null"), and once a record is reached `check_field_type` reads that of the
 * record descriptions ("opt list of text"). Both recurse through the value, carrying the path
 * walked so far. The descriptions are parsed once, on first use, and shared by every later check.
 */
#include "commands/answer_check.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <map>
#include <set>
#include <vector>

#include "entity/records.hpp"

namespace tavrelo::commands {

namespace {

// `type` is in the notation of the descriptions. `may_be_left_out` concerns the key alone: a field
// of type "opt text" without it must still be present, though it may be null.
struct Field {
    std::string key;
    std::string type;
    bool may_be_left_out = false;
};

// One record gathered from its description rows. For a tagged one only `tag_key` and
// `alternatives` are consulted; the fields checked are those of the record the tag leads to.
struct Described {
    bool outward = false;  // written as JSON: the page has its fields
    bool tagged = false;   // a tagged variant: an alternative by its tag
    std::vector<Field> fields;
    std::string tag_key;
    std::map<std::string, std::string, std::less<>> alternatives;  // tag → record
};

using Records = std::map<std::string, Described, std::less<>>;

// Empty pieces are kept, so that cells stay at their column: "a\t\tb" gives "a", "" and "b", and
// an empty line gives one empty piece. The pieces are views into `line`, whose text must outlive
// them.
std::vector<std::string_view> split(std::string_view line, char by) {
    std::vector<std::string_view> out;
    for (std::size_t at = 0;;) {
        std::size_t end = line.find(by, at);
        out.push_back(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) return out;
        at = end + 1;
    }
}

// The descriptions read as web/tools/command_types.mjs reads them.
const Records& records() {
    // Initialising a function's static runs once even when threads race for it, which matters as
    // events may be checked from several threads. The map owns copies of its strings because
    // `text` is gone when the lambda returns.
    static const Records parsed = [] {
        Records out;
        const std::string text = entity::describe_records();
        bool header = true;
        for (std::string_view line : split(text, '\n')) {
            if (header || line.empty()) {
                header = false;
                continue;
            }
            auto cells = split(line, '\t');
            // Cells 0, 1, 3 and 5 are read unconditionally: record, forms, key and type. Cell 6,
            // the notes, may be missing. A shorter row is dropped before it can create an entry in
            // the map.
            if (cells.size() < 6) continue;
            // Each row describes one field, so the rows of a record add to the same entry.
            Described& d = out[std::string(cells[0])];
            for (std::string_view form : split(cells[1], ','))
                if (form == "json_out") d.outward = true;
            std::string_view notes = cells.size() > 6 ? cells[6] : "-";
            // The notes of a tag row list the alternatives as "tag=Record" words: "a=X b=Y" maps a
            // to X and b to Y, and a word without '=' is passed over. The tag is not stored as a
            // field; `check_tagged` checks it and `check_fields` admits its key.
            if (cells[5] == "tag" || cells[5] == "type") {
                d.tagged = true;
                d.tag_key = std::string(cells[3]);
                for (std::string_view alternative : split(notes, ' ')) {
                    const std::size_t eq = alternative.find('=');
                    if (eq != std::string_view::npos)
                        d.alternatives.emplace(alternative.substr(0, eq), alternative.substr(eq + 1));
                }
                continue;
            }
            bool left_out = notes.find("may_be_absent") != std::string_view::npos ||
                            notes.find("omit_when_absent") != std::string_view::npos;
            d.fields.push_back(Field{std::string(cells[3]), std::string(cells[5]), left_out});
        }
        return out;
    }();
    return parsed;
}

// Keeps reasons short: a text of 60 bytes stays whole, one of 61 becomes its first 57 and "...".
std::string shown(const Json& v) {
    std::string text = boost::json::serialize(v);
    return text.size() > 60 ? text.substr(0, 57) + "..." : text;
}

// An empty path stands for the whole answer and is shown as "réponse". With path "a.b", wanted
// "texte" and the value 3, the result is "a.b: texte attendu, 3 reçu". The "one of" branch of
// `check_field_type` relies on the path being followed by ": ".
std::optional<std::string> wrong(std::string_view at, std::string_view wanted, const Json& got) {
    return std::string(at.empty() ? "réponse" : at) + ": " + std::string(wanted) + " attendu, " + shown(got) + " reçu";
}

std::string member_path(const std::string& at, std::string_view key) {
    return at.empty() ? std::string(key) : at + "." + std::string(key);
}

std::optional<std::string> check_field_type(std::string_view type, const Json& v, const std::string& at);
std::vector<std::string_view> top_level_parts(std::string_view declared, std::string_view separator);

std::optional<std::string> check_fields(const Described& d, std::string_view name, const boost::json::object& obj,
                                        const std::string& at, std::string_view tag_key);

// A tagged variant's value: its tag names the alternative, whose fields stand
// beside it. An alternative without fields has no description of its own.
std::optional<std::string> check_tagged(const Described& d, std::string_view name, const boost::json::object& obj,
                                        const std::string& at) {
    // The tag must be present, be a text and name a known alternative before any other field is
    // looked at, since it decides which fields are expected.
    const Json* tag = obj.if_contains(d.tag_key);
    const std::string here = member_path(at, d.tag_key);
    if (tag == nullptr) return here + ": absent de la réponse";
    if (!tag->is_string()) return wrong(here, "texte", *tag);
    auto alternative = d.alternatives.find(std::string_view(tag->get_string()));
    if (alternative == d.alternatives.end())
        return here + ": " + shown(*tag) + " n'est pas une forme de " + std::string(name);
    // Stands in for an alternative that has no description: with no fields known, a key other than
    // the tag is refused.
    static const Described kNoFields{.outward = true};
    const Records& all = records();
    auto described = all.find(alternative->second);
    return check_fields(described == all.end() ? kNoFields : described->second, alternative->second, obj, at,
                        d.tag_key);
}

// The outward test comes first, so a record the page has no fields for accepts a value of any
// kind, even one that is not an object.
std::optional<std::string> check_record(const Described& d, std::string_view name, const Json& v,
                                        const std::string& at) {
    if (!d.outward) return std::nullopt;  // the page's `unknown`
    if (!v.is_object()) return wrong(at, name, v);
    if (d.tagged) return check_tagged(d, name, v.get_object(), at);
    return check_fields(d, name, v.get_object(), at, {});
}

// Described fields are checked first, then undescribed keys. With fields id and name, {"id": 1,
// "nom": "x"} is reported as "name: absent de la réponse", not as the unknown key "nom". `tag_key`
// is empty for a plain record; otherwise it is a key already checked by the caller.
std::optional<std::string> check_fields(const Described& d, std::string_view name, const boost::json::object& obj,
                                        const std::string& at, std::string_view tag_key) {
    std::set<std::string_view> known;
    if (!tag_key.empty()) known.insert(tag_key);
    for (const Field& f : d.fields) {
        known.insert(f.key);
        const Json* member = obj.if_contains(f.key);
        std::string here = member_path(at, f.key);
        if (member == nullptr) {
            // Leaving the key out is all this permits: when it is present its value must still fit
            // the type, and null fits only where the type allows it.
            if (f.may_be_left_out) continue;
            return here + ": absent de la réponse";
        }
        if (auto why = check_field_type(f.type, *member, here)) return why;
    }
    for (const auto& kv : obj)
        if (!known.contains(std::string_view(kv.key())))
            return member_path(at, kv.key()) + ": clé que " + std::string(name) + " ne décrit pas";
    return std::nullopt;
}

// A field's type as the descriptions write it ("opt list of text").
std::optional<std::string> check_field_type(std::string_view type, const Json& v, const std::string& at) {
    // Prefixes are peeled from the left, so their order has meaning: "opt list of text" allows
    // null for the whole list, "list of opt text" allows null items.
    if (type.starts_with("opt ")) return v.is_null() ? std::nullopt : check_field_type(type.substr(4), v, at);
    if (type.starts_with("list of ")) {
        if (!v.is_array()) return wrong(at, "liste", v);
        std::size_t i = 0;
        for (const Json& item : v.get_array())
            if (auto why = check_field_type(type.substr(8), item, at + "[" + std::to_string(i++) + "]")) return why;
        return std::nullopt;
    }
    // Has to be tested before the names below, where an unrecognised type is taken for an
    // enumeration and a string is demanded.
    if (type == "pair of text") {
        if (!v.is_array() || v.get_array().size() != 2 || !v.get_array()[0].is_string() ||
            !v.get_array()[1].is_string())
            return wrong(at, "paire de textes", v);
        return std::nullopt;
    }
    constexpr std::string_view kOneOf = "one of ";
    if (type.starts_with(kOneOf)) {
        // An untagged choice: the value fits when one form does. Else the
        // reason given is that of the first form the value got into (one
        // that departs below `at`), so that a rule's wrong field is named
        // rather than "SmartRuleGroup attendu".
        std::optional<std::string> first;
        // Reasons about `at` itself start with `here`; those about something inside it have a
        // longer path. For `at` "rule", "rule: X attendu" is shallow, while "rule.value: texte
        // attendu" shows that the form matched as an object and is the one kept.
        std::optional<std::string> deeper;
        const std::string here = (at.empty() ? std::string("réponse") : at) + ": ";
        for (std::string_view form : top_level_parts(type.substr(kOneOf.size()), " or ")) {
            auto why = check_field_type(form, v, at);
            if (!why) return std::nullopt;
            if (!first) first = why;
            if (!deeper && !why->starts_with(here)) deeper = why;
        }
        return deeper ? deeper : first;
    }
    constexpr std::string_view kMap = "map of text to ";
    // Keys are free and only the values are checked; the key joins the path, so a wrong value can
    // be found.
    if (type.starts_with(kMap)) {
        if (!v.is_object()) return wrong(at, "objet", v);
        for (const auto& kv : v.get_object())
            if (auto why = check_field_type(type.substr(kMap.size()), kv.value(), member_path(at, kv.key()))) return why;
        return std::nullopt;
    }
    if (type == "text" || type == "timestamp") return v.is_string() ? std::nullopt : wrong(at, "texte", v);
    if (type == "bool") return v.is_bool() ? std::nullopt : wrong(at, "booléen", v);
    // Width and sign are not compared, as the page has a single number type: 300 fits "int8" here.
    static const std::set<std::string_view> kNumbers = {"int8",   "int16",  "int32",  "int64", "uint8",
                                                         "uint16", "uint32", "uint64", "real",  "real32"};
    if (kNumbers.contains(type)) return v.is_number() ? std::nullopt : wrong(at, "nombre", v);
    // Records are looked up before falling back to an enumeration. A name found nowhere is thus
    // held to be an enumeration and needs a string, unlike in `check_declared`, which reports it.
    const Records& all = records();
    if (auto it = all.find(type); it != all.end()) return check_record(it->second, type, v, at);
    // An enumeration: the back end writes its value's name.
    return v.is_string() ? std::nullopt : wrong(at, "texte", v);
}

std::optional<std::string> check_declared(std::string_view declared, const Json& v, const std::string& at);

// An answer of several forms ("ScanCounts | TrackDetails[]", "Profil | null")
// fits when one of them does. When none does, the reason given is that of
// the form the value was plainly meant as (a list for "X[]", null for
// "null", an object for a record), so that a departing field is named rather
// than "liste attendu"; a form naming an unknown record is said first.
std::optional<std::string> check_alternatives(const std::vector<std::string_view>& forms, const Json& v,
                                              const std::string& at) {
    std::optional<std::string> meant;
    std::optional<std::string> first;
    for (std::string_view form : forms) {
        auto why = check_declared(form, v, at);
        if (!why) return std::nullopt;
        // Returned at once, even if a later form would fit: for "X | null" with X undescribed, a
        // null value still gets this reason. The words searched for are those `check_declared`
        // writes and must change together with them.
        if (why->find("enregistrement inconnu") != std::string::npos) return why;
        // For "ScanCounts | TrackDetails[]" and an array, only the second form is of the same
        // kind, so its reason wins. A null given to "A | B" is the kind of neither, and the first
        // form's reason is used.
        const bool list_form = form.ends_with("[]") || form.starts_with('[');
        const bool same_kind = form == "null" ? v.is_null() : list_form == v.is_array() && !v.is_null();
        if (same_kind && !meant) meant = why;
        if (!first) first = why;
    }
    return meant ? meant : first;
}

// `declared` cut at each `separator` outside brackets ("[A, B] | null" cut at
// " | " is "[A, B]" and "null").
std::vector<std::string_view> top_level_parts(std::string_view declared, std::string_view separator) {
    // There is always at least one part: a text without the separator comes back whole. The
    // different brackets share one depth count.
    std::vector<std::string_view> out;
    int depth = 0;
    std::size_t from = 0;
    for (std::size_t at = 0; at < declared.size(); ++at) {
        const char c = declared[at];
        if (c == '[' || c == '<' || c == '(') ++depth;
        else if (c == ']' || c == '>' || c == ')') --depth;
        else if (depth == 0 && declared.substr(at).starts_with(separator)) {
            out.push_back(declared.substr(from, at - from));
            from = at + separator.size();
            // The loop's own increment then lands on `from`. In "[A, B] | null" the separator is
            // found at 6, so `from` becomes 9 and the scan goes on at the "n" of "null".
            at = from - 1;
        }
    }
    out.push_back(declared.substr(from));
    return out;
}

// Whether the bracket opening `declared` closes at its last character.
bool closes_at_end(std::string_view declared) {
    int depth = 0;
    for (std::size_t at = 0; at < declared.size(); ++at) {
        const char c = declared[at];
        if (c == '[' || c == '<' || c == '(') ++depth;
        else if ((c == ']' || c == '>' || c == ')') && --depth == 0) return at + 1 == declared.size();
    }
    return false;
}

// A declaration as the page writes it: "Name", "Name[]", "Name | null",
// "A | B[]", "[number, boolean][]" (lists of two), "Record<string, string[]>".
std::optional<std::string> check_declared(std::string_view declared, const Json& v, const std::string& at) {
    // Alternatives are cut before the "[]" suffix is looked at, because the suffix belongs to its
    // own form: "A | B[]" is an A or a list of B, not a list of either.
    if (auto forms = top_level_parts(declared, " | "); forms.size() > 1) return check_alternatives(forms, v, at);
    if (declared.starts_with('[') && closes_at_end(declared)) {
        const auto items = top_level_parts(declared.substr(1, declared.size() - 2), ", ");
        if (!v.is_array() || v.get_array().size() != items.size())
            return wrong(at, "liste de " + std::to_string(items.size()), v);
        for (std::size_t i = 0; i < items.size(); ++i)
            if (auto why = check_declared(items[i], v.get_array()[i], at + "[" + std::to_string(i) + "]")) return why;
        return std::nullopt;
    }
    constexpr std::string_view kMap = "Record<string, ";
    // The check starts at the '<', so "Record<string, X>[]" is left to the list branch below.
    if (declared.starts_with(kMap) && closes_at_end(declared.substr(6))) {
        if (!v.is_object()) return wrong(at, "objet", v);
        // Takes what lies between the prefix and the closing '>': "Record<string, string[]>" has
        // 24 characters, less 15 and 1 leaves the 8 of "string[]".
        const std::string_view item = declared.substr(kMap.size(), declared.size() - kMap.size() - 1);
        for (const auto& kv : v.get_object())
            if (auto why = check_declared(item, kv.value(), member_path(at, kv.key()))) return why;
        return std::nullopt;
    }
    // One suffix is peeled per call, from the right: "string[][]" is a list whose items are
    // checked as "string[]".
    if (declared.ends_with("[]")) {
        if (!v.is_array()) return wrong(at, "liste", v);
        std::size_t i = 0;
        for (const Json& item : v.get_array())
            if (auto why = check_declared(declared.substr(0, declared.size() - 2), item, at + "[" + std::to_string(i++) + "]"))
                return why;
        return std::nullopt;
    }
    if (declared == "null") return v.is_null() ? std::nullopt : wrong(at, "null", v);
    if (declared == "boolean") return v.is_bool() ? std::nullopt : wrong(at, "booléen", v);
    if (declared == "number") return v.is_number() ? std::nullopt : wrong(at, "nombre", v);
    if (declared == "string") return v.is_string() ? std::nullopt : wrong(at, "texte", v);
    const Records& all = records();
    auto it = all.find(declared);
    if (it == all.end()) return "réponse déclarée d'un enregistrement inconnu : " + std::string(declared);
    return check_record(it->second, declared, v, at);
}

}  // namespace

// An empty declaration means that there is nothing to hold the value to, so it passes.
std::optional<std::string> answer_mismatch(std::string_view declared, const Json& value) {
    if (declared.empty()) return std::nullopt;
    return check_declared(declared, value, "");
}

// A failed answer carries an error text instead of the declared type and is not compared. A raw
// answer is JSON text already written out, so it is parsed first; the error code turns unreadable
// JSON into a reason rather than an exception.
std::optional<std::string> answer_mismatch(std::string_view declared, const Answer& answer) {
    if (declared.empty() || !answer.ok) return std::nullopt;
    if (!answer.raw) return answer_mismatch(declared, answer.value);
    boost::system::error_code parsed;
    const Json value = boost::json::parse(std::string_view(*answer.raw), parsed);
    if (parsed) return "JSON illisible : " + parsed.message();
    return answer_mismatch(declared, value);
}

}  // namespace tavrelo::commands
