/*
 * Passes the page's compact-mode state and window size on to the window code, directly on the
 * calling thread.
 */
#include "commands/app/window_command.hpp"

#include "core/window_geometry/window_geometry.hpp"
#include "platform/window/window_control.hpp"

namespace tavrelo::commands::app {

Json set_compact_mode(CommandContext& ctx, ActiveArgs args) {
    core::window_geometry::set_compact_mode(args.active);
    return nullptr;
}

Json set_compact_window_size(CommandContext&, CompactWindowSizeArgs args) {
    // Without a window control the size is dropped and the answer is still null.
    if (auto* window = platform::window::window_control())
        window->apply_compact_window_size(args.width, args.height);
    return nullptr;
}

}  // namespace tavrelo::commands::app
