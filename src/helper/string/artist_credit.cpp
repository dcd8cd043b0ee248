#include "helper/string/artist_credit.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "helper/string/ascii.hpp"
#include "helper/string/unicode.hpp"

namespace tavrelo::helper::string {

namespace {

// The first place of `needle` (ASCII, lower case) in `text`, ignoring the
// letter case of `text`. The separators are ASCII, and no non-ASCII
// character lower-cases to one of their letters followed by the rest of the
// separator, so an ASCII comparison finds exactly the places a full
// lower-casing would, and positions stay those of `text` itself.
std::optional<std::size_t> find_ignoring_case(std::string_view text, std::string_view needle) {
    if (needle.size() > text.size()) return std::nullopt;
    for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && ascii_lower_char(text[i + k]) == needle[k]) ++k;
        if (k == needle.size()) return i;
    }
    return std::nullopt;
}

// The text before and after the first `separator`, each trimmed and kept
// only when not empty; none when the separator does not occur.
std::optional<std::vector<std::string>> cut_once(std::string_view text, std::string_view separator) {
    auto at = find_ignoring_case(text, separator);
    if (!at) return std::nullopt;
    std::vector<std::string> out;
    for (auto piece : {text.substr(0, *at), text.substr(*at + separator.size())})
        if (auto t = trim_white_space(piece); !t.empty()) out.emplace_back(t);
    return out;
}

std::size_t word_count(std::string_view text) { return count_words(text); }

constexpr std::array<std::string_view, 32> kSortArticles = {
    "The ", "the ", "A ",   "a ",   "An ",  "an ",  "Le ",  "le ",  "La ",  "la ",  "Les ",
    "les ", "L'",   "l'",   "El ",  "el ",  "Los ", "los ", "Las ", "las ", "Der ", "der ",
    "Die ", "die ", "Das ", "das ", "Il ",  "il ",  "Lo ",  "lo ",  "I ",   "i ",
};


// In table order: ", " before "," so that a comma and its space are one
// separator.
constexpr std::array<std::string_view, 8> kCandidateSeparators = {", ", ",", "/", " & ", " + ", " x ", " and ", " et "};

// Whether `needle` (ASCII, lower case) stands at `at` in `text`, letters of
// `text` compared in lower case. The separators are ASCII and no non-ASCII
// character lower-cases to one of their letters, so comparing ASCII letters
// finds exactly the places a full Unicode lower-casing would, and positions
// stay those of the name even where lower-casing changes byte lengths.
bool candidate_separator_at(std::string_view text, std::size_t at, std::string_view needle) {
    if (text.size() - at < needle.size()) return false;
    return ascii_istarts_with(text.substr(at), needle);
}

}  // namespace

std::vector<std::string> split_trimmed_parts(std::string_view text, std::string_view separator) {
    std::vector<std::string> parts;
    auto keep = [&](std::string_view piece) {
        if (auto t = trim_white_space(piece); !t.empty()) parts.emplace_back(t);
    };
    if (separator.empty()) {
        keep(text);
        return parts;
    }
    std::size_t start = 0;
    for (auto at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
        keep(text.substr(start, at - start));
        start = at + separator.size();
    }
    keep(text.substr(start));
    return parts;
}

std::vector<std::string> split_artist_credit(std::string_view credit) {
    const std::string_view t = trim_white_space(credit);
    if (t.empty()) return {};
    if (t.find('\0') != std::string_view::npos) return split_trimmed_parts(t, std::string_view("\0", 1));
    if (t.find(';') != std::string_view::npos) return split_trimmed_parts(t, ";");
    if (t.find(" / ") != std::string_view::npos) return split_trimmed_parts(t, " / ");
    for (auto separator : {" feat. ", " feat ", " ft. ", " ft ", " featuring ", " vs. ", " vs "})
        if (auto pieces = cut_once(t, separator)) return std::move(*pieces);
    if (t.find(',') != std::string_view::npos && t.find('&') == std::string_view::npos) {
        auto pieces = split_trimmed_parts(t, ",");
        bool all_two_words = pieces.size() >= 2;
        for (const auto& p : pieces) all_two_words = all_two_words && word_count(p) >= 2;
        if (all_two_words) return pieces;
    }
    return {std::string(t)};
}

std::string rule_name_key(std::string_view name) {
    const std::string_view t = trim_white_space(name);
    // ICU's full lower-casing maps ASCII letters to ASCII letters and touches
    // nothing else of an ASCII text, so most names skip the ICU call.
    if (std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string key(t);
        for (char& c : key) c = ascii_lower_char(c);
        return key;
    }
    return to_lower_full(t);
}

std::vector<std::string> resolve_track_artists(std::string_view credit, const std::vector<std::string>& tag_values,
                                               const SplitRules& rules) {
    // Each name is lower-cased once: its key serves the rule look-up and the
    // comparison with the names already kept.
    std::vector<std::string> kept;
    std::vector<std::string> kept_keys;
    auto keep = [&](std::string name, std::string key) {
        if (std::find(kept_keys.begin(), kept_keys.end(), key) != kept_keys.end()) return;
        kept_keys.push_back(std::move(key));
        kept.push_back(std::move(name));
    };
    // A blank value names nobody; two real ones still make the list.
    const auto named = static_cast<std::size_t>(std::count_if(
        tag_values.begin(), tag_values.end(), [](const std::string& v) { return !trim_white_space(v).empty(); }));
    if (named >= 2) {
        for (const auto& value : tag_values)
            if (!trim_white_space(value).empty()) keep(value, rule_name_key(value));
    } else {
        for (auto& piece : split_artist_credit(credit)) {
            // What is left of a credit made of separators alone (" ; / ")
            // names nobody.
            if (piece.find_first_not_of(";/,&+ \t") == std::string::npos) continue;
            std::string key = rule_name_key(piece);
            if (auto rule = rules.find(key); rule != rules.end())
                for (const auto& name : rule->second) keep(name, rule_name_key(name));
            else
                keep(std::move(piece), std::move(key));
        }
    }
    return kept;
}

std::string make_sort_name(std::string_view name) {
    const std::string_view n = trim_white_space(name);
    for (auto prefix : kSortArticles) {
        if (!n.starts_with(prefix)) continue;
        std::string article(trim_white_space(prefix));
        article[0] = static_cast<char>(article[0] >= 'a' && article[0] <= 'z' ? article[0] - 'a' + 'A' : article[0]);
        std::string out(n.substr(prefix.size()));
        out += ", ";
        out += article;
        return out;
    }
    return std::string(n);
}

CandidateParts split_candidate_parts(std::string_view name) {
    CandidateParts out;
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < name.size()) {
        std::string_view taken;
        for (auto separator : kCandidateSeparators) {
            if (candidate_separator_at(name, at, separator)) {
                taken = separator;
                break;
            }
        }
        if (taken.empty()) {
            ++at;
            continue;
        }
        out.parts.emplace_back(trim_white_space(name.substr(start, at - start)));
        out.separators.emplace_back(name.substr(at, taken.size()));
        at += taken.size();
        start = at;
    }
    out.parts.emplace_back(trim_white_space(name.substr(start)));
    const bool any_empty = std::any_of(out.parts.begin(), out.parts.end(), [](const auto& p) { return p.empty(); });
    if (any_empty && out.parts.size() > 1) {
        out.parts.assign(1, std::string(trim_white_space(name)));
        out.separators.clear();
    }
    return out;
}

bool artist_name_is_doubtful(std::string_view name) { return split_candidate_parts(name).parts.size() >= 2; }

}  // namespace tavrelo::helper::string
