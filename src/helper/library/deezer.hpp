#pragma once
// Picture look-ups on the Deezer public API: the first hit's picture of an
// album or artist search, and the album hits as candidates for the user.
// Blocking (the HTTP client's request): run on the blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/http/http_client.hpp"

namespace tavrelo::helper::database {
class Pool;
}

namespace tavrelo::helper::library {

// "<base>/search/<kind>?q=<encoded text>&limit=<limit>".
std::string deezer_search_url(std::string_view base, std::string_view kind, std::string_view text, std::uint64_t limit);

inline const std::vector<std::string> kAlbumCoverFields{"cover_xl", "cover_big", "cover_medium"};
inline const std::vector<std::string> kPortraitFields{"picture_xl", "picture_big", "picture_medium"};

// A picture address, no picture (both empty), or a failure message.
struct ImageLookup {
    std::optional<std::string> url;
    std::optional<std::string> failure;
};

// One search: the first hit's first string field of `fields`; placeholder
// portraits count as no picture. Failures: the client's text, "HTTP <code>
// <reason>", "Deezer : <the error member as compact key-sorted JSON>".
ImageLookup deezer_first_image_url(const http::HttpClient& client, const std::string& url,
                                   const std::vector<std::string>& fields);

// One album hit: its title, its artist's name (empty when the hit has none)
// and two picture addresses.
struct DeezerCoverHit {
    std::string title;
    std::string artist;
    std::string cover_small;
    std::string cover_xl;
};

// The album hits of one search; throws std::runtime_error "HTTP error: …",
// "Deezer API error: …" or "JSON parse error: …".
std::vector<DeezerCoverHit> search_deezer_cover_candidates(const http::HttpClient& client, const std::string& url);

// "<code> <standard reason>" or "<code> <unknown status code>".
std::string status_line(long code);

}  // namespace tavrelo::helper::library
