/*
 * Instantiates the codecs of the radio and podcast-directory records for other sources to link
 * against.
 */
#include "entity/radio.hpp"

#include "entity/record/codec.hpp"

namespace tavrelo::entity {

TAVRELO_RECORD_CODEC(StreamVariant)
TAVRELO_RECORD_CODEC(RadioResult)
TAVRELO_RECORD_CODEC(RecentRadio)
TAVRELO_RECORD_CODEC(RadioTitle)
TAVRELO_RECORD_CODEC(RadioLiveStatus)
TAVRELO_RECORD_CODEC(DirectoryPodcast)

}  // namespace tavrelo::entity
