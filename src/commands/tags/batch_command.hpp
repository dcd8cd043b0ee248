#pragma once
// Stopping a running tag-writing batch.

#include "commands/command.hpp"
#include "commands/tags/tag_args.hpp"

namespace tavrelo::commands::tags {

// `jobId`: true when a running batch had that id and is now flagged to
// stop before its next group of files, false otherwise.
Json cancel_batch(CommandContext& ctx, JobIdArgs args);

}  // namespace tavrelo::commands::tags
