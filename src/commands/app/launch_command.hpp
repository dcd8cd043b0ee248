#pragma once
// The launch commands captured at start-up, handed to the page once.

#include "commands/command.hpp"

namespace tavrelo::commands::app {

// Moves the list out: the first call answers the launch commands as texts,
// every later call an empty list.
Json take_launch_commands(CommandContext& ctx);

}  // namespace tavrelo::commands::app
