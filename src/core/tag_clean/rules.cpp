/*
 * Cleans tag values by a chosen set of text rules, each a function from one UTF-8 string to a new
 * one. clean_tags turns rule names into CleanRule values and runs clean_value on each tag, which
 * applies the chosen rules in a fixed order, each on the result of the one before. The character
 * helpers at the top decode through ICU and serve the search for word boundaries and the title
 * casing.
 */
#include "core/tag_clean/rules.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include "helper/string/ascii.hpp"
#include "helper/string/unicode.hpp"
#include "helper/string/white_space.hpp"

namespace tavrelo::core::tag_clean {

namespace str = helper::string;

namespace {

// The character starting at `at` (advances `at`); ill-formed bytes come
// out negative and have no property.
UChar32 next_character(std::string_view text, std::size_t& at) {
    // `at` must lie inside the text. It moves past the character read, so a loop over it ends also
    // on ill-formed bytes.
    UChar32 c = 0;
    auto i = static_cast<std::int32_t>(at);
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, static_cast<std::int32_t>(text.size()), c);
    at = static_cast<std::size_t>(i);
    return c;
}

// Reads the character that ends just before `at`, which must be above 0; normalize_featuring tests
// for the start of the text first.
UChar32 previous_character(std::string_view text, std::size_t at) {
    UChar32 c = 0;
    auto i = static_cast<std::int32_t>(at);
    U8_PREV(reinterpret_cast<const std::uint8_t*>(text.data()), 0, i, c);
    return c;
}

bool is_ascii_alnum(UChar32 c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_alphanumeric(UChar32 c) {
    // An ill-formed byte therefore counts as a word boundary.
    if (c < 0) return false;
    return is_ascii_alnum(c) || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_letter(UChar32 c) {
    // U+00AA is the first alphabetic character beyond ASCII, so the property lookup is spared for
    // all below it.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0xAA && u_hasBinaryProperty(c, UCHAR_ALPHABETIC));
}

bool is_lower(UChar32 c) { return (c >= 'a' && c <= 'z') || (c > 0x7F && u_isULowercase(c)); }

std::string_view drop_leading_white_space(std::string_view text) {
    std::size_t n;
    while ((n = str::white_space_length_at(text, 0)) > 0) text.remove_prefix(n);
    return text;
}

constexpr std::array<std::string_view, 20> kSmallWords = {
    "a", "an", "as", "at", "by", "in", "of", "on", "or", "so", "to", "up", "vs",
    "and", "but", "for", "nor", "the", "via", "yet"};

bool is_small_word(std::string_view word) {
    return std::find(kSmallWords.begin(), kSmallWords.end(), word) != kSmallWords.end();
}

// `inner` is true for a word that is neither first nor last, the only place where a small word
// stays in lower case.
std::string title_case_word(std::string_view word, bool inner) {
    if (word.empty()) return {};
    std::size_t letters = 0;
    bool lower = false;
    for (std::size_t at = 0; at < word.size();) {
        const UChar32 c = next_character(word, at);
        if (c < 0) continue;
        if (is_letter(c)) ++letters;
        if (is_lower(c)) lower = true;
    }
    // Two or more letters with none in lower case are taken as meant, so "USA" and "AC/DC" stay,
    // and so do words in scripts without case. A lone capital goes on: an inner "A" becomes "a".
    if (letters >= 2 && !lower) return std::string(word);
    std::string lowered = str::to_lower_full(word);
    if (inner && is_small_word(lowered)) return lowered;
    return str::upper_first_character(lowered);
}

}  // namespace

std::optional<CleanRule> clean_rule_from_name(std::string_view name) {
    if (name == "underscores") return CleanRule::Underscores;
    if (name == "leading_number") return CleanRule::LeadingNumber;
    if (name == "featuring") return CleanRule::Featuring;
    if (name == "spaces") return CleanRule::Spaces;
    if (name == "title_case") return CleanRule::TitleCase;
    return std::nullopt;
}

std::string replace_underscores(std::string_view value) {
    std::string out(value);
    std::replace(out.begin(), out.end(), '_', ' ');
    return out;
}

// "07 - Song" has two digits, then '-' once the space is dropped, and gives "Song". "1999" has too
// many digits and "99 Luftballons" no separator, so both come back unchanged, leading white space
// included.
std::string strip_leading_number(std::string_view value) {
    std::string_view t = drop_leading_white_space(value);
    std::size_t digits = 0;
    while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
    if (digits < 1 || digits > 2) return std::string(value);
    t = drop_leading_white_space(t.substr(digits));
    if (t.empty() || (t.front() != ')' && t.front() != '-' && t.front() != '.' && t.front() != '_'))
        return std::string(value);
    const std::string_view rest = t.substr(1);
    // A value such as "7." would be left empty, so it is kept whole.
    if (str::trim_white_space(rest).empty()) return std::string(value);
    return std::string(drop_leading_white_space(rest));
}

std::string normalize_featuring(std::string_view value) {
    constexpr std::array<std::string_view, 3> kWords = {"featuring", "feat", "ft"};
    std::string out;
    std::string_view rest = value;
    for (;;) {
        std::size_t found_at = std::string_view::npos, found_span = 0;
        for (const auto word : kWords) {
            // Stepping by bytes is enough, as an ASCII letter does not occur inside a longer UTF-8
            // character.
            for (std::size_t pos = 0; pos + word.size() <= rest.size();) {
                if (!helper::string::ascii_iequals(rest.substr(pos, word.size()), word)) {
                    ++pos;
                    continue;
                }
                std::size_t span = word.size();
                // The dot belongs to the match, or "ft." would become "feat..".
                if (pos + span < rest.size() && rest[pos + span] == '.') ++span;
                std::size_t after = pos + span;
                // "Song (FT. Ana)" has '(' before and a space after, and becomes "Song (feat.
                // Ana)". The "ft" in "left" follows a letter and is passed over. next_character
                // moves `after`, which is not used again.
                const bool clear_before = pos == 0 || !is_alphanumeric(previous_character(rest, pos));
                const bool clear_after = after == rest.size() || !is_alphanumeric(next_character(rest, after));
                if (clear_before && clear_after && rest.substr(pos, span) != "feat.") {
                    found_at = pos;
                    found_span = span;
                    break;
                }
                pos += span;
            }
            if (found_at != std::string_view::npos) break;
        }
        if (found_at == std::string_view::npos) {
            out += rest;
            return out;
        }
        out += rest.substr(0, found_at);
        out += "feat.";
        // The rest shrinks by at least the two bytes of "ft" each round, so the loop ends.
        rest = rest.substr(found_at + found_span);
    }
}

std::string collapse_spaces(std::string_view value) { return str::collapse_white_space(value); }

std::string title_case(std::string_view value) {
    std::vector<std::string_view> words;
    for (std::size_t start = 0;;) {
        const auto space = value.find(' ', start);
        // Two spaces in a row give an empty word between them, which title_case_word returns
        // empty, so the spacing comes out as it went in.
        words.push_back(value.substr(start, space == std::string_view::npos ? value.npos : space - start));
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += ' ';
        // For "the lord of the rings" the first "the" is not inner and gives "The"; "of" and the
        // second "the" stay small: "The Lord of the Rings".
        out += title_case_word(words[i], i != 0 && i + 1 != words.size());
    }
    return out;
}

std::string clean_value(std::string_view value, const std::vector<CleanRule>& rules) {
    // The rules are only looked up, so neither their order in the vector nor a repeated one
    // matters.
    const auto on = [&](CleanRule r) { return std::find(rules.begin(), rules.end(), r) != rules.end(); };
    std::string v(value);
    // Underscores go before the last two rules: "a__b" becomes "a  b", whose spaces can then be
    // collapsed, and title casing, which splits at spaces, sees two words.
    if (on(CleanRule::Underscores)) v = replace_underscores(v);
    if (on(CleanRule::LeadingNumber)) v = strip_leading_number(v);
    if (on(CleanRule::Featuring)) v = normalize_featuring(v);
    if (on(CleanRule::Spaces)) v = collapse_spaces(v);
    if (on(CleanRule::TitleCase)) v = title_case(v);
    return v;
}

// The result holds only the pairs whose value changed, in the order given. Unknown rule names are
// ignored, and if none is known the result is empty.
std::vector<std::pair<std::string, std::string>> clean_tags(
    const std::vector<std::pair<std::string, std::string>>& values, const std::vector<std::string>& rule_names) {
    std::vector<CleanRule> rules;
    for (const auto& name : rule_names)
        if (const auto rule = clean_rule_from_name(name)) rules.push_back(*rule);
    std::vector<std::pair<std::string, std::string>> out;
    if (rules.empty()) return out;
    for (const auto& [key, value] : values)
        if (std::string cleaned = clean_value(value, rules); cleaned != value) out.emplace_back(key, std::move(cleaned));
    return out;
}

}  // namespace tavrelo::core::tag_clean
