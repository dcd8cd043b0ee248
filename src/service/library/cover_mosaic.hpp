#pragma once
// The images of a cover mosaic: the first four distinct paths of a list.

#include <cstddef>
#include <string>
#include <vector>

namespace tavrelo::service::library {

// How many images a mosaic shows.
inline constexpr std::size_t kMosaicCovers = 4;

// The first kMosaicCovers texts of `paths` that differ byte for byte from those
// taken before, in their order; the rest is not looked at.
std::vector<std::string> first_distinct_covers(std::vector<std::string> paths);

}  // namespace tavrelo::service::library
