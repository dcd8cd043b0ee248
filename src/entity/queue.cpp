/*
 * Instantiates the codecs of the queue, history and liked-track records for other sources to link
 * against.
 */
#include "entity/queue.hpp"

#include "entity/record/codec.hpp"

namespace tavrelo::entity {

TAVRELO_RECORD_CODEC(QueueTrack)
TAVRELO_RECORD_CODEC(QueueState)
TAVRELO_RECORD_CODEC(TrackRecordByPath)
TAVRELO_RECORD_CODEC(RecentFile)
TAVRELO_RECORD_CODEC(LikedTrack)

}  // namespace tavrelo::entity
