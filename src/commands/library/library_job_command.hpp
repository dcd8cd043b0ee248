#pragma once
// The exclusive library jobs started from the page, and their cancellation.

#include "commands/command.hpp"

namespace tavrelo::commands::library {

// `libraryId`, `directory`: imports the folder into the library (a new
// folder row, or its stored one), with the import events, and answers the
// tracks of the run. "deja_en_cours" while another import or rescan runs.
boost::asio::awaitable<Json> add_directory(CommandContext& ctx);

// `taskId`: asks the running job of that kind to stop; answers whether one
// was running.
Json cancel_task(CommandContext& ctx);

}  // namespace tavrelo::commands::library
