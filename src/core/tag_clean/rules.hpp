#pragma once
// The five tag-cleaning rules of the tag workshop. They always run in one
// fixed order (underscores, leading number, featuring, spaces, title case),
// whatever order the user picked them in. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrelo::core::tag_clean {

enum class CleanRule { Underscores, LeadingNumber, Featuring, Spaces, TitleCase };

// Exactly "underscores", "leading_number", "featuring", "spaces" or
// "title_case"; none for any other text.
std::optional<CleanRule> clean_rule_from_name(std::string_view name);

std::string replace_underscores(std::string_view value);
// "01 - Intro" → "Intro"; one or two digits, then ")", "-", "." or "_".
std::string strip_leading_number(std::string_view value);
// "ft.", "Feat", "featuring"… → "feat."
std::string normalize_featuring(std::string_view value);
std::string collapse_spaces(std::string_view value);
// English title capitalisation; words in capitals keep them.
std::string title_case(std::string_view value);

// `value` through the chosen rules, in the fixed order, each at most once.
std::string clean_value(std::string_view value, const std::vector<CleanRule>& rules);

// The entries whose cleaned value differs, in the order given; nothing
// when no rule name is known.
std::vector<std::pair<std::string, std::string>> clean_tags(
    const std::vector<std::pair<std::string, std::string>>& values, const std::vector<std::string>& rule_names);

}  // namespace tavrelo::core::tag_clean
