#pragma once
// Adding chosen audio files to a library.

#include "commands/command.hpp"
#include "commands/library/library_args.hpp"

namespace tavrelo::commands::library {

// `libraryId`, `files` (paths): indexes each path in the order given, each
// on a pooled connection of its own, off the task threads. Answers the
// tracks indexed, in order; a file that cannot be indexed is logged with
// its path and skipped, and the others still go in.
boost::asio::awaitable<Json> add_files(CommandContext& ctx, AddFilesArgs args);

}  // namespace tavrelo::commands::library
