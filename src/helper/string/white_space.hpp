#pragma once
// Unicode White_Space tests at one place of a UTF-8 text, for scanners
// that walk bytes (the XML helpers). Defined with the other Unicode text
// services in unicode.cpp.

#include <cstddef>
#include <string_view>

namespace tavrelo::helper::string {

// The byte length of the character of the Unicode White_Space property
// that begins at `at` in `text`, or 0 when none does (also past the end).
std::size_t white_space_length_at(std::string_view text, std::size_t at) noexcept;

// Whether the character that ends just before `at` in `text` has the
// Unicode White_Space property (false at the start of the text).
bool white_space_before(std::string_view text, std::size_t at) noexcept;

}  // namespace tavrelo::helper::string
