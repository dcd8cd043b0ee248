#pragma once
// The work area of the monitor a window is on (or will open on), in the
// window's own units: what its size and minimum size must stay within.

#include <gtk/gtk.h>

#include <optional>

#include "core/window_geometry/window_geometry.hpp"

namespace tavrelo::shell {

// The monitor of `window` once it is shown, else the one holding the point
// (`x`, `y`) when given, else the primary (or first) monitor; none without
// a display or a monitor.
std::optional<core::window_geometry::WindowSize> screen_workarea(GtkWindow* window,
                                                                 std::optional<GdkPoint> at = std::nullopt);

}  // namespace tavrelo::shell
