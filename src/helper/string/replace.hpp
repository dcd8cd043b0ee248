#pragma once
// Plain byte-wise text replacement.

#include <string>
#include <string_view>

namespace tavrelo::helper::string {

// `text` with every occurrence of `from` (not empty) replaced by `to`, left
// to right; replaced text is not searched again.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

}  // namespace tavrelo::helper::string
