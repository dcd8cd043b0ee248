#pragma once
// Unicode White_Space at one place of a UTF-8 text, for scanners that walk
// bytes (the XML helpers; defined with the other Unicode text services in
// unicode.cpp), and the words and characters of a text, for turning markup
// into one line of plain text (white_space.cpp). Ill-formed bytes count as
// characters of their own and are never white space.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrelo::helper::string {

// The byte length of the character of the Unicode White_Space property
// that begins at `at` in `text`, or 0 when none does (also past the end).
std::size_t white_space_length_at(std::string_view text, std::size_t at) noexcept;

// Whether the character that ends just before `at` in `text` has the
// Unicode White_Space property (false at the start of the text).
bool white_space_before(std::string_view text, std::size_t at) noexcept;

// The words of `text` joined by single spaces: runs of white space become
// one space and both ends are trimmed.
std::string collapse_white_space(std::string_view text);

// The byte length of the first `count` characters of `text` (all of it when
// it is shorter).
std::size_t prefix_size_of_characters(std::string_view text, std::size_t count) noexcept;

}  // namespace tavrelo::helper::string
