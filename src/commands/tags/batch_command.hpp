#pragma once
// Stopping a running tag-writing batch.

#include "commands/command.hpp"

namespace tavrelo::commands::tags {

// `jobId`: true when a running batch had that id and is now flagged to
// stop before its next group of files, false otherwise.
Json cancel_batch(CommandContext& ctx);

}  // namespace tavrelo::commands::tags
