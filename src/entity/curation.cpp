/*
 * Gathers the codecs of the curation and link rows in one source file, so the header needs
 * record.hpp but not codec.hpp.
 */
#include "entity/curation.hpp"

#include "entity/record/codec.hpp"

namespace tavrelo::entity {

TAVRELO_RECORD_CODEC(ArtistSplitRule)
TAVRELO_RECORD_CODEC(TrackArtistText)
TAVRELO_RECORD_CODEC(AlbumMergeTrack)
TAVRELO_RECORD_CODEC(AlbumIdentityTrack)
TAVRELO_RECORD_CODEC(TrackFileFacts)
TAVRELO_RECORD_CODEC(TrackBrief)
TAVRELO_RECORD_CODEC(TrackRef)
TAVRELO_RECORD_CODEC(AlbumFormatRow)
TAVRELO_RECORD_CODEC(TrackLinkRow)
TAVRELO_RECORD_CODEC(ArtistRef)
TAVRELO_ENUM_CODEC(SplitDecision)

}  // namespace tavrelo::entity
