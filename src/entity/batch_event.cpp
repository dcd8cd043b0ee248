/*
 * Gives both batch event records their codec macro lines.
 */
#include "entity/batch_event.hpp"

#include "entity/record/codec.hpp"

namespace tavrelo::entity {

TAVRELO_RECORD_CODEC(BatchProgressEvent)
TAVRELO_RECORD_CODEC(BatchDoneEvent)

}  // namespace tavrelo::entity
