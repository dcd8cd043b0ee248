/*
 * Parses naming patterns into a tree of literal text, fields and optional groups, and renders that
 * tree with a set of tag values. Parsing descends once per nested group and stops at the first
 * fault with a PatternError. Rendering walks the same tree and does not throw for an absent value:
 * it records the field as missing, or drops it silently inside a group. Fields hold indexes into
 * kFieldNames, and the values are read with the same indexes, so both must keep one order.
 */
#include "core/tag_pattern/pattern.hpp"

#include <algorithm>

#include "helper/string/unicode.hpp"

namespace tavrelo::core::tag_pattern {

namespace str = helper::string;

namespace {

constexpr std::string_view kUnknownFieldHead = "Champ inconnu : « ";
constexpr std::string_view kUnknownFieldTail = " ». Champs disponibles : ";

std::string available_fields() {
    std::string out;
    for (const auto name : kFieldNames) {
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

// Exact comparison: the caller trims and lower-cases the name first. Gives -1 for an unknown name.
int field_index(std::string_view name) {
    for (std::size_t i = 0; i < kFieldNames.size(); ++i)
        if (kFieldNames[i] == name) return static_cast<int>(i);
    return -1;
}

PatternField parse_field(std::string_view text) {
    if (str::trim_white_space(text).empty()) throw PatternError(PatternErrorKind::EmptyBraces, {});
    PatternField field;
    std::string_view names = text;
    // The first colon ends the names, and the width after it holds for all the alternatives:
    // "a|b:02" gives the names "a|b" and width 2. An empty width is refused; a width of 0 is
    // accepted and means no padding.
    if (const auto colon = text.find(':'); colon != std::string_view::npos) {
        names = text.substr(0, colon);
        const std::string_view width_text = text.substr(colon + 1);
        std::uint64_t width = 0;
        if (!parse_unsigned_decimal(str::trim_white_space(width_text), width) || width > kMaxWidth)
            throw PatternError(PatternErrorKind::InvalidWidth, std::string(width_text));
        field.width = width;
    }
    std::size_t start = 0;
    for (;;) {
        const auto bar = names.find('|', start);
        const std::string_view part = names.substr(start, bar == std::string_view::npos ? names.npos : bar - start);
        const std::string name = str::to_lower_full(str::trim_white_space(part));
        // Catches an empty alternative, as in "a|" or "a||b", and a width without a name, as in
        // ":2".
        if (name.empty()) throw PatternError(PatternErrorKind::EmptyBraces, {});
        const int index = field_index(name);
        if (index < 0) throw PatternError(PatternErrorKind::UnknownField, name);
        field.alternatives.push_back(static_cast<std::uint8_t>(index));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return field;
}

// Looks into nested groups too, so "[[{a}]]" counts as having a field when `a` is a known name.
bool has_field(const std::vector<PatternSegment>& segments) {
    for (const auto& s : segments) {
        if (std::holds_alternative<PatternField>(s.value)) return true;
        if (const auto* g = std::get_if<OptionalGroup>(&s.value); g && has_field(g->children)) return true;
    }
    return false;
}

// Parses from `at` until the end of the text (top level) or the "]" that
// closes the group (nested); leaves `at` after that "]".
std::vector<PatternSegment> parse_body(std::string_view text, std::size_t& at, bool nested) {
    std::vector<PatternSegment> out;
    std::string literal;
    // Ends the current run of plain characters as one segment. It must run before a field or group
    // is added, or the text would land after it.
    const auto flush = [&] {
        if (!literal.empty()) out.push_back({std::move(literal)});
        literal.clear();
    };
    while (at < text.size()) {
        const char c = text[at];
        if (c == '{') {
            // The field runs to the nearest "}", so brackets and a second "{" before it are part
            // of the field text. A "}" met outside braces is plain text.
            const auto close = text.find('}', at + 1);
            if (close == std::string_view::npos) throw PatternError(PatternErrorKind::UnclosedBrace, {});
            flush();
            out.push_back({parse_field(text.substr(at + 1, close - at - 1))});
            at = close + 1;
        } else if (c == '[') {
            flush();
            // Steps over "[" so that the nested call starts on the group's content; `at` is
            // shared, so parsing resumes after the matching "]".
            ++at;
            OptionalGroup group{parse_body(text, at, true)};
            if (!has_field(group.children)) throw PatternError(PatternErrorKind::OptionalWithoutField, {});
            out.push_back({std::move(group)});
        } else if (c == ']') {
            if (!nested) throw PatternError(PatternErrorKind::UnmatchedBracket, {});
            flush();
            ++at;
            return out;
        } else {
            literal += c;
            ++at;
        }
    }
    // The text ended inside a group; the "]" branch is the normal way out of a nested call.
    if (nested) throw PatternError(PatternErrorKind::UnclosedBracket, {});
    flush();
    return out;
}

void collect_fields(const std::vector<PatternSegment>& segments, std::vector<std::string>& out) {
    for (const auto& s : segments) {
        if (const auto* f = std::get_if<PatternField>(&s.value)) {
            for (const auto index : f->alternatives) out.emplace_back(kFieldNames[index]);
        } else if (const auto* g = std::get_if<OptionalGroup>(&s.value)) {
            collect_fields(g->children, out);
        }
    }
}

// Names all the alternatives, joined as "a|b", since none of them had a value.
std::string missing_entry(const PatternField& field) {
    std::string out;
    for (const auto index : field.alternatives) {
        if (!out.empty()) out += '|';
        out += kFieldNames[index];
    }
    return out;
}

// Padding goes through the number, so existing leading zeros are dropped first: with width 2, "7"
// and "007" both give "07", while "123" stays whole. Text that is not a plain number, such as
// "3/12", or that overflows 64 bits is copied unchanged.
void append_value(std::string& out, std::string_view value, std::uint64_t width) {
    std::uint64_t number = 0;
    if (width > 0 && parse_unsigned_decimal(value, number)) {
        const std::string digits = std::to_string(number);
        if (digits.size() < width) out.append(width - digits.size(), '0');
        out += digits;
    } else {
        out += value;
    }
}

// One field with a value is enough to keep the group. A nested group also keeps its parent,
// whatever its own fields hold: "[ - [{a}]]" with `a` empty still gives " - ".
bool group_kept(const OptionalGroup& group, const FieldValues& values) {
    for (const auto& s : group.children) {
        if (std::holds_alternative<OptionalGroup>(s.value)) return true;
        if (const auto* f = std::get_if<PatternField>(&s.value); f && !resolve_field(*f, values).empty()) return true;
    }
    return false;
}

void render_into(const std::vector<PatternSegment>& segments, const FieldValues& values, bool in_group,
                 Rendered& out) {
    for (const auto& s : segments) {
        if (const auto* text = std::get_if<std::string>(&s.value)) {
            out.text += *text;
        } else if (const auto* f = std::get_if<PatternField>(&s.value)) {
            const auto value = resolve_field(*f, values);
            if (!value.empty())
                append_value(out.text, value, f->width);
            else if (!in_group)
                out.missing.push_back(missing_entry(*f));
        } else {
            const auto& g = std::get<OptionalGroup>(s.value);
            if (group_kept(g, values)) render_into(g.children, values, true, out);
        }
    }
}

}  // namespace

// The base class is initialised first, so the message is built from `payload` before it is moved
// into the member.
PatternError::PatternError(PatternErrorKind kind, std::string payload)
    : std::runtime_error(describe_pattern_error(kind, payload)), kind_(kind), payload_(std::move(payload)) {}

std::string describe_pattern_error(PatternErrorKind kind, std::string_view payload) {
    switch (kind) {
    case PatternErrorKind::UnknownField:
        return std::string(kUnknownFieldHead) + std::string(payload) + std::string(kUnknownFieldTail) +
               available_fields();
    case PatternErrorKind::UnclosedBrace: return "Accolade ouvrante sans fermeture.";
    case PatternErrorKind::UnclosedBracket: return "Crochet ouvrant sans fermeture.";
    case PatternErrorKind::UnmatchedBracket: return "Crochet fermant sans ouverture.";
    case PatternErrorKind::EmptyBraces: return "Accolades vides : « {} ».";
    case PatternErrorKind::InvalidWidth:
        return "Complément invalide : « " + std::string(payload) + " ». Attendu un nombre, par exemple « 02 ».";
    case PatternErrorKind::OptionalWithoutField: return "Groupe optionnel sans champ : il ne disparaîtrait jamais.";
    }
    return {};
}

// Accepts one leading "+" and then digits only; `out` is left untouched on failure.
bool parse_unsigned_decimal(std::string_view text, std::uint64_t& out) noexcept {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap unnoticed. With
        // 1844674407370955161 read so far, a next digit 5 gives exactly UINT64_MAX and passes, and
        // 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

// An empty text is valid and gives a pattern without segments.
ParsedPattern parse_pattern(std::string_view text) {
    std::size_t at = 0;
    return ParsedPattern{parse_body(text, at, false)};
}

// Names come in pattern order with duplicates kept, alternatives and grouped fields included.
std::vector<std::string> pattern_fields(const ParsedPattern& pattern) {
    std::vector<std::string> out;
    collect_fields(pattern.segments, out);
    return out;
}

std::vector<std::string> check_pattern(std::string_view text) {
    auto fields = pattern_fields(parse_pattern(text));
    // std::unique removes only neighbouring duplicates, so the sort must come first; the result is
    // in byte order, not pattern order.
    std::sort(fields.begin(), fields.end());
    fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
    return fields;
}

// The first alternative that is not blank wins, in the order written. The result is a trimmed view
// of the text behind `values`, so it must not outlive that text.
std::string_view resolve_field(const PatternField& field, const FieldValues& values) {
    for (const auto index : field.alternatives) {
        const auto value = str::trim_white_space(values[index]);
        if (!value.empty()) return value;
    }
    return {};
}

Rendered render_pattern(const ParsedPattern& pattern, const FieldValues& values) {
    Rendered out;
    render_into(pattern.segments, values, false, out);
    return out;
}

}  // namespace tavrelo::core::tag_pattern
