#pragma once
// The values of the multi-valued "ARTISTS" tag among a file's other tags.

#include <string>
#include <utility>
#include <vector>

namespace tavrelo::service::library {

// Every value whose key is exactly "ARTISTS" (no case folding, no
// trimming), in tag order, empty values included.
std::vector<std::string> read_artists_tag_values(const std::vector<std::pair<std::string, std::string>>& tags);

}  // namespace tavrelo::service::library
