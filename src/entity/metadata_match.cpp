/*
 * Places the codecs of the album-matching records here, apart from their declarations.
 */
#include "entity/metadata_match.hpp"

#include "entity/record/codec.hpp"

namespace tavrelo::entity {

TAVRELO_RECORD_CODEC(LocalTrackPayload)
TAVRELO_RECORD_CODEC(MatchedRelease)
TAVRELO_RECORD_CODEC(AlbumMatchReport)

}  // namespace tavrelo::entity
