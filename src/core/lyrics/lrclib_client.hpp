#pragma once
// LRCLIB, the public lyrics service: the exact match of one track, then a
// search when that gave no synchronised lyrics, from which the synchronised
// answer of the closest duration is chosen. Blocking: run on the blocking
// pool. Log target: tavrelo_lib::core::lyrics::lrclib_client.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/metadata/web_service.hpp"

namespace tavrelo::core::lyrics {

inline constexpr std::string_view kLrclibUserAgent = "Tavrelo/0.1.4 (https://tavrelo.app)";
inline constexpr std::chrono::seconds kLrclibTimeout{10};

// One lyrics record of the service.
struct LrclibResponse {
    std::optional<std::int64_t> id;
    std::optional<double> duration;
    std::optional<std::string> plain_lyrics;
    std::optional<std::string> synced_lyrics;
    std::optional<bool> instrumental;
};

struct LrclibQuery {
    std::string artist;
    std::string title;
    std::optional<std::string> album;
    std::uint32_t duration = 0;  // whole seconds, 0 for none
};

// A failed look-up; the text names the failing request.
class LrclibError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The client set up for LRCLIB: its User-Agent, 10 s per request, JSON
// bodies capped.
metadata::HttpGet lrclib_http_get();

// The look-up against `base` (no trailing "/"): a record, nothing, or
// LrclibError ("LRCLIB /get failed: …", "LRCLIB /get returned 500 Internal
// Server Error", "LRCLIB /search JSON parse error: …", …).
std::optional<LrclibResponse> fetch_lrclib_lyrics(const metadata::HttpGet& get, const std::string& base,
                                                  const LrclibQuery& query);

// Among the records with synchronised lyrics (all of them when none has),
// the first for duration 0, else the closest in duration (earlier wins ties).
std::optional<LrclibResponse> pick_lrclib_search_result(const std::vector<LrclibResponse>& results,
                                                        std::uint32_t duration);

// A track's duration in whole seconds for the query: rounded half away from
// zero, 0 for none, negative or not a number, capped at 2^32 - 1.
std::uint32_t lrclib_duration(std::optional<double> seconds);

}  // namespace tavrelo::core::lyrics
