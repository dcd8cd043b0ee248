#pragma once
// The values of the multi-valued "ARTISTS" tag among a file's other tags.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrelo::service::library {

// Every value whose key is exactly "ARTISTS" (no case folding, no
// trimming), in tag order, empty values included.
std::vector<std::string> read_artists_tag_values(const std::vector<std::pair<std::string, std::string>>& tags);

// The "ARTISTS" values of a track's stored tags (the JSON object of
// `library_tracks.tags`, whose "custom_tags" is an array of [name, value]
// pairs), in order; empty when the text is absent, not JSON or shaped
// otherwise. Never fails.
std::vector<std::string> stored_artists_tag_values(const std::optional<std::string>& tags);

}  // namespace tavrelo::service::library
