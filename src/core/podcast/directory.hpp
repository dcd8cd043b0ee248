#pragma once
// The public podcast directory's records: the country code its requests
// carry, one result object read into a DirectoryPodcast, and the look-up
// answer read into an index by directory id.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/json/fwd.hpp>

#include "entity/radio.hpp"

namespace tavrelo::core::podcast {

// Two upper-case ASCII letters: `country` itself when it is exactly two
// ASCII letters (any case), else "US". No trimming.
std::string normalize_country_code(std::string_view country);

// One result object of the directory: none unless it is an object with a
// non-blank "collectionName" and "feedUrl" (JSON strings). Texts are trimmed
// of Unicode white space and blank ones count as absent; "artworkUrl600"
// falls back to "artworkUrl100"; "trackCount" only as a JSON integer that
// fits 64 signed bits; "releaseDate" as written.
std::optional<entity::DirectoryPodcast> parse_podcast_search_results(const boost::json::value& result);

// The look-up answer's "results" elements by their "collectionId" (a JSON
// integer fitting 64 signed bits, written in decimal); elements without one,
// or that parse_podcast_search_results refuses, are skipped, and a later
// element replaces an earlier one of the same id.
std::unordered_map<std::string, entity::DirectoryPodcast> decode_podcast_directory_results(
    std::span<const boost::json::value> results);

}  // namespace tavrelo::core::podcast
