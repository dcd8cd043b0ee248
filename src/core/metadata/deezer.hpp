#pragma once
// Deezer as the tag editor's second metadata source: the paced request of
// every look-up (150 ms apart for the whole process), the album and its
// tracks, one track's tag values, the album and track searches, and the
// readers of their answers. Blocking: run on the blocking pool.

#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/metadata/web_service.hpp"
#include "entity/browse_payload.hpp"
#include "entity/online.hpp"

namespace tavrelo::core::metadata {

inline constexpr std::chrono::seconds kDeezerTimeout{8};

// A Deezer failure; its text is what the page shows.
class DeezerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// 8 s per request, no User-Agent of ours, JSON bodies capped.
HttpGet deezer_http_get();

class DeezerClient {
public:
    // `base` without its trailing "/".
    DeezerClient(std::string base, HttpGet get, Pacer& pacer);

    // The decoded answer, whatever its status; "Deezer injoignable : …",
    // "Réponse Deezer illisible : …" or "Deezer : <error message>".
    boost::json::value request(const std::string& url);

    // "Identifiant Deezer invalide : …" for an id that is not a signed
    // 64-bit decimal number (a "+" or "-" and digits only).
    entity::ReleaseDetails fetch_album(std::string_view album_id);
    // The track, completed by its album when that look-up succeeds.
    entity::TrackTagValues track_values(std::string_view track_id);
    std::vector<entity::ReleaseCandidate> search_albums(std::string_view text, std::uint32_t limit);
    std::vector<entity::RecordingCandidate> search_tracks(std::string_view text, std::uint32_t limit);

private:
    std::string base_;
    HttpGet get_;
    Pacer& pacer_;
};

// The client of the process over the configured (or public) API and the
// process-wide 150 ms gate. Reads the configuration file (blocking).
DeezerClient configured_deezer_client();

// An id as Deezer numbers it: optional sign, digits, no overflow.
std::optional<std::int64_t> parse_deezer_id(std::string_view text);

// The readers of the answers' elements; none without the fields a hit
// cannot do without.
std::optional<entity::ReleaseCandidate> decode_deezer_album_search(const boost::json::value& hit);
std::optional<entity::ReleaseTrack> decode_deezer_album_tracks(std::size_t position, const boost::json::value& track);
std::optional<entity::RecordingCandidate> decode_deezer_track_search(const boost::json::value& hit);
std::optional<entity::CoverCandidate> decode_deezer_cover_search(const boost::json::value& hit);

}  // namespace tavrelo::core::metadata
