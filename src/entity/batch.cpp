/*
 * Gives each record declared in the batch header its codec macro line, in this one source file.
 */
#include "entity/batch.hpp"

#include "entity/record/codec.hpp"

namespace tavrelo::entity {

TAVRELO_RECORD_CODEC(MoveOptions)
TAVRELO_RECORD_CODEC(RenameInput)
TAVRELO_RECORD_CODEC(RenamePreview)
TAVRELO_RECORD_CODEC(RenamePlan)
TAVRELO_RECORD_CODEC(PathError)
TAVRELO_RECORD_CODEC(BatchResult)
TAVRELO_RECORD_CODEC(BatchJournal)

}  // namespace tavrelo::entity
