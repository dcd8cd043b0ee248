#pragma once
// Words and characters of UTF-8 text, for turning markup into one line of
// plain text. White space is the Unicode White_Space property, as in
// unicode.hpp; ill-formed bytes count as characters of their own.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrelo::helper::string {

// The words of `text` joined by single spaces: runs of white space become
// one space and both ends are trimmed.
std::string collapse_white_space(std::string_view text);

// The byte length of the first `count` characters of `text` (all of it when
// it is shorter).
std::size_t prefix_size_of_characters(std::string_view text, std::size_t count) noexcept;

}  // namespace tavrelo::helper::string
