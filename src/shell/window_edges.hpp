#pragma once
// The main window has no system frame, so it resizes from its own edges: a
// press within a few pixels of an edge or a corner starts the system's
// resize drag there, and the pointer shows the matching resize cursor. The
// rest of the window belongs to the page (its drag regions move the window
// through the window plug-in). Included only by the shell's own sources.

#include <gtk/gtk.h>

#include <optional>

namespace tavrelo::shell {

// How far from the border a press still resizes, in logical pixels.
inline constexpr int kResizeBorder = 6;

// The edge a point of a window of `width` × `height` lies on, or none
// inside the page's part. A maximised or full-screen window has none.
std::optional<GdkWindowEdge> resize_edge(double x, double y, int width, int height, int border = kResizeBorder);

// Watches `view`'s presses and motions ahead of the page, for `window`.
void connect_resize_edges(GtkWindow* window, GtkWidget* view);

}  // namespace tavrelo::shell
