#pragma once
// Texts taken from amplifier replies for display: a Denon or Marantz
// upper-case word list made readable, and the names of a Yamaha JSON list.

#include <string>
#include <string_view>
#include <vector>

namespace boost::json {
class value;
}

namespace tavrelo::core::amp_remote {

// Each word with its first character in upper case and the rest in lower
// case (full Unicode mappings: "ß" may become "SS"). Only the space U+0020
// separates words; runs of spaces and spaces at either end are kept as they
// are, so "DTS  NEURAL:X" becomes "Dts  Neural:x".
std::string capitalize_words(std::string_view text);

// The string elements of a JSON array, in array order; numbers, booleans,
// nulls, arrays and objects are skipped. A value that is not an array has
// none.
std::vector<std::string> json_text_items(const boost::json::value& array);

}  // namespace tavrelo::core::amp_remote
