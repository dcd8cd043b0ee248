#pragma once
// The pairing of local album tracks with the tracks of a release: every
// pair scored on its folded titles (0.6, by edit distance), its durations
// (0.25, 15 s tolerance) and its numbers (0.15), a missing local value
// counting half; then the greedy one-to-one assignment of
// entity::pair_album_matches. Pure.

#include <vector>

#include "entity/metadata_match.hpp"

namespace tavrelo::core::metadata {

inline constexpr float kTitleWeight = 0.6F;
inline constexpr float kDurationWeight = 0.25F;
inline constexpr float kNumberWeight = 0.15F;
inline constexpr float kDurationTolerance = 15.0F;

// The Levenshtein distance over the Unicode scalar values of two UTF-8
// texts (ill-formed bytes count one each).
std::size_t character_distance(std::string_view a, std::string_view b);

float match_score(const entity::LocalTrackPayload& local, const entity::ReleaseTrack& remote);

// One AlbumMatch per local track, in their order.
std::vector<entity::AlbumMatch> match_album_tracks(const std::vector<entity::LocalTrackPayload>& local,
                                                   const std::vector<entity::ReleaseTrack>& release);

}  // namespace tavrelo::core::metadata
