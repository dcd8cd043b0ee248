/*
 * Folds only A to Z, byte by byte, so UTF-8 sequences pass through unchanged and lengths and
 * positions stay the same. The comparisons rest on ascii_lower_char and work on views, without
 * allocating.
 */
#pragma once
// ASCII-only letter case: protocol words, suffixes and names that servers
// compare without regard to case of A to Z, every other byte exact.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrelo::helper::string {

constexpr char ascii_lower_char(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower_char(c);
    return out;
}

inline std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

constexpr bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
    // Folding does not alter a length, so unequal sizes settle it.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
    return true;
}

constexpr bool ascii_istarts_with(std::string_view text, std::string_view prefix) noexcept {
    return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

constexpr bool ascii_iends_with(std::string_view text, std::string_view suffix) noexcept {
    // The size test comes first because the subtraction would wrap for a suffix longer than the
    // text; an empty suffix matches.
    return text.size() >= suffix.size() && ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace tavrelo::helper::string
