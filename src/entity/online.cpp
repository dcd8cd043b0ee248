/*
 * Places the codecs of the lyrics, look-up and scrobbling records and of their two enums here.
 * ScrobbleTrack has none, as its header describes its members without declaring it a record.
 */
#include "entity/online.hpp"

#include "entity/record/codec.hpp"

namespace tavrelo::entity {

TAVRELO_RECORD_CODEC(Lyrics)
TAVRELO_RECORD_CODEC(RecordingCandidate)
TAVRELO_RECORD_CODEC(ReleaseCandidate)
TAVRELO_RECORD_CODEC(ReleaseTrack)
TAVRELO_RECORD_CODEC(ReleaseDetails)
TAVRELO_RECORD_CODEC(TrackTagValues)
TAVRELO_RECORD_CODEC(ScrobbleAccount)
TAVRELO_RECORD_CODEC(ScrobbleStatus)
TAVRELO_RECORD_CODEC(QueuedListen)
TAVRELO_ENUM_CODEC(LyricsSource)
TAVRELO_ENUM_CODEC(MetadataSource)

}  // namespace tavrelo::entity
