#pragma once
// ASCII case folding for the probe's files: extensions, cover names and tag
// keys are compared with these, never with locale-dependent functions.

#include <algorithm>
#include <string_view>

namespace tavrelo::core::audio_metadata::text {

constexpr char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace tavrelo::core::audio_metadata::text
