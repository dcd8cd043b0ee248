#pragma once
// The records of matching the tracks of a local album against a release
// from a metadata source: the local tracks sent by the editor, and the
// release with one pairing per local track.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "entity/browse_payload.hpp"
#include "entity/online.hpp"
#include "entity/record/record.hpp"

namespace tavrelo::entity {

// One local track to match; `index` is the caller's own reference.
struct LocalTrackPayload {
    std::uint64_t index = 0;
    std::string title;
    std::optional<std::uint16_t> track_number;
    std::optional<std::uint32_t> duration;  // whole seconds
};
BOOST_DESCRIBE_STRUCT(LocalTrackPayload, (), (index, title, track_number, duration))
TAVRELO_RECORD(LocalTrackPayload, .forms = kJsonIn, .defaulted = "track_number duration")

// The release as the match answers it.
struct MatchedRelease {
    std::string id;
    std::string title;
    std::string artist;
    std::optional<std::string> year;
    std::optional<std::string> genre;
    std::optional<std::string> cover;
    std::vector<ReleaseTrack> tracks;
};
BOOST_DESCRIBE_STRUCT(MatchedRelease, (), (id, title, artist, year, genre, cover, tracks))
TAVRELO_RECORD(MatchedRelease)

struct AlbumMatchReport {
    MatchedRelease album;
    std::vector<AlbumMatch> matches;  // one per local track, in their order
};
BOOST_DESCRIBE_STRUCT(AlbumMatchReport, (), (album, matches))
TAVRELO_RECORD(AlbumMatchReport)

}  // namespace tavrelo::entity
