#pragma once
// The images of a cover mosaic: the first four distinct paths of a list.

#include <string>
#include <vector>

namespace tavrelo::service::library {

// The first four texts of `paths` that differ byte for byte from those
// taken before, in their order; the rest is not looked at.
std::vector<std::string> first_distinct_covers(std::vector<std::string> paths);

}  // namespace tavrelo::service::library
