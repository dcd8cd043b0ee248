#pragma once
// Cutting text into words at Unicode white space (ICU's White_Space
// property, as trim_white_space uses it).

#include <string_view>
#include <vector>

namespace tavrelo::helper::string {

// The maximal runs of characters without the White_Space property, in
// order, as views into `text`; ill-formed bytes count as word characters.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace tavrelo::helper::string
