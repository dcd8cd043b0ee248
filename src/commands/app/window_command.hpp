#pragma once
// The window's compact mode as the page reports it.

#include "commands/command.hpp"
#include "commands/app/app_args.hpp"

namespace tavrelo::commands::app {

// `active`: compact mode begins (true) or has ended (false). Answers null.
Json set_compact_mode(CommandContext& ctx, ActiveArgs args);

// `width`, `height`: optional signed 32-bit integers. Answers null.
Json set_compact_window_size(CommandContext& ctx, CompactWindowSizeArgs args);

}  // namespace tavrelo::commands::app
