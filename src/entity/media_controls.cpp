/*
 * Places the JSON-reading codecs of the two media-control payloads here, apart from their
 * declarations.
 */
#include "entity/media_controls.hpp"

#include "entity/record/codec.hpp"

namespace tavrelo::entity {

TAVRELO_RECORD_CODEC(MediaMetadataPayload)
TAVRELO_RECORD_CODEC(MediaPlaybackPayload)

}  // namespace tavrelo::entity
