#pragma once
// The audit of a library's tags for the page that lists what to fix.

#include <boost/asio/awaitable.hpp>

#include "commands/command.hpp"
#include "commands/library/library_args.hpp"

namespace tavrelo::commands::library {

// `libraryId`: {scanned, groups}; the analysis runs on the blocking pool.
boost::asio::awaitable<Json> audit_library(CommandContext& ctx, LibraryIdArgs args);

}  // namespace tavrelo::commands::library
