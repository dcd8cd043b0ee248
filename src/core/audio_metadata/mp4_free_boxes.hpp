#pragma once
// Free space of an MP4 file that the tag writer can reuse: the `free` and
// `skip` boxes that directly follow a given box among its siblings.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace tavrelo::core::audio_metadata {

using Mp4BoxType = std::array<char, 4>;

inline bool is_free_space_box(std::string_view type) noexcept {
    // All four characters, lower case only: "FREE" is some other box.
    return type == "free" || type == "skip";
}

// The positions, in order, of the free-space boxes that follow the sibling
// at `position` without any other box between: position + 1, + 2 … up to
// the first box of another type or the end of the list. Empty when the next
// sibling is not free space, or `position` is not in the list. `type_of`
// gives a box's four-character type.
template <class Box, class TypeOf>
std::vector<std::size_t> following_free_boxes(std::span<const Box> siblings, std::size_t position, TypeOf type_of) {
    std::vector<std::size_t> found;
    if (position >= siblings.size())
        return found;
    for (std::size_t next = position + 1; next < siblings.size(); ++next) {
        if (!is_free_space_box(std::string_view(type_of(siblings[next]))))
            break;
        found.push_back(next);
    }
    return found;
}

inline std::vector<std::size_t> following_free_boxes(std::span<const Mp4BoxType> sibling_types, std::size_t position) {
    return following_free_boxes(sibling_types, position,
                                [](const Mp4BoxType& type) { return std::string_view(type.data(), type.size()); });
}

}  // namespace tavrelo::core::audio_metadata
