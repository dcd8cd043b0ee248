#pragma once
// A hash of texts for unordered containers keyed by std::string that are
// looked up by std::string_view (with std::equal_to<>): a key read in place
// (a statement's column, a reused buffer) finds its entry without a string
// of its own.

#include <cstddef>
#include <functional>
#include <string_view>

namespace tavrelo::helper::string {

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

}  // namespace tavrelo::helper::string
