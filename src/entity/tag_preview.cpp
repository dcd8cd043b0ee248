/*
 * Expands the codec macro for the picture preview and file summary records.
 */
#include "entity/tag_preview.hpp"

#include "entity/record/codec.hpp"

namespace tavrelo::entity {

TAVRELO_RECORD_CODEC(PreparedImage)
TAVRELO_RECORD_CODEC(DownloadedImage)
TAVRELO_RECORD_CODEC(FileTags)

}  // namespace tavrelo::entity
