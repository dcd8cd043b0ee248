#pragma once
// Optional texts read from tags and replies, cleaned the same way
// everywhere.

#include <optional>
#include <string>
#include <string_view>

namespace tavrelo::helper::string {

// The text with its Unicode White_Space trimmed at both ends (by
// characters; inner white space kept); absent when it is absent or nothing
// is left, so that a blank tag counts as a missing one.
std::optional<std::string> trim_optional_text(std::optional<std::string_view> text);

}  // namespace tavrelo::helper::string
