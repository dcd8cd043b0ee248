#pragma once
// Keeping the computer awake while something plays.

#include "commands/command.hpp"
#include "commands/playback/playback_args.hpp"

namespace tavrelo::commands::playback {

// `bloquer`: true keeps the computer from sleeping, false lets it sleep
// again. The flag goes to the thread "veille"; answers null, even when that
// thread is not running.
Json set_sleep_blocked(CommandContext& ctx, BloquerArgs args);

}  // namespace tavrelo::commands::playback
