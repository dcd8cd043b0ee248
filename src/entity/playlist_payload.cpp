/*
 * Places the codecs of the playlist, liked-track and export records here, apart from their
 * declarations.
 */
#include "entity/playlist_payload.hpp"

#include "entity/record/codec.hpp"

namespace tavrelo::entity {

TAVRELO_RECORD_CODEC(PlaylistItem)
TAVRELO_RECORD_CODEC(CreatePlaylistPayload)
TAVRELO_RECORD_CODEC(UpdatePlaylistPayload)
TAVRELO_RECORD_CODEC(TrackLiked)
TAVRELO_RECORD_CODEC(ExportSummary)

}  // namespace tavrelo::entity
