#pragma once
// Optional texts read from tags and replies, cleaned the same way
// everywhere.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrelo::helper::string {

// The text with its Unicode White_Space trimmed at both ends (by
// characters; inner white space kept); absent when it is absent or nothing
// is left, so that a blank tag counts as a missing one.
std::optional<std::string> trim_optional_text(std::optional<std::string_view> text);

// Whether two optional tag values can be the same: each is trimmed and fully
// lower-cased, a blank one counts as absent, and an absent one agrees with
// anything.
bool optional_texts_agree(const std::optional<std::string>& a, const std::optional<std::string>& b);

// The single values of multi-valued tag texts: each text split at every NUL
// and line feed, the pieces trimmed, the blank ones left out; in order.
std::vector<std::string> split_tag_values(const std::vector<std::string_view>& values);

}  // namespace tavrelo::helper::string
