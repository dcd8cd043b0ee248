#pragma once
// The public podcast directory: the country code its requests carry, one
// result object read into a DirectoryPodcast, the look-up answer read into
// an index by directory id, and its search and chart requests.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <boost/json/fwd.hpp>

#include "entity/radio.hpp"

namespace tavrelo::helper::http {
class HttpClient;
}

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

// The public directory's origin, used when the setting names none.
inline constexpr std::string_view kDefaultPodcastDirectory = "https://itunes.apple.com";

// The origin the setting `podcast_directory_url` names ("https://host[:port]",
// a trailing "/" allowed; plain http only for a loopback host, so that the
// directory's answers never come unencrypted from elsewhere). Absent, or
// anything else: kDefaultPodcastDirectory.
std::string podcast_directory_base(const std::optional<std::string>& setting);

// The records of one directory answer, or the command's error text.
using DirectoryOutcome = std::variant<std::vector<entity::DirectoryPodcast>, std::string>;

// Blocking. Up to 30 podcasts for `term` (trimmed; blank: none, and no
// request) in `country` (normalize_country_code), in the directory's order
// without repeated feeds. Errors: "annuaire injoignable : …", "annuaire
// indisponible : HTTP <status>", "réponse de l'annuaire illisible : …".
DirectoryOutcome search_podcast_directory(const helper::http::HttpClient& http, std::string_view base,
                                          std::string_view term, std::string_view country);

// Blocking. The chart of `code` (two upper-case letters), of one genre when
// given: its ids (at most 40), then one look-up of them all, answered in
// chart order without repeated feeds. Errors: "classement injoignable : …",
// "classement refusé : HTTP <status>", "classement illisible : …", "annuaire
// injoignable : …", "réponse de l'annuaire illisible : …".
DirectoryOutcome fetch_top_podcasts(const helper::http::HttpClient& http, std::string_view base,
                                    std::string_view code, std::optional<std::uint32_t> genre);

}  // namespace tavrelo::core::podcast
